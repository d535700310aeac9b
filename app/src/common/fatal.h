#pragma once
// The one fatal-error path. An abort of the program (ov::fatal_error, an exception escaping a
// thread body, std::terminate) is reported through the installed hooks (the log adds its
// "panic: thread ..." line) and then to standard error, and the process aborts.

#include <string_view>

#include "common/source_location.h"

namespace ov {

struct FatalInfo {
    std::string_view thread;   // thread_name() of the failing thread
    std::string_view message;  // the abort text; empty when there is none
    std::string_view file;     // source location of the abort
    unsigned line = 0;
};

using FatalHook = void (*)(const FatalInfo&);

// Installs `hook` and returns the previous one; a hook should call the previous one when done.
// The initial hook writes the standard report to standard error.
FatalHook set_fatal_hook(FatalHook hook);

// The standard report: "thread '<name>' panicked at <file>:<line>:\n<message>\n" on stderr.
void default_fatal_report(const FatalInfo& info);

// Reports through the hooks and aborts. Safe to call from any thread; a second abort while one is
// being reported goes straight to std::abort.
[[noreturn]] void fatal_error(std::string_view message, SourceLocation where = SourceLocation::current());

// Makes std::terminate (for example an exception leaving a function marked noexcept or a thread
// not started through spawn_named) take the fatal-error path. Idempotent.
void install_terminate_handler();

}  // namespace ov
