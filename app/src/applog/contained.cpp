/*
 * Runs a piece of work behind a catch-all, turns whatever escapes into text, logs it and then
 * hands the text to the caller's report function. The work and the report each have their own
 * guard, because the runner is noexcept and an exception leaving it would end the program.
 */
#include "applog/contained.h"

#include <exception>

#include "applog/log.h"

namespace ov::applog {

namespace {

// The text of the exception being handled.
std::string current_error() {
    // Call this inside a catch handler: the rethrow recovers the exception's type, and with none
    // being handled it would terminate the program.
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

void log_parts(std::string_view area, std::string_view what, std::string_view middle,
               const std::string& error) noexcept {
    try {
        std::string line;
        line.reserve(area.size() + what.size() + middle.size() + error.size() + 4);
        line.append(area).append(": ").append(what).append(middle).append(error);
        log_line(line);
    } catch (...) {
        // Out of memory for the line itself: nothing more can be said.
    }
}

}  // namespace

void run_contained(std::string_view area, std::string_view what, const std::function<void()>& body,
                   const FailureReport& on_failure) noexcept {
    std::string error;
    try {
        body();
        return;
    } catch (...) {
        // Copying the text can itself throw when memory is short; error then stays empty, and
        // logging and reporting still go ahead.
        try {
            error = current_error();
        } catch (...) {
        }
    }
    log_parts(area, what, " stopped on an unexpected error: ", error);
    if (!on_failure) return;
    try {
        on_failure(error);
    } catch (...) {
        std::string again;
        try {
            again = current_error();
        } catch (...) {
        }
        log_parts(area, what, ": reporting the failure failed too: ", again);
    }
}

}  // namespace ov::applog
