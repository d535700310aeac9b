#pragma once
// Real X11 clients for the insertion desktop tests: the GTK text field (a child process), plain
// test windows (focusable, minimisable, of any window type or process id), a clipboard owner that
// serves given targets or never answers, and a requestor that fetches a selection target.

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/time_scale.h"

namespace ov::test {

// Polls `done` every 10 ms until it holds or `seconds` × the time scale passed.
bool wait_until(const std::function<bool()>& done, double seconds = 10);

// A child process with its standard output on a pipe; killed and reaped on destruction.
class ClientProcess {
public:
    explicit ClientProcess(const std::vector<std::string>& argv);
    ~ClientProcess();
    // The next line of output (without the line break); none at end of output or after `seconds`.
    std::optional<std::string> read_line(double seconds = 10);
    void kill_now();

private:
    int pid_ = -1;
    int out_ = -1;
    std::string buffer_;
};

// The GTK text field client.
class TextField {
public:
    TextField();
    Window window() const { return window_; }
    // Waits until the field's text has `length` characters; answers the last reported text's head
    // (up to 64 characters) or none.
    std::optional<std::string> wait_for_length(std::size_t length, double seconds = 10);
    // Waits until the field reports exactly `text` (short texts).
    bool wait_for_text(const std::string& text, double seconds = 10);
    std::string last_head() const { return head_; }
    void kill_now() { child_.kill_now(); }

private:
    bool read_report(double seconds);
    ClientProcess child_;
    Window window_ = None;
    std::size_t length_ = 0;
    std::string head_;
};

// The test's own display for plain windows and requests to the window manager.
class TestDisplay {
public:
    TestDisplay();
    ~TestDisplay();
    Display* dpy() const { return dpy_; }

    // A mapped top-level window with WM_CLASS `cls`; `pid` as _NET_WM_PID when not 0; `type` as
    // _NET_WM_WINDOW_TYPE when not empty (e.g. "_NET_WM_WINDOW_TYPE_DOCK").
    Window create_window(const std::string& cls, long pid = 0, const std::string& type = {}, bool map = true);
    void destroy_window(Window w);
    void activate(Window w);
    void iconify(Window w);
    Window active_window();
    bool wait_active(Window w, double seconds = 10);
    // Sends one key (by keysym) down and up through XTest, or only down or up.
    void tap_key(unsigned long keysym);
    void key_down(unsigned long keysym, bool down);
    // Whether the key is down now (XQueryKeymap).
    bool key_is_down(unsigned long keysym);

private:
    Display* dpy_ = nullptr;
};

// Owns CLIPBOARD (or PRIMARY) with the given targets from a thread of its own, or holds it and
// never answers. Whether it still owns the selection is visible to the test.
class TestOwner {
public:
    TestOwner(const std::map<std::string, std::string>& targets, bool silent = false, bool primary = false);
    ~TestOwner();
    bool owns();
    // Gives the selection up, leaving it without owner.
    void release();
    // Copies anew from the same window (a new ownership with new data), as toolkits do; waits until done.
    void copy_again(const std::map<std::string, std::string>& targets);
    // Runs on the owner's thread before each data request (not TARGETS) is answered; false leaves
    // that request unanswered.
    void on_request(std::function<bool(const std::string& target)> hook);
    // Data requests served so far (TARGETS not counted).
    int data_served() const { return data_served_.load(); }
    Window window() const { return window_; }

private:
    void loop();
    Display* dpy_ = nullptr;
    Window window_ = None;
    Atom selection_ = None;
    std::mutex mutex_;
    std::map<std::string, std::string> targets_;
    std::optional<std::map<std::string, std::string>> next_targets_;
    std::function<bool(const std::string&)> on_request_;
    std::atomic<int> copies_{0};
    std::atomic<int> data_served_{0};
    bool silent_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// xclip serving a file's bytes as one target of the clipboard (large data in INCR pieces, as xclip
// does above about 1 MB), in the foreground until destroyed or another program takes the clipboard.
class XclipOwner {
public:
    XclipOwner(const std::string& target, const std::string& data);
    ~XclipOwner();
    const std::string& data() const { return data_; }

private:
    std::string file_;
    std::string data_;
    std::optional<ClientProcess> process_;
};

// A clipboard manager: owns CLIPBOARD_MANAGER and, asked with SAVE_TARGETS, copies every target of
// the clipboard and then owns the clipboard itself with that data.
class TestClipboardManager {
public:
    TestClipboardManager();
    ~TestClipboardManager();
    bool saved() const { return saved_.load(); }

private:
    void loop();
    Display* dpy_ = nullptr;
    Window window_ = None;
    std::atomic<bool> stop_{false};
    std::atomic<bool> saved_{false};
    std::map<std::string, std::string> data_;
    std::thread thread_;
};

// Fetches one target of a selection from a fresh requestor; none when refused or not answered in
// `seconds`. INCR answers are read whole.
std::optional<std::string> fetch_selection(const std::string& target, bool primary = false, double seconds = 5);
// Starts fetching a large target that comes in INCR pieces, takes the first piece, then destroys
// the requesting window. True when the transfer had started.
bool abandon_incr_fetch(const std::string& target);
// The selection's current owner window.
Window selection_owner(bool primary = false);

// A user's clipboard that xclip serves in INCR pieces.
struct LargeClipboard {
    const char* name;
    const char* target;
    std::string data;
};
// 1.5 MB and 20 MB of text and a 3 MB image: what came back empty after a dictation.
std::vector<LargeClipboard> large_clipboards();

}  // namespace ov::test
