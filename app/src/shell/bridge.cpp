/*
 * Checks one JSON message from a page, picks one of two paths for it and answers through the reply
 * callback. A name with a colon runs here at once, through the facility map and after the
 * permission check. Another name is packed into a Call for the command table, whose handler may
 * answer later. Facilities are added beforehand, as handle is const and only looks them up.
 */
#include "shell/bridge.h"

#include <utility>

#include "common/json_nesting.h"
#include "common/json_util.h"

namespace ov::shell {

using commands::Reply;

// The table is kept by reference, so it must outlive the bridge.
Bridge::Bridge(const commands::CommandTable& table, PermissionCheck may) : table_(table), may_(std::move(may)) {}

void Bridge::add_facility(std::string operation, FacilityHandler handler) {
    facilities_[std::move(operation)] = std::move(handler);
}

std::string Bridge::refused_text(std::string_view operation, std::string_view label) {
    return std::string(operation) + " not allowed for the window \"" + std::string(label) + "\"";
}

void Bridge::handle(std::string_view label, std::string_view message, std::function<void(std::string)> reply,
                    commands::AppHandle* app, commands::StateRegistry* states) const {
    // Text nested too deeply becomes null, and a parse error gives a discarded value instead of an
    // exception; both then fail the object test below.
    nlohmann::json msg =
        json_nesting_exceeds(message) ? nlohmann::json() : nlohmann::json::parse(message, nullptr, false);
    if (!msg.is_object() || !msg.contains("cmd") || !msg["cmd"].is_string()) {
        reply(commands::reply_text(Reply::failure("the page bridge expects {\"cmd\": name, \"args\": {...}}")));
        return;
    }
    std::string name = msg["cmd"].get<std::string>();
    // Values are read strictly, as the program reads its own stored ones: an object naming a key
    // twice (a hotkey for set_setting, say) is refused instead of taking the last of them.
    if (has_duplicate_keys(message)) {
        reply(commands::reply_text(
            Reply::failure("invalid args for command `" + name + "`: an object names the same key twice")));
        return;
    }
    nlohmann::json args = msg.contains("args") ? msg["args"] : nlohmann::json::object();

    if (name.find(':') != std::string::npos) {
        auto it = facilities_.find(name);
        // Permission is judged before the lookup result is used, so a window without the grant
        // gets the same refusal whether or not the operation exists. Without a check installed,
        // each facility call is refused.
        if (!may_ || !may_(label, name)) {
            reply(commands::reply_text(Reply::failure(refused_text(name, label))));
            return;
        }
        if (it == facilities_.end()) {
            reply(commands::reply_text(Reply::failure(commands::not_found_text(name))));
            return;
        }
        Reply out;
        try {
            commands::Body body = args;
            out = it->second(label, commands::Args(name, body));
        } catch (const commands::BridgeError& e) {
            out = Reply::failure(e.what());
        } catch (const std::exception& e) {
            out = Reply::failure(e.what());
        }
        reply(commands::reply_text(out));
        return;
    }

    commands::Call call;
    call.name = name;
    call.body = std::move(args);
    call.window_label = std::string(label);
    call.app = app;
    call.states = states;
    call.respond = [reply](Reply o) { reply(commands::reply_text(o)); };
    // This reply is only for a name the table does not know; otherwise call.respond, which holds
    // its own copy of reply, carries the answer.
    if (!table_.dispatch(std::move(call))) reply(commands::reply_text(Reply::failure(commands::not_found_text(name))));
}

}  // namespace ov::shell
