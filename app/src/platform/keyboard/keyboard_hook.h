#pragma once
// The system-wide keyboard hook of the hotkey host, behind one interface. The backend reports
// every key event of the desktop with its virtual-key code and whether some program synthesized
// it; the handler's verdict decides whether the event is swallowed. It also sends the dummy key,
// names the window in front and answers whether a key is physically down.
//
// Linux/X11: XInput2 raw key events on the root window (every key of every slave device, grabs
// or not), passive key grabs in synchronous keyboard mode for the keys that can be swallowed (so
// the verdict picks "swallow" or "replay" while the keyboard is frozen), a keyboard grab while
// capturing, and XTest for synthesized keys.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace ov::platform::keyboard {

struct KeyEvent {
    std::uint32_t vk = 0;  // Windows virtual-key code
    bool down = false;
    bool injected = false;  // synthesized (XTest on X11): never a hotkey
    // The key went down or up before the last set_grabs took effect (it was still on its way
    // to us): it was routed by the grabs before, so decide it by the state that went with them.
    bool before_grabs = false;
};

// The keys that must be swallowable: an ordinary key with an exact modifier mask (bits: Ctrl 1,
// Alt 2, Shift 4, Win 8). Keys not listed can only be watched.
struct GrabKey {
    std::uint32_t vk = 0;
    std::uint8_t mod_bits = 0;
    bool operator==(const GrabKey&) const = default;
};
struct GrabSet {
    std::vector<GrabKey> keys;
    bool whole_keyboard = false;  // capture mode: every key event is swallowed
    bool operator==(const GrabSet&) const = default;
};

class HookHandler {
public:
    virtual ~HookHandler() = default;
    // Every key event, on the hook's thread. Returns true to swallow it. Must return quickly: on
    // X11 the keyboard may be frozen until it does.
    virtual bool on_key(const KeyEvent& event) = 0;
    // After wake() was called (from any thread): the handler usually calls set_grabs.
    virtual void on_wake() = 0;
    // Every 30 s.
    virtual void on_timer() = 0;
};

class KeyboardHook {
public:
    virtual ~KeyboardHook() = default;
    // Runs the event loop on the calling thread until the display is lost; calls the handler.
    virtual void run(HookHandler& handler) = 0;
    // Any thread: makes the loop call handler.on_wake() soon.
    virtual void wake() = 0;
    // Hook thread: the keys to grab from now on. Grabs the desktop refuses are logged once and
    // left out; those keys still reach the handler.
    virtual void set_grabs(const GrabSet& grabs) = 0;
    // Hook thread: a press and release of a key that types nothing, marked as our own.
    virtual void send_dummy_key() = 0;
    // Hook thread: the window in front as a signed 64-bit number, 0 for none.
    virtual std::int64_t foreground_window() = 0;
    // Hook thread: whether the key is down right now.
    virtual bool is_key_down(std::uint32_t vk) = 0;
};

// Error codes of open_keyboard_hook; the detail says what exactly is missing or failed.
inline constexpr std::string_view kHookNoDisplay = "no_display";  // no desktop to connect to
inline constexpr std::string_view kHookNoXInput = "no_xinput";    // no XInput extension, or older than 2.1
inline constexpr std::string_view kHookNoXTest = "no_xtest";      // keys cannot be synthesized
inline constexpr std::string_view kHookFailed = "hook_failed";    // connected, but the hook could not be set up

// Any thread: whether this desktop has what the hook needs (a display with XInput 2.1 and XTEST).
// It connects and disconnects each time, so ask once, not per key. A true answer does not promise
// that open_keyboard_hook succeeds (the display may go away in between).
bool keyboard_hook_available();

// Any thread: connects to the desktop and installs the hook, or says why not (one of the codes
// above). The hook then belongs to the thread that calls run(). The backend's own notices (a
// grab the desktop refuses) go to `log`, without an area prefix.
using LogFn = std::function<void(std::string_view)>;
Result<std::unique_ptr<KeyboardHook>> open_keyboard_hook(LogFn log);

}  // namespace ov::platform::keyboard
