#pragma once
// What the pill shows: the PillState record and its JSON for the "pill-state" event, the
// "pill-level" payload, how long each state stays up, and how an error text becomes the code on
// the pill with the action a click on it takes. Pure functions.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dictation/insertion.h"

namespace ov::dictation {

enum class PillKind : std::uint8_t {
    idle,
    starting,
    listening,
    transcribing,
    cleaning,
    inserted,
    copied,
    nothing,
    cancelled,
    language,
    error,
};

struct PillState {
    PillKind kind = PillKind::idle;
    std::string app;     // inserted
    std::string reason;  // copied
    std::string code;    // error: the error code; language: the language code
    bool mic_lost = false;
    bool uncleaned = false;

    static PillState of(PillKind k) { return PillState{k}; }
    static PillState error_of(std::string c) { return PillState{PillKind::error, {}, {}, std::move(c)}; }
    static PillState language_of(std::string c) { return PillState{PillKind::language, {}, {}, std::move(c)}; }
    bool operator==(const PillState&) const = default;
};

std::string_view pill_kind_name(PillKind k);

// Compact JSON, "kind" first, exactly the keys of the kind.
std::string pill_state_json(const PillState& state);

// {"level": level, "seconds": seconds}, both as 32-bit floats in their shortest form.
std::string pill_level_json(float level, float seconds);

// What a click on the pill does while idle, besides hiding it.
enum class PillClickAction : std::uint8_t { none, mic_privacy, open_settings };

// An error text shown on the pill: the code before the first ":" (trimmed), mapped onto the codes
// the pill knows ("transcribe_failed" for any other), with its click action.
struct PillError {
    std::string code;
    PillClickAction action = PillClickAction::none;
    bool log_whole_text = false;  // the text carried more than the code
};
PillError pill_error_for(std::string_view text);

// A finished insertion as a pill state and its display time.
struct TimedPill {
    PillState state;
    std::chrono::milliseconds shown_for{0};
    bool is_error = false;  // "clipboard_busy": shown through the error path
};
TimedPill pill_for_outcome(const InsertOutcome& outcome, bool mic_lost, bool uncleaned);

inline constexpr std::string_view kProductName = "Orvanta";

inline constexpr std::chrono::milliseconds kErrorShownFor{4000};
inline constexpr std::chrono::milliseconds kLanguageShownFor{1500};
inline constexpr std::chrono::milliseconds kCancelledShownFor{1200};

}  // namespace ov::dictation
