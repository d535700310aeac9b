#pragma once
// The last guard of a short-lived thread whose work the program can go on without (a paste, a
// menu filler, a level meter, a background send): an exception leaving its body must not end the
// program. It is written to the log with the thread's area and then reported the way that thread
// reports its other failures.

#include <functional>
#include <string>
#include <string_view>

namespace ov::applog {

// Gets the exception's text ("unknown error" for one that is no std::exception).
using FailureReport = std::function<void(const std::string& error)>;

// Runs `body`. An exception leaving it is logged as "<area>: <what> stopped on an unexpected
// error: <text>", then `on_failure` (when given) runs with the text; an exception leaving
// `on_failure` is logged as "<area>: <what>: reporting the failure failed too: <text>". Nothing
// escapes. Any thread.
void run_contained(std::string_view area, std::string_view what, const std::function<void()>& body,
                   const FailureReport& on_failure = {}) noexcept;

}  // namespace ov::applog
