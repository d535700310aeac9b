// The pill's states as JSON, their display times and the error codes it knows.

#include "dictation/pill_state.h"

#include <array>
#include <charconv>

#include <nlohmann/json.hpp>

#include "common/unicode.h"

namespace ov::dictation {

// Turns dictation results into what the pill shows: JSON text for its state and level, an error
// code with its click action, and a display time for a finished insertion. The functions share no
// state and work only from their arguments, so call order doesn't matter. The name table is
// indexed by the enumerator's numeric value without a range check, so it must keep the order and
// length of PillKind: inserted is 5 and reads the sixth name.
std::string_view pill_kind_name(PillKind k) {
    static constexpr std::array<std::string_view, 11> kNames{"idle",      "starting", "listening", "transcribing",
                                                             "cleaning",  "inserted", "copied",    "nothing",
                                                             "cancelled", "language", "error"};
    return kNames[static_cast<std::size_t>(k)];
}

std::string pill_state_json(const PillState& s) {
    nlohmann::ordered_json j;
    j["kind"] = pill_kind_name(s.kind);
    switch (s.kind) {
        case PillKind::inserted:
            j["app"] = s.app;
            j["micLost"] = s.mic_lost;
            j["uncleaned"] = s.uncleaned;
            break;
        case PillKind::copied:
            j["reason"] = s.reason;
            j["micLost"] = s.mic_lost;
            j["uncleaned"] = s.uncleaned;
            break;
        case PillKind::nothing: j["micLost"] = s.mic_lost; break;
        case PillKind::language:
        case PillKind::error: j["code"] = s.code; break;
        default: break;
    }
    // Text that is not valid UTF-8 gets replacement characters here; the default handler would
    // throw instead.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

std::string shortest_float(float v) {
    if (!(v == v)) v = 0.0f;  // never NaN on the wire
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

}  // namespace

std::string pill_level_json(float level, float seconds) {
    return "{\"level\":" + shortest_float(level) + ",\"seconds\":" + shortest_float(seconds) + "}";
}

PillError pill_error_for(std::string_view text) {
    const auto colon = text.find(':');
    std::string code(trim_white_space(colon == std::string_view::npos ? text : text.substr(0, colon)));
    PillError e;
    // True as soon as trimming or the colon dropped anything: "mic_failed: device gone" gives the
    // code "mic_failed" and true, a bare "mic_failed" gives false.
    e.log_whole_text = code != text;
    static constexpr std::array<std::string_view, 7> kKnown{
        "no_mic", "no_model", "mic_denied", "mic_failed", "clipboard_busy", "nothing_to_paste", "transcribe_failed"};
    bool known = false;
    for (auto k : kKnown) known = known || k == code;
    // Unknown codes collapse here, so "failed: out of memory" becomes "transcribe_failed" with
    // log_whole_text set.
    e.code = known ? code : "transcribe_failed";
    if (e.code == "no_model") e.action = PillClickAction::open_settings;
    if (e.code == "mic_denied") e.action = PillClickAction::mic_privacy;
    return e;
}

TimedPill pill_for_outcome(const InsertOutcome& o, bool mic_lost, bool uncleaned) {
    using std::chrono::milliseconds;
    TimedPill t;
    if (o.inserted) {
        t.state.kind = PillKind::inserted;
        t.state.mic_lost = mic_lost;
        t.state.uncleaned = uncleaned;
        if (!o.app.empty()) {
            t.state.app = o.app;
            // The pill stays two seconds longer when the cleanup failed; without an app name it is
            // 1500 ms either way.
            t.shown_for = milliseconds(uncleaned ? 3500 : 1500);
        } else {
            t.state.app = std::string(kProductName);
            t.shown_for = milliseconds(1500);
        }
    } else if (o.reason == "clipboard_busy") {
        t.state = PillState::error_of("clipboard_busy");
        t.shown_for = kErrorShownFor;
        t.is_error = true;
    } else if (o.reason == "nothing") {
        t.state.kind = PillKind::nothing;
        t.state.mic_lost = mic_lost;
        t.shown_for = milliseconds(2500);
    } else {
        // Every other reason lands here and is passed on unchanged in the state.
        t.state.kind = PillKind::copied;
        t.state.reason = o.reason;
        t.state.mic_lost = mic_lost;
        t.state.uncleaned = uncleaned;
        t.shown_for = milliseconds(4000);
    }
    return t;
}

}  // namespace ov::dictation
