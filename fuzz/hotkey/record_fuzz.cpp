// The Hotkey record as stored and as pages send it: whatever parses writes out and reads back as
// the same record, and the check (what the loader asks besides the shape) never faults.
#include <cstdint>
#include <string>

#include "common/json_nesting.h"
#include "fuzz_check.h"
#include "hotkey/hotkey_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (ov::json_nesting_exceeds(text)) return 0;  // refused by every reader before it parses
    const auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded()) return 0;
    std::string error;
    const auto hotkey = ov::hotkey::parse_hotkey(value, &error);
    if (!hotkey) {
        OV_FUZZ_CHECK(!error.empty(), "a refused hotkey says why");
        return 0;
    }
    const bool allowed = ov::hotkey::check_hotkey(*hotkey);
    const std::string written = ov::hotkey::serialize_hotkey(*hotkey);
    const auto again = ov::hotkey::parse_hotkey(nlohmann::json::parse(written), &error);
    OV_FUZZ_CHECK(again.has_value(), "a written hotkey reads back");
    OV_FUZZ_CHECK(ov::hotkey::serialize_hotkey(*again) == written, "a hotkey round-trips");
    OV_FUZZ_CHECK(ov::hotkey::check_hotkey(*again) == allowed, "the check sees the same record");
    (void)ov::hotkey::hotkey_display_text(*hotkey);
    return 0;
}
