// The failure of a worker operation. Process-level failures (start, stopped, no response) mean
// the process itself is no good; a reply failure is the worker's own error answer.
#pragma once

#include <string>

namespace ov::speech {

struct SpeechError {
    enum class Kind { Start, Stopped, NoResponse, Failed };
    Kind kind;
    std::string code;    // Start: the start-failure text; Failed: the worker's code
    std::string detail;  // Failed: the worker's detail

    static SpeechError start(std::string why) { return {Kind::Start, std::move(why), {}}; }
    static SpeechError stopped() { return {Kind::Stopped, {}, {}}; }
    static SpeechError no_response() { return {Kind::NoResponse, {}, {}}; }
    static SpeechError failed(std::string c, std::string d) { return {Kind::Failed, std::move(c), std::move(d)}; }

    bool process_level() const { return kind != Kind::Failed; }

    std::string text() const {
        switch (kind) {
            case Kind::Start: return "could not start the speech helper: " + code;
            case Kind::Stopped: return "the speech helper stopped unexpectedly";
            case Kind::NoResponse: return "the speech helper did not respond";
            case Kind::Failed: return code + ": " + detail;
        }
        return {};
    }
};

}  // namespace ov::speech
