#pragma once
// The command dispatcher: one table of page commands, matched by exact name; synchronous commands
// run on the delivering thread, asynchronous ones as detached tasks on the async runtime. Every
// handled call gets exactly one reply.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "commands/app_handle.h"
#include "commands/args.h"
#include "commands/call.h"
#include "commands/state_registry.h"

namespace ov::commands {

// What a handler sees of its call.
struct Invocation {
    std::string_view name;
    Args args;
    std::string_view window_label;
    AppHandle* app;
    StateRegistry* states;

    AppHandle& application() const;  // throws BridgeError when the call has no application
    template <class T>
    std::shared_ptr<T> state(const char* name_for_error) const {
        if (!states) throw BridgeError(std::string("state not managed for field `") + name_for_error + "`");
        return states->get<T>(name_for_error);
    }
};

using Handler = std::function<Reply(const Invocation&)>;

enum class Mode { sync, async };

class CommandTable {
public:
    // Adds (or replaces) a command. Names are matched exactly and case-sensitively.
    void add(std::string name, Mode mode, Handler handler);
    bool contains(std::string_view name) const;
    // The mode a command runs in; none for a name the table does not have.
    std::optional<Mode> mode_of(std::string_view name) const;
    // Every command's name, in no particular order.
    std::vector<std::string> names() const;

    // Looks up the call's name. Known: runs it (now or as a task), it replies once, returns true.
    // Unknown: returns false without replying; the bridge answers with its not-found text.
    bool dispatch(Call call) const;

private:
    struct Entry {
        Mode mode;
        Handler handler;
    };
    std::unordered_map<std::string, Entry> entries_;
};

// The process's one table. Areas add their commands to it before the shell starts.
CommandTable& command_table();

// The handler the shell registers: hands the call to the table's dispatch.
bool invoke_handler(Call call);

// The bridge's own text for a name no command has.
std::string not_found_text(std::string_view name);

// Internal failures become "failed: " and the failure's text.
std::string failed(std::string_view message);

}  // namespace ov::commands
