#pragma once
// Start at sign-in through an XDG autostart entry: "$XDG_CONFIG_HOME/autostart/<app id>.desktop"
// running the program with --background.
//
// On counts when the user's entry exists, reads as a desktop entry with an Exec line and is not
// switched off (Hidden=true, X-GNOME-Autostart-enabled=false). Without a user entry, a system-wide
// entry of the same name in $XDG_CONFIG_DIRS/autostart counts the same way, since the session
// starts it too; turning off then writes a user entry with Hidden=true, which hides it.
// Any thread; calls are not serialised against each other (the settings lock does that).

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/result.h"
#include "state/sign_in_start.h"

namespace ov::platform::autostart {

struct AutostartPlaces {
    std::filesystem::path config_home;               // the user's config folder ($XDG_CONFIG_HOME)
    std::vector<std::filesystem::path> config_dirs;  // system config folders ($XDG_CONFIG_DIRS)
    std::string file_name;                           // "<app id>.desktop"
    std::string app_name;                            // the entry's Name
    // The running program's path; an error when it cannot be found.
    std::function<Result<std::filesystem::path>()> executable;
};

// The places of this session: XDG variables with their defaults, /proc/self/exe.
AutostartPlaces session_autostart_places(std::string_view app_id, std::string_view app_name);

class XdgAutostart final : public state::SignInStart {
public:
    explicit XdgAutostart(AutostartPlaces places) : places_(std::move(places)) {}

    bool enabled() override;
    // Errors: "failed: ..." when the program's path cannot be found or cannot be written into an
    // entry, "startup_failed: ..." when the entry cannot be written or removed.
    std::optional<std::string> set(bool on) override;

    std::filesystem::path user_entry() const;

private:
    AutostartPlaces places_;
};

}  // namespace ov::platform::autostart
