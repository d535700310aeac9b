// Stored setting values as the loader reads them: any text under any key loads into a record
// (falling back to the key's default) and the record writes out for the pages.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "state/db.h"
#include "state/settings.h"

namespace {

// The position in this list is what an input's first byte selects: with 27 entries, byte 0 and
// byte 27 both mean "auto_update". Adding or moving an entry makes stored inputs test other keys
// than before.
constexpr std::string_view kKeys[] = {"auto_update",
                                      "cleanup_compat_url",
                                      "cleanup_dictionary",
                                      "cleanup_model",
                                      "cleanup_on",
                                      "cleanup_provider",
                                      "cleanup_timeout",
                                      "cleanup_url",
                                      "country",
                                      "history_days",
                                      "history_save",
                                      "hotkey",
                                      "hotkey_mode",
                                      "incognito",
                                      "language",
                                      "language_hotkey",
                                      "language_now",
                                      "languages",
                                      "max_minutes",
                                      "mic",
                                      "mic_keep_ready",
                                      "paste_hotkey",
                                      "setup_done",
                                      "sounds",
                                      "style",
                                      "theme",
                                      "usage_data"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The initializer runs once, on the first non-empty input, and later inputs share the same
    // in-memory table.
    static ov::state::Database db = [] {
        auto made = ov::state::Database::open_memory();
        made.exec("CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
        return made;
    }();
    // The first byte picks the key, the rest is the stored text.
    const std::string_view key = kKeys[data[0] % std::size(kKeys)];
    // A one-byte input gives an empty value, and the explicit length keeps zero bytes inside the
    // text.
    const std::string value(reinterpret_cast<const char*>(data + 1), size - 1);
    // Clears the previous input's row. Otherwise a repeated key would collide with the primary
    // key, and a result would depend on the inputs run before it.
    db.exec("DELETE FROM settings");
    auto st = db.prepare("INSERT INTO settings (key, value) VALUES (?1, ?2)");
    st.bind(1, key);
    st.bind(2, value);
    st.run();
    // Just one key has a row here, so the load also covers the absence of the others.
    const ov::state::Settings loaded = ov::state::load_settings_from(db, {});
    const auto json = ov::state::settings_to_json(loaded);
    // The count must not depend on the stored text: a value that cannot be used may change a
    // member but may not drop one.
    OV_FUZZ_CHECK(json.size() == 29, "the record has its 29 keys");
    (void)json.dump();
    return 0;
}
