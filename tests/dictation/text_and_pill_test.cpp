// The pure parts of dictation: the dictionary's replacement rules, the level normalisation, the
// pill's JSON and error codes, the channel, and the hotkey gate for a locked session.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dictation/channel.h"
#include "dictation/normalize.h"
#include "dictation/pill_state.h"
#include "dictation/replacement_rules.h"
#include "hotkey/hotkey_link.h"
#include "platform/session/session_guard.h"

using namespace ov;
using namespace ov::dictation;

namespace {

// The id is built before the term is moved, which the braces guarantee: a braced list is evaluated
// left to right. Ordinary function arguments have no such order, and a move done first could leave
// a bare "id-".
state::DictionaryEntry rule(std::string term, std::string replacement) {
    return state::DictionaryEntry{"id-" + term, std::move(term), std::move(replacement)};
}

}  // namespace

// Each usable term becomes one capture group, and group n belongs to replacements[n-1], so sorting
// has to move both together. The second case feeds the entries of the first in reverse and must
// give the same result.
TEST(ReplacementRules, PatternPutsLongerTermsFirstWithWordBoundaries) {
    struct Case {
        std::vector<state::DictionaryEntry> entries;
        std::string pattern;
        std::vector<std::string> replacements;
    };
    // A \b stands only beside a word character. Before "#" it would demand a letter or digit in
    // front, so "#team" has none at its start and "c++" none at its end. A space inside a term
    // becomes \s+, and the equally long abc and xyz stay in the order given.
    const Case cases[] = {
        {{rule("New York", "NYC"), rule("York", "Yorkshire")},
         "(\\bNew\\s+York\\b)|(\\bYork\\b)",
         {"NYC", "Yorkshire"}},
        {{rule("York", "Yorkshire"), rule("New York", "NYC")},
         "(\\bNew\\s+York\\b)|(\\bYork\\b)",
         {"NYC", "Yorkshire"}},
        {{rule("#team", "Team")}, "(\\#team\\b)", {"Team"}},
        {{rule("abc", "1"), rule("xyz", "2")}, "(\\babc\\b)|(\\bxyz\\b)", {"1", "2"}},
        {{rule("c++", "C plus plus")}, "(\\bc\\+\\+)", {"C plus plus"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        auto rules = build_replacement_rules(c.entries);
        // The result is empty when no entry gives a rule, so this has to stop the test before the
        // dereferences below.
        ASSERT_TRUE(rules);
        EXPECT_EQ(rules->pattern, c.pattern);
        EXPECT_EQ(rules->replacements, c.replacements);
    }
}

TEST(ReplacementRules, ApplyReplacesWholeWordsInAnyCaseLiterally) {
    struct Case {
        std::vector<state::DictionaryEntry> entries;
        std::string text, expected;
    };
    // Inside "yorkie" no word ends after "york", so only the second word changes. "$1 \0" must
    // come out as typed, not be read as group references. Case is ignored beyond ASCII too (ÄRGER
    // matches ärger), but ß is not expanded to SS, so STRASSE stays.
    const Case cases[] = {
        {{rule("New York", "NYC"), rule("York", "Yorkshire")}, "i love new york and york", "i love NYC and Yorkshire"},
        {{rule("York", "Yorkshire")}, "yorkie york", "yorkie Yorkshire"},
        {{rule("price", "$1 \\0")}, "the PRICE is", "the $1 \\0 is"},
        {{rule("straße", "Street")}, "STRASSE oder Straße", "STRASSE oder Street"},
        {{rule("new york", "NYC")}, "new\u00a0york", "NYC"},  // Unicode white space between the words
        {{rule("ärger", "Ä")}, "ÄRGER", "Ä"},
        {{rule("x", "y")}, "nothing here", "nothing here"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto rules = build_replacement_rules(c.entries);
        ASSERT_TRUE(rules);
        EXPECT_EQ(apply_replacement_rules(c.text, *rules), c.expected);
    }
}

// An empty or blank term would make a rule that matches at every position of every transcript.
TEST(ReplacementRules, BlankTermsGiveNoRule) {
    // With only a blank term there is no rule at all, and the result is empty instead of a rule
    // set with an empty pattern.
    EXPECT_FALSE(build_replacement_rules({rule("", "X")}));
    EXPECT_FALSE(build_replacement_rules({rule(" \t ", "X")}));
    // A blank term beside a usable one is dropped alone; cat still gets its rule.
    auto rules = build_replacement_rules({rule("  ", "X"), rule("cat", "dog")});
    ASSERT_TRUE(rules);
    EXPECT_EQ(apply_replacement_rules("a cat", *rules), "a dog");
    // Without a replacement an entry gives no rule, even though its term is usable.
    EXPECT_FALSE(build_replacement_rules({state::DictionaryEntry{"1", "word", std::nullopt}}));
}

TEST(ReplacementRules, InvalidUtf8InTheTextIsMendedNotFatal) {
    auto rules = build_replacement_rules({rule("cat", "dog")});
    ASSERT_TRUE(rules);
    // The byte FF cannot occur in valid UTF-8. It comes out as EF BF BD, the encoding of U+FFFD,
    // and the words on both sides are still matched.
    EXPECT_EQ(apply_replacement_rules("cat \xff cat", *rules), "dog \xef\xbf\xbd dog");
}

TEST(NormalizePeak, GainFollowsThePercentilePeak) {
    struct Case {
        float peak;
        float expected_gain;
    };
    // The gain aims at a peak of 0.5: for 0.05 it is 0.5 / 0.05 = 10. For 0.01 that would be 50,
    // but the gain stops at 20 and the peak ends at 0.2. 0.6 is above the target and is not turned
    // down; 0.001 is too quiet to be raised.
    const Case cases[] = {{0.001f, 1.0f}, {0.05f, 10.0f}, {0.01f, 20.0f}, {0.6f, 1.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.peak);
        // Every second sample is negative and twice as large as its neighbours, so the peak has to
        // come from magnitudes. Signed values would give 0.025 in the 0.05 case, and a gain of 20
        // instead of 10.
        std::vector<float> s(2000, c.peak / 2);
        for (std::size_t i = 0; i < s.size(); i += 2) s[i] = -c.peak;
        // normalize_peak changes the buffer in place, so the input is kept for the comparison.
        auto before = s;
        normalize_peak(s);
        for (std::size_t i = 0; i < s.size(); ++i) EXPECT_FLOAT_EQ(s[i], before[i] * c.expected_gain);
    }
}

// A NaN sample poisoned the percentile and reached the worker as garbage.
TEST(NormalizePeak, NotANumberCountsAsSilence) {
    std::vector<float> s(1000, 0.05f);
    s[3] = std::numeric_limits<float>::quiet_NaN();
    // The other 999 samples put the peak at 0.05, hence a gain of 10 and 0.5 at s[0]. The NaN must
    // be replaced by 0, since no gain turns it into a number.
    normalize_peak(s);
    EXPECT_EQ(s[3], 0.0f);
    EXPECT_FLOAT_EQ(s[0], 0.5f);
    std::vector<float> empty;
    // An empty buffer has no sample to take a peak from; returning normally is the whole check.
    normalize_peak(empty);
}

TEST(PillState, JsonHasExactlyTheKeysOfItsKind) {
    struct Case {
        PillState state;
        const char* json;
    };
    // These lists are positional: app second, reason third, micLost and uncleaned last. A field
    // added or moved in PillState shifts the values here.
    PillState inserted{PillKind::inserted, "gedit", {}, {}, false, true};
    PillState copied{PillKind::copied, {}, "focus_moved", {}, true, false};
    PillState nothing{PillKind::nothing, {}, {}, {}, true, false};
    const Case cases[] = {
        {PillState::of(PillKind::listening), R"({"kind":"listening"})"},
        {inserted, R"({"kind":"inserted","app":"gedit","micLost":false,"uncleaned":true})"},
        {copied, R"({"kind":"copied","reason":"focus_moved","micLost":true,"uncleaned":false})"},
        {nothing, R"({"kind":"nothing","micLost":true})"},
        {PillState::error_of("no_model"), R"({"kind":"error","code":"no_model"})"},
        {PillState::language_of("de"), R"({"kind":"language","code":"de"})"},
        {PillState::of(PillKind::idle), R"({"kind":"idle"})"},
    };
    // Whole strings are compared, so the order of the keys counts too. A kind also leaves out what
    // it does not use: "nothing" has a value for uncleaned in the struct but none in its JSON.
    for (const auto& c : cases) EXPECT_EQ(pill_state_json(c.state), c.json);
    EXPECT_EQ(pill_level_json(0.5f, 1.25f), R"({"level":0.5,"seconds":1.25})");
    // JSON has no NaN, so such a level is written as 0. The 0.1f must print as 0.1, not with the
    // longer digits it shows once widened to double.
    EXPECT_EQ(pill_level_json(std::nanf(""), 0.1f), R"({"level":0,"seconds":0.1})");
}

TEST(PillState, ErrorTextsBecomeKnownCodesWithTheirClickAction) {
    struct Case {
        const char* text;
        const char* code;
        PillClickAction action;
        bool logged;
    };
    // The code is the part before the colon, trimmed: "  no_mic  : x" gives no_mic. Both "failed"
    // and the unknown "weird" end as transcribe_failed. The rows with detail after a colon ask for
    // the whole text to be logged, since the code alone loses it.
    const Case cases[] = {
        {"no_model", "no_model", PillClickAction::open_settings, false},
        {"mic_denied", "mic_denied", PillClickAction::mic_privacy, false},
        {"mic_failed: device gone", "mic_failed", PillClickAction::none, true},
        {"  no_mic  : x", "no_mic", PillClickAction::none, true},
        {"failed: worker died", "transcribe_failed", PillClickAction::none, true},
        {"weird", "transcribe_failed", PillClickAction::none, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto e = pill_error_for(c.text);
        EXPECT_EQ(e.code, c.code);
        EXPECT_EQ(e.action, c.action);
        EXPECT_EQ(e.log_whole_text, c.logged);
    }
}

TEST(PillState, OutcomesAndTheirDisplayTimes) {
    using std::chrono::milliseconds;
    auto t = pill_for_outcome(InsertOutcome::done("gedit"), false, true);
    EXPECT_EQ(t.state.app, "gedit");
    EXPECT_EQ(t.shown_for, milliseconds(3500));
    // The flags are the same as above, so the empty name alone makes the difference: a fixed name
    // is filled in and the time drops from 3500 to 1500 ms.
    t = pill_for_outcome(InsertOutcome::done(""), false, true);
    EXPECT_EQ(t.state.app, "Orvanta");
    EXPECT_EQ(t.shown_for, milliseconds(1500));
    t = pill_for_outcome(InsertOutcome::not_inserted("focus_moved"), false, false);
    EXPECT_EQ(t.state.kind, PillKind::copied);
    EXPECT_EQ(t.shown_for, milliseconds(4000));
    // The reason "nothing" selects a kind of its own instead of copied, while clipboard_busy below
    // turns the pill into an error.
    t = pill_for_outcome(InsertOutcome::not_inserted("nothing"), true, false);
    EXPECT_EQ(t.state.kind, PillKind::nothing);
    EXPECT_EQ(t.shown_for, milliseconds(2500));
    EXPECT_TRUE(pill_for_outcome(InsertOutcome::not_inserted("clipboard_busy"), false, false).is_error);
}

TEST(DictationChannel, MessagesInOrderAndNothingAfterClose) {
    DictationChannel ch;
    ch.send(msg::Toggle{});
    ch.send(msg::Toggle{});
    ch.send(msg::Cleaning{7});
    ToDictation m;
    EXPECT_EQ(ch.receive(m, std::chrono::milliseconds(0)), DictationChannel::Receive::message);
    EXPECT_TRUE(std::holds_alternative<msg::Toggle>(m));
    EXPECT_EQ(ch.receive(m, std::chrono::milliseconds(0)), DictationChannel::Receive::message);
    EXPECT_TRUE(std::holds_alternative<msg::Toggle>(m));
    EXPECT_EQ(ch.receive(m, std::chrono::milliseconds(0)), DictationChannel::Receive::message);
    EXPECT_EQ(std::get<msg::Cleaning>(m).id, 7u);
    // The queue is empty but still open, so the wait runs out. A receiver must keep this apart
    // from closed, after which sends are dropped.
    EXPECT_EQ(ch.receive(m, std::chrono::milliseconds(1)), DictationChannel::Receive::timeout);
    ch.close();
    ch.send(msg::Toggle{});
    EXPECT_EQ(ch.receive(m, std::chrono::milliseconds(0)), DictationChannel::Receive::closed);
    send_to_dictation(nullptr, msg::Toggle{});  // no state: dropped
}

namespace {

class FakeGuard : public platform::session::SessionGuard {
public:
    bool locked = false;
    platform::session::GrabState grab = platform::session::GrabState::free;
    int keys_down_polls = 0;  // any_key_down answers true this many times
    bool screen_locked() override { return locked; }
    platform::session::GrabState keyboard_grab() override { return grab; }
    // The count is compared before it drops, so 2 answers true, true and then false.
    bool any_key_down() override { return keys_down_polls-- > 0; }
};

}  // namespace

TEST(HotkeyGate, NothingStartsWhileLockedOrGrabbedElsewhere) {
    using platform::session::GrabState;
    struct Case {
        const char* name;
        bool locked;
        GrabState grab;
        bool key_binding;
        hotkey::HostEvent event;
        std::size_t forwarded;
    };
    // Events that start something (Pressed, HoldStart) are held back by a lock or a foreign grab;
    // an unknown grab does not block. Esc and HoldEnd pass even under both, as a recording already
    // running still needs its end.
    const Case cases[] = {
        {"free", false, GrabState::free, false, hotkey::host_event::Pressed{hotkey::HotkeyAction::dictate}, 1},
        {"locked", true, GrabState::free, false, hotkey::host_event::Pressed{hotkey::HotkeyAction::dictate}, 0},
        {"grabbed", false, GrabState::held_elsewhere, false, hotkey::host_event::Pressed{hotkey::HotkeyAction::dictate},
         0},
        {"grabbed, paste", false, GrabState::held_elsewhere, false,
         hotkey::host_event::Pressed{hotkey::HotkeyAction::paste_last}, 0},
        {"grabbed, hold of modifiers", false, GrabState::held_elsewhere, false, hotkey::host_event::HoldStart{}, 0},
        {"locked, hold", true, GrabState::free, true, hotkey::host_event::HoldStart{}, 0},
        {"grab unknown", false, GrabState::unknown, false, hotkey::host_event::Pressed{hotkey::HotkeyAction::dictate},
         1},
        {"esc passes", true, GrabState::held_elsewhere, false, hotkey::host_event::Esc{}, 1},
        {"release passes", true, GrabState::held_elsewhere, false, hotkey::host_event::HoldEnd{}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hotkey::SharedHotkeyState state;
        // The gate takes the binding from the state, and it matters for holds: under a foreign
        // grab HoldStart is dropped for modifiers alone but passes for a hotkey with a key, as the
        // next test shows.
        hotkey::Hotkey hk = c.key_binding ? hotkey::Hotkey{{"ctrl"}, 0x74u, "F5"}
                                          : hotkey::Hotkey{{"ctrl", "win"}, std::nullopt, std::nullopt};
        state.remember(hotkey::BindingMsg{hotkey::HotkeyAction::dictate, hk});
        FakeGuard guard;
        guard.locked = c.locked;
        guard.grab = c.grab;
        hotkey::HotkeyGate gate(&guard, state);
        EXPECT_EQ(gate.filter(c.event).size(), c.forwarded);
    }
}

TEST(HotkeyGate, HoldOfAKeyHotkeyIsCheckedAgainAtItsRelease) {
    using platform::session::GrabState;
    hotkey::SharedHotkeyState state;
    state.remember(hotkey::BindingMsg{hotkey::HotkeyAction::dictate, hotkey::Hotkey{{"ctrl"}, 0x74u, "F5"}});
    FakeGuard guard;
    guard.grab = GrabState::held_elsewhere;  // perhaps only the host's own grab of the held F5
    hotkey::HotkeyGate gate(&guard, state);
    gate.release_wait = std::chrono::milliseconds(50);
    // Passed on despite the grab, which at this moment may be the host's own; the decision is left
    // to the release.
    ASSERT_EQ(gate.filter(hotkey::host_event::HoldStart{}).size(), 1u);
    // Still grabbed after the key went up: somebody else holds the keyboard; the recording is cancelled.
    auto out = gate.filter(hotkey::host_event::HoldEnd{});
    // One event must come out, not none: a release that simply vanished would leave the recording
    // running.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<hotkey::host_event::Cancelled>(out[0]));

    ASSERT_EQ(gate.filter(hotkey::host_event::HoldStart{}).size(), 1u);
    guard.grab = GrabState::free;  // it was the host's grab: gone with the key
    // The keys read as down twice more, then up. With the grab gone, the release must come out as
    // HoldEnd, not Cancelled.
    guard.keys_down_polls = 2;
    out = gate.filter(hotkey::host_event::HoldEnd{});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<hotkey::host_event::HoldEnd>(out[0]));
}
