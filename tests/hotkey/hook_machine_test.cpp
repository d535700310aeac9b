// The keyboard hook's decisions as a pure function: key events in, (swallow, events, dummy key,
// typing notice) out, for each scenario a user can produce.

#include <gtest/gtest.h>

#include "hotkey/hook_machine.h"

namespace ov::hotkey {
namespace {

using namespace host_event;
// Virtual-key codes. The left and right modifiers have codes of their own, so a scenario can tell
// 162 from 163 even where a binding just says "ctrl".
constexpr std::uint32_t LCtrl = 162, RCtrl = 163, LShift = 160, LAlt = 164, LWin = 91;
// Esc_ carries its underscore to stay apart from the event type Esc, which the scenarios build as
// Esc{}.
constexpr std::uint32_t K = 75, A = 65, C = 67, F5 = 116, F9 = 120, Space = 32, Esc_ = 27, Enter = 13;

// One key event together with the whole verdict expected for it. run() compares all four outputs,
// so a field left at its default is still an expectation: not swallowed, no events, no dummy key,
// no typing notice.
struct Step {
    std::uint32_t vk;
    bool down;
    bool swallow = false;
    std::vector<HostEvent> events = {};
    bool inject = false;
    // An empty value means no notice at all, which is different from a notice of kind 0. The
    // scenarios expect 1 for a plain or shifted letter and 0 for Enter, chords and unbound
    // function keys.
    std::optional<std::uint8_t> typed = std::nullopt;
    bool injected = false;
    // Flag changes applied before this step (the application's messages).
    std::optional<bool> set_capture = std::nullopt;
    std::optional<bool> set_hold = std::nullopt;
};

// A bare D or U expects the key to pass through silently; the helpers below add to that
// expectation.
Step D(std::uint32_t vk) { return Step{vk, true}; }
Step U(std::uint32_t vk) { return Step{vk, false}; }

// The bindings are an ordered list and not a map, because the order decides which of two equal
// hotkeys wins and an action may be bound twice.
struct Scenario {
    std::string name;
    std::vector<std::pair<HotkeyAction, Hotkey>> bindings;
    HookFlags flags;
    std::vector<Step> steps;
};

// Modifiers without a key code. Such a combination is judged by its modifiers alone and, in toggle
// mode, fires on release, whereas a hotkey with a key code fires at that key's key-down.
const Hotkey kCtrlWin{{"ctrl", "win"}, {}, {}};

// Sets the events and the swallow flag together, so with(step, {}, true) means "swallowed, but
// nothing sent". It leaves the other expectations alone and can therefore be nested with typed()
// and inject() in either order.
Step with(Step s, std::vector<HostEvent> events, bool swallow = false) {
    s.events = std::move(events);
    s.swallow = swallow;
    return s;
}
Step typed(Step s, std::uint8_t kind) {
    s.typed = kind;
    return s;
}
Step inject(Step s) {
    s.inject = true;
    return s;
}

// Replays a scenario through one fresh machine. State carries over from step to step, so a wrong
// verdict early on can make later steps fail too; the traces name the scenario and the step index.
void run(const Scenario& sc) {
    SCOPED_TRACE(sc.name);
    SharedHotkeyState state;
    // Bindings go through remember() one by one, as messages would arrive, so its ordering rules
    // for repeated actions are under test as well.
    for (const auto& [action, hk] : sc.bindings) state.remember(BindingMsg{action, hk});
    const auto bindings = state.bindings();
    HookFlags flags = sc.flags;
    HookMachine m;
    for (std::size_t i = 0; i < sc.steps.size(); ++i) {
        const Step& s = sc.steps[i];
        SCOPED_TRACE("step " + std::to_string(i) + ": vk " + std::to_string(s.vk) + (s.down ? " down" : " up"));
        // Flag changes must come before on_key, since the key of the same step is already judged
        // under the new flags.
        if (s.set_capture) flags.capture = *s.set_capture;
        if (s.set_hold) flags.hold = *s.set_hold;
        HookVerdict v = m.on_key(KeyInput{s.vk, s.down, s.injected}, bindings, flags);
        EXPECT_EQ(v.swallow, s.swallow);
        EXPECT_EQ(v.events, s.events);
        EXPECT_EQ(v.inject_dummy, s.inject);
        EXPECT_EQ(v.typed, s.typed);
        // The machine gets the flags as input and just reports that capture ended; the caller has
        // to clear the flag. Without this, the keys after a finished capture would be captured and
        // swallowed again.
        if (v.capture_ended) flags.capture = false;
    }
}

TEST(HookMachine, ModifierCombinationInToggleMode) {
    run({"Ctrl+Win toggle: dummy key at the completing key-down, Pressed after both are released",
         {{HotkeyAction::dictate, kCtrlWin}},
         {},
         {D(LCtrl), inject(D(LWin)), U(LWin), with(U(LCtrl), {Pressed{HotkeyAction::dictate}})}});
    run({"Win first, then Ctrl",
         {{HotkeyAction::dictate, kCtrlWin}},
         {},
         {D(LWin), inject(D(LCtrl)), U(LCtrl), with(U(LWin), {Pressed{HotkeyAction::dictate}})}});
    // The dummy key is already out when K arrives, because at the completing key-down nobody can
    // know that the combination will be spoilt.
    run({"Ctrl+Win+K: K spoils it, reaches the application, nothing is sent",
         {{HotkeyAction::dictate, kCtrlWin}},
         {},
         {D(LCtrl), inject(D(LWin)), typed(D(K), 0), U(K), U(LWin), U(LCtrl)}});
    // Win is pressed a second time while Ctrl is still down: Ctrl+Win is complete again, yet no
    // dummy key and no event may follow. Once Ctrl is up too, the next Ctrl+Win counts.
    run({"Ctrl+Win+Shift spoils until every modifier is up, then matches again",
         {{HotkeyAction::dictate, kCtrlWin}},
         {},
         {D(LCtrl), inject(D(LWin)), D(LShift), U(LShift), U(LWin), D(LWin), U(LWin), U(LCtrl), D(LCtrl),
          inject(D(LWin)), U(LCtrl), with(U(LWin), {Pressed{HotkeyAction::dictate}})}});
    run({"Ctrl+Shift has no dummy key (neither Alt nor Win)",
         {{HotkeyAction::paste_last, Hotkey{{"ctrl", "shift"}, {}, {}}}},
         {},
         {D(LCtrl), D(LShift), U(LShift), with(U(LCtrl), {Pressed{HotkeyAction::paste_last}})}});
    // The second LWin key-down must not ask for another dummy key, and the repeats must not count
    // as extra keys that spoil the combination.
    run({"a key repeat of a held modifier changes nothing",
         {{HotkeyAction::dictate, kCtrlWin}},
         {},
         {D(LCtrl), inject(D(LWin)), D(LWin), D(LCtrl), U(LWin), with(U(LCtrl), {Pressed{HotkeyAction::dictate}})}});
}

TEST(HookMachine, ModifierCombinationInHoldMode) {
    HookFlags hold;
    hold.hold = true;
    // Ctrl goes up first and ends the hold although Win is still down; the later release of Win
    // must not send a second HoldEnd.
    run({"HoldStart at the completing key-down, HoldEnd at the first release",
         {{HotkeyAction::dictate, kCtrlWin}},
         hold,
         {D(LCtrl), inject(with(D(LWin), {HoldStart{}})), with(U(LCtrl), {HoldEnd{}}), U(LWin)}});
    // Cancelled takes the place of HoldEnd, so a hold finishes with one of the two and not with
    // both.
    run({"Shift while holding cancels; the releases send nothing",
         {{HotkeyAction::dictate, kCtrlWin}},
         hold,
         {D(LCtrl), inject(with(D(LWin), {HoldStart{}})), with(D(LShift), {Cancelled{}}), U(LShift), U(LWin),
          U(LCtrl)}});
    run({"a letter while holding cancels and is passed on",
         {{HotkeyAction::dictate, kCtrlWin}},
         hold,
         {D(LCtrl), inject(with(D(LWin), {HoldStart{}})), typed(with(D(A), {Cancelled{}}), 0), U(A), U(LWin),
          U(LCtrl)}});
    // The hold flag changes dictate here, not switch_language, which keeps its Pressed at the last
    // release.
    run({"other actions on a combination still fire at release in hold mode",
         {{HotkeyAction::switch_language, Hotkey{{"ctrl", "shift"}, {}, {}}}},
         hold,
         {D(LCtrl), D(LShift), U(LCtrl), with(U(LShift), {Pressed{HotkeyAction::switch_language}})}});
}

TEST(HookMachine, KeyBindings) {
    const Hotkey f9{{}, F9, "F9"};
    run({"F9 alone: Pressed at key-down, repeats and key-up swallowed, no notices",
         {{HotkeyAction::paste_last, f9}},
         {},
         {with(D(F9), {Pressed{HotkeyAction::paste_last}}, true), with(D(F9), {}, true), with(D(F9), {}, true),
          with(U(F9), {}, true)}});
    // Modifiers must match exactly: the extra Shift makes this an ordinary key press, passed on
    // with a notice of kind 0.
    run({"Shift+F9 does not match F9",
         {{HotkeyAction::paste_last, f9}},
         {},
         {D(LShift), typed(D(F9), 0), U(F9), U(LShift)}});
    const Hotkey ctrl_space{{"ctrl"}, Space, "Space"};
    run({"Ctrl+Space matches with the right Ctrl too",
         {{HotkeyAction::dictate, ctrl_space}},
         {},
         {D(RCtrl), with(D(Space), {Pressed{HotkeyAction::dictate}}, true), with(U(Space), {}, true), U(RCtrl)}});
    // A held key that is not a modifier blocks the match just as an extra modifier does. A itself
    // gives kind 1, while Space gives 0 because Ctrl is down by then.
    run({"Ctrl+Space while A is held does not match",
         {{HotkeyAction::dictate, ctrl_space}},
         {},
         {typed(D(A), 1), D(LCtrl), typed(D(Space), 0), U(Space), U(A), U(LCtrl)}});
    run({"Ctrl+Shift+Space does not match",
         {{HotkeyAction::dictate, ctrl_space}},
         {},
         {D(LCtrl), D(LShift), typed(D(Space), 0), U(Space), U(LShift), U(LCtrl)}});
    HookFlags hold;
    hold.hold = true;
    run({"dictate key binding in hold mode",
         {{HotkeyAction::dictate, ctrl_space}},
         hold,
         {D(LCtrl), with(D(Space), {HoldStart{}}, true), with(D(Space), {}, true), with(U(Space), {HoldEnd{}}, true),
          U(LCtrl)}});
    // Ctrl and Alt are passed on but F5 is swallowed, so without the dummy key the application
    // would see Alt go down and up with nothing in between.
    run({"a key binding with Alt sends the dummy key",
         {{HotkeyAction::paste_last, Hotkey{{"ctrl", "alt"}, F5, "F5"}}},
         {},
         {D(LCtrl), D(LAlt), inject(with(D(F5), {Pressed{HotkeyAction::paste_last}}, true)), with(U(F5), {}, true),
          U(LAlt), U(LCtrl)}});
    // The hold belongs to Space: releasing Ctrl first sends nothing, and HoldEnd waits for the
    // key-up of Space. A combination made of modifiers alone ends at its first release instead.
    run({"a held key binding's modifiers do not end its hold",
         {{HotkeyAction::dictate, ctrl_space}},
         hold,
         {D(LCtrl), with(D(Space), {HoldStart{}}, true), U(LCtrl), with(U(Space), {HoldEnd{}}, true)}});
}

TEST(HookMachine, RightSideModifierAlone) {
    // "rctrl" is tied to one side, whereas "ctrl" accepts either. Being a modifier without a key,
    // it fires on release, and any other key pressed meanwhile spoils it.
    const Hotkey rctrl{{"rctrl"}, {}, {}};
    run({"Right Ctrl alone matches",
         {{HotkeyAction::switch_language, rctrl}},
         {},
         {D(RCtrl), with(U(RCtrl), {Pressed{HotkeyAction::switch_language}})}});
    run({"Left Ctrl alone does nothing", {{HotkeyAction::switch_language, rctrl}}, {}, {D(LCtrl), U(LCtrl)}});
    run({"Right Ctrl with another key does not fire",
         {{HotkeyAction::switch_language, rctrl}},
         {},
         {D(RCtrl), typed(D(A), 0), U(A), U(RCtrl)}});
    run({"Right Ctrl with Left Ctrl does not fire",
         {{HotkeyAction::switch_language, rctrl}},
         {},
         {D(RCtrl), D(LCtrl), U(LCtrl), U(RCtrl)}});
}

TEST(HookMachine, TwoActionsOnOneCombinationTheEarlierBindingWins) {
    const Hotkey ca_f5{{"ctrl", "alt"}, F5, "F5"};
    run({"key binding",
         {{HotkeyAction::switch_language, ca_f5}, {HotkeyAction::paste_last, ca_f5}},
         {},
         {D(LCtrl), D(LAlt), inject(with(D(F5), {Pressed{HotkeyAction::switch_language}}, true)), with(U(F5), {}, true),
          U(LAlt), U(LCtrl)}});
    // Binding dictate again moves it behind paste_last. The order dictate, paste_last, dictate
    // thus ends as paste_last, dictate, and paste_last wins.
    run({"modifier combination, re-bound action goes last",
         {{HotkeyAction::dictate, kCtrlWin}, {HotkeyAction::paste_last, kCtrlWin}, {HotkeyAction::dictate, kCtrlWin}},
         {},
         {D(LCtrl), inject(D(LWin)), U(LWin), with(U(LCtrl), {Pressed{HotkeyAction::paste_last}})}});
}

TEST(HookMachine, EscWhileRecording) {
    HookFlags rec;
    rec.recording = true;
    // The key-down alone is swallowed; the key-up is passed on, unlike that of a bound key.
    run({"Esc alone while recording: swallowed down, passed up",
         {{HotkeyAction::dictate, kCtrlWin}},
         rec,
         {with(D(Esc_), {Esc{}}, true), U(Esc_)}});
    run({"Shift+Esc while recording passes through",
         {{HotkeyAction::dictate, kCtrlWin}},
         rec,
         {D(LShift), typed(D(Esc_), 0), U(Esc_), U(LShift)}});
    run({"Esc while not recording passes through",
         {{HotkeyAction::dictate, kCtrlWin}},
         {},
         {typed(D(Esc_), 0), U(Esc_)}});
    // Repeats of a bound key stay silent, but repeats of Esc send the event again. No binding is
    // needed for this.
    run({"Esc repeats while recording each cancel",
         {},
         rec,
         {with(D(Esc_), {Esc{}}, true), with(D(Esc_), {Esc{}}, true), U(Esc_)}});
}

TEST(HookMachine, CaptureMode) {
    HookFlags cap;
    cap.capture = true;
    // Esc with nothing else held ends capture at its key-down. Capture is over by the time the key
    // comes up, so that release is passed on.
    run({"Esc first ends capture with null",
         {{HotkeyAction::dictate, kCtrlWin}},
         cap,
         {with(D(Esc_), {Captured{std::nullopt}}, true), U(Esc_)}});
    // The codes come out in ascending order, not in the order pressed: Ctrl (162) goes down first
    // but follows 75.
    run({"Ctrl+K gives 75 and 162 after the last release",
         {{HotkeyAction::dictate, kCtrlWin}},
         cap,
         {with(D(LCtrl), {}, true), with(D(K), {}, true), with(U(K), {}, true),
          with(U(LCtrl), {Captured{std::vector<std::uint32_t>{75, 162}}}, true)}});
    // Esc ends capture just when it comes first. With Ctrl already held it is collected like
    // another key.
    run({"Ctrl+Esc gives 27 and 162",
         {},
         cap,
         {with(D(LCtrl), {}, true), with(D(Esc_), {}, true), with(U(Esc_), {}, true),
          with(U(LCtrl), {Captured{std::vector<std::uint32_t>{27, 162}}}, true)}});
    // 17, 16 and 18 become 162, 160 and 164. Sorted together with F5 (116) that gives 116, 160,
    // 162, 164, sent when the last of the four keys is released.
    run({"generic modifier codes are stored as the left ones",
         {},
         cap,
         {with(D(17), {}, true), with(D(16), {}, true), with(D(18), {}, true), with(D(F5), {}, true),
          with(U(F5), {}, true), with(U(16), {}, true), with(U(17), {}, true),
          with(U(18), {Captured{std::vector<std::uint32_t>{116, 160, 162, 164}}}, true)}});
    // Capture comes before matching: Ctrl+Win is swallowed, with no dummy key and no Pressed.
    run({"a bound combination is captured, not matched",
         {{HotkeyAction::dictate, kCtrlWin}},
         cap,
         {with(D(LCtrl), {}, true), with(D(LWin), {}, true), with(U(LWin), {}, true),
          with(U(LCtrl), {Captured{std::vector<std::uint32_t>{91, 162}}}, true),
          // capture is over: the next press works as the hotkey again
          D(LCtrl), inject(D(LWin)), U(LWin), with(U(LCtrl), {Pressed{HotkeyAction::dictate}})}});
}

TEST(HookMachine, CaptureSwitchedOffEarlyDropsWhatWasCollected) {
    Step on = with(D(LCtrl), {}, true);
    on.set_capture = true;
    // Ctrl comes up after capture was switched off, so its release passes although its key-down
    // was swallowed, and no Captured event is sent.
    Step off = U(LCtrl);
    off.set_capture = false;
    Step again = with(D(K), {}, true);
    again.set_capture = true;
    // The second capture must return {75}. If 162 had survived from the first one, the result
    // would be {75, 162}.
    run({"codes of an abandoned capture never reach the next one",
         {},
         {},
         {on, off, again, with(U(K), {Captured{std::vector<std::uint32_t>{75}}}, true)}});
}

TEST(HookMachine, CaptureDuringAHoldKeepsTheHoldUntilItsKeyComesBack) {
    const Hotkey ctrl_space{{"ctrl"}, Space, "Space"};
    HookFlags hold;
    hold.hold = true;
    // Capture is switched on just before Space comes up, so the release that would have ended the
    // hold is swallowed without a HoldEnd. Releasing Ctrl sends no Captured either, as no key was
    // pressed during the capture.
    Step release_space = with(U(Space), {}, true);
    release_space.set_capture = true;
    // With capture off again, Space goes down without Ctrl. It is still the key of the running
    // hold, so it is swallowed without a second HoldStart, and its next key-up finally sends
    // HoldEnd.
    Step next_down = with(D(Space), {}, true);
    next_down.set_capture = false;
    run({"key binding held into capture",
         {{HotkeyAction::dictate, ctrl_space}},
         hold,
         {D(LCtrl), with(D(Space), {HoldStart{}}, true), release_space, with(U(LCtrl), {}, true), next_down,
          with(U(Space), {HoldEnd{}}, true)}});

    // The same for a combination: both releases fall into the capture and the hold stays open. The
    // next modifier press outside capture, Shift, then cancels it and is passed on.
    Step release_win = with(U(LWin), {}, true);
    release_win.set_capture = true;
    Step shift_down = with(D(LShift), {Cancelled{}});
    shift_down.set_capture = false;
    run({"combination held into capture: the next modifier press cancels",
         {{HotkeyAction::dictate, kCtrlWin}},
         hold,
         {D(LCtrl), inject(with(D(LWin), {HoldStart{}})), release_win, with(U(LCtrl), {}, true), shift_down,
          U(LShift)}});
}

TEST(HookMachine, InjectedEventsPassUntouched) {
    const Hotkey f9{{}, F9, "F9"};
    Step inj_down = D(F9);
    inj_down.injected = true;
    Step inj_up = U(F9);
    inj_up.injected = true;
    // This injected Ctrl is never released. If it counted as held, the real F9 at the end would be
    // Ctrl+F9 and would not match.
    Step inj_ctrl = D(LCtrl);
    inj_ctrl.injected = true;
    run({"injected keys neither match nor change the held keys",
         {{HotkeyAction::paste_last, f9}},
         {},
         {inj_ctrl, inj_down, inj_up, with(D(F9), {Pressed{HotkeyAction::paste_last}}, true), with(U(F9), {}, true)}});
}

TEST(HookMachine, TypingNotices) {
    // Shift leaves a letter at kind 1, while Ctrl turns C into kind 0. The codes 8 and 20 give no
    // notice, and neither does the bound F9.
    run({"letters, Enter, chords and keys that type nothing",
         {{HotkeyAction::paste_last, Hotkey{{}, F9, "F9"}}},
         {},
         {typed(D(A), 1),
          U(A),
          typed(D(A), 1),
          U(A),
          typed(D(Enter), 0),
          U(Enter),
          D(LCtrl),
          typed(D(C), 0),
          U(C),
          U(LCtrl),
          D(8),
          U(8),
          D(20),
          U(20),
          D(LShift),
          typed(D(A), 1),
          U(A),
          U(LShift),
          with(D(F9), {Pressed{HotkeyAction::paste_last}}, true),
          with(U(F9), {}, true)}});
    // Expected kind for a code pressed without a chord; {} means no notice. Several entries sit on
    // the edges of ranges, such as 192 (1) beside 193 (0), and 223 (1) beside 224 (0).
    const std::vector<std::pair<std::uint32_t, std::optional<std::uint8_t>>> kinds = {
        {8, {}},  {16, {}}, {17, {}}, {18, {}}, {20, {}}, {91, {}}, {92, {}}, {160, {}}, {165, {}}, {186, 1},
        {192, 1}, {96, 1},  {111, 1}, {48, 1},  {57, 1},  {65, 1},  {90, 1},  {219, 1},  {223, 1},  {226, 1},
        {13, 0},  {32, 0},  {9, 0},   {27, 0},  {37, 0},  {112, 0}, {193, 0}, {224, 0},  {255, 0},
    };
    for (const auto& [vk, kind] : kinds) {
        EXPECT_EQ(classify_typed_key(vk, false), kind) << vk;
        // The second argument lowers any kind to 0 but never creates a notice: 65 goes from 1 to
        // 0, and 8 stays without one.
        EXPECT_EQ(classify_typed_key(vk, true), kind ? std::optional<std::uint8_t>(0) : std::nullopt) << vk;
    }
}

TEST(HookMachine, SweepDropsKeysThatAreUpAndEndsALostHold) {
    const Hotkey f9{{}, F9, "F9"};
    SharedHotkeyState state;
    state.remember(BindingMsg{HotkeyAction::dictate, kCtrlWin});
    state.remember(BindingMsg{HotkeyAction::paste_last, f9});
    const auto bindings = state.bindings();
    HookFlags hold;
    hold.hold = true;
    // sweep() asks this function whether a key it believes held is really down; answering false
    // throughout stands for key-ups that never arrived.
    const auto none_down = [](std::uint32_t) { return false; };
    bool all_up = false;

    // The hold key's key-up was lost: HoldEnd once at the sweep, nothing at the next.
    HookMachine m;
    m.on_key({LCtrl, true}, bindings, hold);
    EXPECT_EQ(m.on_key({LWin, true}, bindings, hold).events, std::vector<HostEvent>{HoldStart{}});
    // Only Win is reported down, so Ctrl looks released, yet the hold goes on. A real key-up of
    // Ctrl would have ended it.
    EXPECT_TRUE(m.sweep([](std::uint32_t k) { return k == LWin; }, all_up).empty());
    EXPECT_FALSE(all_up);  // a key really still down changes nothing
    EXPECT_TRUE(m.hold_started());
    // No key event is left to end this hold, so the sweep has to return the HoldEnd itself.
    EXPECT_EQ(m.sweep(none_down, all_up), std::vector<HostEvent>{HoldEnd{}});
    EXPECT_TRUE(all_up);
    EXPECT_TRUE(m.sweep(none_down, all_up).empty());

    // A letter whose key-up was lost blocks key bindings until the sweep removes it.
    HookMachine n;
    // A goes down and its key-up is never fed in, so the machine goes on counting it as held.
    n.on_key({A, true}, bindings, {});
    EXPECT_FALSE(n.on_key({F9, true}, bindings, {}).swallow);
    // F9 is released properly, which leaves A as the one key for the sweep to drop.
    n.on_key({F9, false}, bindings, {});
    // Dropping a key returns no events when no hold is running.
    EXPECT_TRUE(n.sweep(none_down, all_up).empty());
    EXPECT_TRUE(all_up);
    EXPECT_TRUE(n.held_keys().empty());
    // The same press that passed through above is swallowed now; the difference is that A is no
    // longer held.
    EXPECT_TRUE(n.on_key({F9, true}, bindings, {}).swallow);
}

}  // namespace
}  // namespace ov::hotkey
