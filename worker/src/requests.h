#pragma once
// The worker's handling of one input line: parsing, the field rules of load and transcribe, and
// the one reply it gets. The request loop of main.cpp and the request fuzz target both use it.

#include <string_view>

#include "engine.h"
#include "protocol/json_line.h"

namespace ov::worker {

// What one input line asks of the loop.
struct LineOutcome {
    enum class Kind {
        reply,     // write `reply` and go on
        not_json,  // no reply; the loop notes the line on standard error and goes on
        end,       // "shutdown", or a line that is not UTF-8: leave the loop without a reply
    };
    Kind kind = Kind::reply;
    protocol::Json reply;  // kind == reply only
};

// Handles one input line (line ending removed) with `engine`: a load or a transcription runs to
// its end before this returns. Never throws. Worker's main thread only (or the one thread that
// owns `engine`).
LineOutcome handle_line(Engine& engine, std::string_view line);

}  // namespace ov::worker
