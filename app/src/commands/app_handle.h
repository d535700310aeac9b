#pragma once
// What commands may ask of the running application (windows and events). The shell implements it;
// tests implement it with a recorder.
#include <optional>
#include <string>
#include <string_view>

namespace ov::commands {

class AppHandle {
public:
    virtual ~AppHandle() = default;
    virtual std::string app_name() const = 0;
    virtual std::string app_version() const = 0;
    // The setup finish with the page's two choices (absent = not given). Runs the window part on the
    // main thread; returns once the finish is done.
    virtual void finish_setup(std::optional<bool> start_at_login, std::optional<bool> usage_data) = 0;
    // Gives the main and setup windows this theme ("dark", "light", anything else: the system's).
    virtual void apply_theme(const std::string& theme) { (void)theme; }
};

}  // namespace ov::commands
