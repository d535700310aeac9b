/*
 * Maps command names to handlers and carries each call to its reply. A sync handler runs on the
 * calling thread, an async one as a task on the async pool; both go through run_handler, which
 * turns exceptions into failure replies. For an unknown name dispatch returns false without
 * replying, so the caller has to answer.
 */
#include "commands/dispatcher.h"

#include <exception>
#include <memory>

#include "commands/async_runtime.h"

namespace ov::commands {

AppHandle& Invocation::application() const {
    if (!app) throw BridgeError("state not managed for field `app`");
    return *app;
}

void CommandTable::add(std::string name, Mode mode, Handler handler) {
    // Adding a name a second time replaces the earlier mode and handler.
    entries_[std::move(name)] = Entry{mode, std::move(handler)};
}

bool CommandTable::contains(std::string_view name) const { return entries_.count(std::string(name)) != 0; }

std::optional<Mode> CommandTable::mode_of(std::string_view name) const {
    auto it = entries_.find(std::string(name));
    if (it == entries_.end()) return std::nullopt;
    return it->second.mode;
}

std::vector<std::string> CommandTable::names() const {
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const auto& [name, entry] : entries_) out.push_back(name);
    return out;
}

namespace {

// Runs one handler and turns every way it can end into exactly one reply.
Reply run_handler(const Handler& handler, const Call& call) {
    try {
        Invocation inv{call.name, Args(call.name, call.body), call.window_label, call.app, call.states};
        return handler(inv);
    } catch (const BridgeError& e) {
        // BridgeError derives from std::runtime_error, so it has to be caught before
        // std::exception; otherwise its text would gain the "failed: " prefix.
        return Reply::failure(e.what());
    } catch (const std::exception& e) {
        return Reply::failure(failed(e.what()));
    } catch (...) {
        return Reply::failure(failed("unknown error"));
    }
}

}  // namespace

bool CommandTable::dispatch(Call call) const {
    auto it = entries_.find(call.name);
    if (it == entries_.end()) return false;
    const Entry& entry = it->second;
    if (entry.mode == Mode::sync) {
        Reply out = run_handler(entry.handler, call);
        if (call.respond) call.respond(std::move(out));
        return true;
    }
    // The call moves to shared ownership because Args keeps a reference to its body, which must
    // outlive the handler, and because the responder is still needed below when no task could be
    // started.
    auto shared = std::make_shared<Call>(std::move(call));
    Handler handler = entry.handler;
    bool started = async_pool().spawn([shared, handler] {
        Reply out = run_handler(handler, *shared);
        if (shared->respond) shared->respond(std::move(out));
    });
    if (!started && shared->respond) shared->respond(Reply::failure(failed("could not start the command's task")));
    return true;
}

CommandTable& command_table() {
    static CommandTable table;
    return table;
}

bool invoke_handler(Call call) { return command_table().dispatch(std::move(call)); }

std::string not_found_text(std::string_view name) { return "command " + std::string(name) + " not found"; }

std::string failed(std::string_view message) { return "failed: " + std::string(message); }

std::string reply_text(const Reply& reply) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    if (reply.ok) {
        // A reply without a value becomes {"ok": null}, so the page finds exactly one of the two
        // keys.
        j["ok"] = reply.value;
    } else {
        j["err"] = reply.error;
    }
    // Invalid UTF-8 in a result is replaced, never thrown.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace ov::commands
