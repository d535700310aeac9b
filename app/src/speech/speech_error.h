// The failure of a worker operation. Process-level failures (start, stopped, no response) mean
// the process itself is no good, and the callers fall back on them (GPU to CPU, a fresh worker);
// a reply failure is the worker's own error answer. The kind decides that fallback, so it stays
// beside the error instead of being read back from a code a worker might also send.
#pragma once

#include <string>

#include "common/result.h"

namespace ov::speech {

struct SpeechError {
    enum class Kind { start, stopped, no_response, failed };
    Kind kind = Kind::failed;
    // Start: "speech_start_failed" with the start-failure text; Stopped: "speech_stopped";
    // NoResponse: "speech_no_response"; Failed: the worker's code and detail.
    Error error;

    static SpeechError start(std::string why) { return {Kind::start, Error("speech_start_failed", std::move(why))}; }
    static SpeechError stopped() { return {Kind::stopped, Error("speech_stopped")}; }
    static SpeechError no_response() { return {Kind::no_response, Error("speech_no_response")}; }
    static SpeechError failed(std::string c, std::string d) {
        return {Kind::failed, Error(std::move(c), std::move(d))};
    }

    bool process_level() const { return kind != Kind::failed; }

    // The text for the log and for "failed: " replies.
    std::string text() const {
        switch (kind) {
            case Kind::start: return "could not start the speech helper: " + error.detail;
            case Kind::stopped: return "the speech helper stopped unexpectedly";
            case Kind::no_response: return "the speech helper did not respond";
            case Kind::failed: return error.code + ": " + error.detail;
        }
        return {};
    }
};

}  // namespace ov::speech
