#pragma once
// The native end of the page bridge. A page posts {"cmd": name, "args": {...}} as a JSON string and
// gets back {"ok": result} or {"err": text}. Names of the form "facility:operation" are shell
// facilities (window operations, the snap-layout facility, ...), each allowed only to the window
// labels the permission table grants it; every other name is a page command for the dispatcher.
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "commands/dispatcher.h"

namespace ov::shell {

// Runs on the main thread with the calling window's label.
using FacilityHandler = std::function<commands::Reply(std::string_view label, const commands::Args& args)>;
// Whether the window with this label may call the facility operation.
using PermissionCheck = std::function<bool(std::string_view label, std::string_view operation)>;

class Bridge {
public:
    Bridge(const commands::CommandTable& table, PermissionCheck may);

    void add_facility(std::string operation, FacilityHandler handler);

    // Handles one message from the window `label`; `reply` is called exactly once with the reply
    // text, from this thread or (for a slow command) from a task.
    void handle(std::string_view label, std::string_view message, std::function<void(std::string)> reply,
                commands::AppHandle* app, commands::StateRegistry* states) const;

    static std::string refused_text(std::string_view operation, std::string_view label);

private:
    const commands::CommandTable& table_;
    PermissionCheck may_;
    std::map<std::string, FacilityHandler, std::less<>> facilities_;
};

}  // namespace ov::shell
