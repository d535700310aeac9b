/*
 * Adds the handlers for start-up and setup to the command table. Each one takes what it needs from
 * the invocation, namely the application, the shared state or the arguments, and wraps its answer
 * in a reply. Ordered JSON keeps the fields in the order they are assigned.
 */
#include "commands/app_cmds.h"

#include "commands/started_hidden.h"
#include "state/app_state.h"
#include "state/settings.h"

namespace ov::commands {

void register_app_commands(CommandTable& t) {
    t.add("app_info", Mode::sync, [](const Invocation& inv) {
        auto& app = inv.application();
        auto state = inv.state<state::AppState>("AppState");
        nlohmann::ordered_json j;
        j["name"] = app.app_name();
        j["version"] = app.app_version();
        j["dataDir"] = state->data_dir.string();  // invalid UTF-8 is replaced when the reply is written
        return Reply::success(std::move(j));
    });
    t.add("setup_finish", Mode::sync, [](const Invocation& inv) {
        // Both flags are read before anything happens, so a value of the wrong type throws while
        // the setup is still untouched.
        auto start_at_login = inv.args.optional_flag("startWithWindows");
        auto usage_data = inv.args.optional_flag("usageData");
        inv.application().finish_setup(start_at_login, usage_data);
        return Reply::success();
    });
    // The exchange reads and clears the flag in one step: a caller that gets true leaves false for
    // the next one.
    t.add("start_hidden", Mode::sync,
          [](const Invocation&) { return Reply::success(started_hidden_flag().exchange(false)); });
    t.add("settings", Mode::sync, [](const Invocation& inv) {
        auto state = inv.state<state::AppState>("AppState");
        return Reply::success(state::settings_to_json(state::load_settings(*state)));
    });
    t.add("languages", Mode::sync, [](const Invocation&) {
        // Made an array explicitly, since a default JSON value with no rows added would be written
        // as null.
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const auto& l : state::language_table()) {
            nlohmann::ordered_json row;
            row["code"] = std::string(l.code);
            row["name"] = std::string(l.name);
            list.push_back(std::move(row));
        }
        return Reply::success(std::move(list));
    });
}

}  // namespace ov::commands
