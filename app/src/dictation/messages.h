#pragma once
// The messages of the dictation channel. Every part of the program that wants something of the
// dictation thread sends one of these and never waits for an answer.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "dictation/insertion.h"
#include "hotkey/host_protocol.h"

namespace ov::dictation {

// The result a pipeline reports: the final text with its insertion outcome, or the error text of
// a failed transcription or of a pipeline stopped by an unexpected error.
struct UtteranceSuccess {
    std::string text;  // empty when nothing was recognised (outcome reason "nothing")
    InsertOutcome outcome;
};
struct UtteranceFailure {
    std::string error;
    // The text the dictation had got when it failed after the transcription (paste-last keeps it).
    std::optional<std::string> text;
};
using UtteranceResult = std::variant<UtteranceSuccess, UtteranceFailure>;

namespace msg {
struct HostKey {
    hotkey::HostEvent event;
};
struct Toggle {};
struct PillClick {};
struct SettingsChanged {};
struct Cleaning {
    std::uint64_t id;
};
struct Done {
    std::uint64_t id;
    UtteranceResult result;
    bool mic_lost = false;
    bool uncleaned = false;
};
struct Paste {
    std::optional<std::string> text;  // none: the last transcript
};
struct PasteDone {
    std::uint64_t id;
    InsertOutcome outcome;
};
struct HistoryChanged {};
// Ends the dictation thread: it closes its microphone and returns.
struct Shutdown {};
}  // namespace msg

using ToDictation = std::variant<msg::HostKey, msg::Toggle, msg::PillClick, msg::SettingsChanged, msg::Cleaning,
                                 msg::Done, msg::Paste, msg::PasteDone, msg::HistoryChanged, msg::Shutdown>;

}  // namespace ov::dictation
