#pragma once
// Thread names and thread bodies. Linux keeps at most 15 bytes of a thread's name; the full name
// lives in a thread-local so log lines and the fatal-error report show it whole.
// Every thread the program starts should go through spawn_named / spawn_thread: they name the
// thread and route an exception escaping its body to the one fatal-error path (common/fatal.h).

#include <functional>
#include <string>
#include <thread>

#include "common/source_location.h"

namespace ov {

// Names the calling thread: the full name for thread_name(), the first 15 bytes (cut at a UTF-8
// character boundary) for the system.
void set_thread_name(std::string name);

// The calling thread's name as given to set_thread_name; for a thread without one, "main" on the
// program's main thread and "?" on any other.
std::string thread_name();

// Runs `body`; an exception leaving it ends the program through ov::fatal_error with the
// exception's text, reported at `where`.
void run_guarded(const std::function<void()>& body, SourceLocation where = SourceLocation::current()) noexcept;

// Starts a thread named `name` running `body` under run_guarded. Throws std::system_error when the
// thread cannot be started (the caller decides whether that is fatal). The caller joins or
// detaches the returned thread.
std::thread spawn_named(std::string name, std::function<void()> body, SourceLocation where = SourceLocation::current());

// The same for a thread without a name.
std::thread spawn_thread(std::function<void()> body, SourceLocation where = SourceLocation::current());

}  // namespace ov
