// Lines of the hook-host protocol in both directions: a line that parses writes out as a line that
// parses to the same text again; nothing else matters but not crashing.
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "hotkey/host_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    std::string error;
    if (auto to = ov::hotkey::parse_to_host(line, error)) {
        const std::string written = ov::hotkey::serialize_to_host(*to);
        std::string again_error;
        const auto again = ov::hotkey::parse_to_host(written, again_error);
        OV_FUZZ_CHECK(again.has_value(), "a written host message reads back");
        OV_FUZZ_CHECK(ov::hotkey::serialize_to_host(*again) == written, "a host message round-trips");
    }
    error.clear();
    if (auto from = ov::hotkey::parse_from_host(line, error)) {
        const std::string written = ov::hotkey::serialize_from_host(*from);
        std::string again_error;
        const auto again = ov::hotkey::parse_from_host(written, again_error);
        OV_FUZZ_CHECK(again.has_value(), "a written host event reads back");
        OV_FUZZ_CHECK(ov::hotkey::serialize_from_host(*again) == written, "a host event round-trips");
    }
    return 0;
}
