// Real X11 clients for the insertion desktop tests.

#include "insert/x11_clients.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace ov::test {
namespace {

using Clock = std::chrono::steady_clock;

// Also returns true when the other end has closed, so the read that follows sees end of file. The
// timeout is cut to whole milliseconds: 0.0005 s becomes 0 and returns at once.
bool wait_fd(int fd, double seconds) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, static_cast<int>(seconds * 1000)) > 0;
}

// True means "look again", not "an event is there": it is also returned when poll times out.
// Callers therefore check XPending before XNextEvent. False comes only with an empty queue and
// less than a millisecond left.
bool x_wait(Display* dpy, Clock::time_point deadline) {
    // Xlib may already have read events into its own queue, where poll on the socket would not
    // notice them.
    if (XPending(dpy) > 0) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{ConnectionNumber(dpy), POLLIN, 0};
    poll(&p, 1, static_cast<int>(left));
    return true;
}

std::string source_dir() {
    const char* s = std::getenv("OV_SOURCE_DIR");
    return s ? s : ".";
}

}  // namespace

// The condition is tested before the deadline, so it runs at least once even with zero seconds.
// The limit is stretched by time_scale().
bool wait_until(const std::function<bool()>& done, double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds * time_scale());
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

ClientProcess::ClientProcess(const std::vector<std::string>& argv) {
    int fds[2];
    // Both pipe ends close on exec. The copy that dup2 puts on descriptor 1 does not inherit the
    // flag, so the program keeps just its standard output.
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
        dup2(fds[1], 1);
        const int null_in = open("/dev/null", O_RDONLY);  // not the test's input
        if (null_in >= 0) dup2(null_in, 0);
        // In its own process group the child does not get signals sent to the test's group, such
        // as Ctrl-C in a terminal.
        setpgid(0, 0);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // execv does not search PATH, so the first argument has to be a path, and argv must not be
        // empty.
        execv(args[0], args.data());
        // _exit skips the exit handlers and stdio buffers inherited from the test. The parent
        // learns of a failed exec only as end of file in read_line.
        _exit(127);
    }
    // While the parent held a write end, reading would never report end of file after the child
    // exits.
    close(fds[1]);
    out_ = fds[0];
}

ClientProcess::~ClientProcess() {
    kill_now();
    if (out_ >= 0) close(out_);
}

void ClientProcess::kill_now() {
    // Makes a second call harmless. A pid of 0 or -1 must not reach kill, where it means the
    // caller's group or every process it may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    // Reaps the child so that no zombie is left.
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

// Returns one line without its line feed, or nothing on timeout, end of file or read error. An
// unfinished line stays in buffer_, and the next call goes on from there.
std::optional<std::string> ClientProcess::read_line(double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds * time_scale());
    for (;;) {
        // The buffer is searched before waiting, because one read can bring several lines or only
        // part of one.
        const auto nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return line;
        }
        const double left = std::chrono::duration<double>(deadline - Clock::now()).count();
        if (left <= 0 || !wait_fd(out_, left)) return std::nullopt;
        char buf[65536];
        const ssize_t n = read(out_, buf, sizeof buf);
        if (n <= 0) return std::nullopt;
        buffer_.append(buf, static_cast<std::size_t>(n));
    }
}

// The child starts in the initializer list, and the body waits for a line such as "ready 4194307",
// whose number after the six-character prefix is the window id.
TextField::TextField() : child_({"/usr/bin/python3", source_dir() + "/tests/insert/text_field_client.py"}) {
    auto line = child_.read_line(30);
    if (!line || line->rfind("ready ", 0) != 0) throw std::runtime_error("the text field client did not start");
    window_ = static_cast<Window>(std::stoul(line->substr(6)));
}

// Takes one line of the form: text 5 ["hello"]. The space at index 6 ends the length "5", and the
// rest is a JSON array whose first element becomes head_. Any other line is printed and counts as
// failure, while a timeout fails silently.
bool TextField::read_report(double seconds) {
    auto line = child_.read_line(seconds);
    if (!line || line->rfind("text ", 0) != 0) {
        if (line) fprintf(stderr, "text field client said: %s\n", line->c_str());
        return false;
    }
    const auto space = line->find(' ', 5);
    length_ = std::stoul(line->substr(5, space - 5));
    head_ = nlohmann::json::parse(line->substr(space + 1))[0].get<std::string>();
    return true;
}

// Looks at the last report first, so it returns at once if the length already matches. Otherwise
// it reads reports until one matches, and a failed read ends the wait early.
std::optional<std::string> TextField::wait_for_length(std::size_t length, double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds * time_scale());
    while (length_ != length) {
        // read_line multiplies by time_scale() again, so the remaining time is divided here. With
        // a scale of 2 and 10 seconds the deadline is 20 s away, left is 10, and read_line waits
        // up to 20.
        const double left = std::chrono::duration<double>(deadline - Clock::now()).count() / time_scale();
        if (left <= 0 || !read_report(left)) return std::nullopt;
    }
    return head_;
}

// Works like wait_for_length but compares head_, so a match may come from a report read by an
// earlier call.
bool TextField::wait_for_text(const std::string& text, double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds * time_scale());
    while (head_ != text) {
        const double left = std::chrono::duration<double>(deadline - Clock::now()).count() / time_scale();
        if (left <= 0 || !read_report(left)) return false;
    }
    return true;
}

TestDisplay::TestDisplay() {
    dpy_ = XOpenDisplay(nullptr);
    if (!dpy_) throw std::runtime_error("no display");
}

TestDisplay::~TestDisplay() { XCloseDisplay(dpy_); }

// A pid of 0 or an empty type leaves that property out. Properties are set before mapping, so the
// window manager finds them when it first handles the window, and XSync makes them visible to
// other clients before the return.
Window TestDisplay::create_window(const std::string& cls, long pid, const std::string& type, bool map) {
    Window w = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 50, 50, 300, 200, 0, 0, 0xffffff);
    XClassHint hint;
    // XClassHint wants mutable char pointers, so they point into this local copy, which has to
    // live until XSetClassHint returns.
    std::string name = cls;
    hint.res_name = name.data();
    hint.res_class = name.data();
    XSetClassHint(dpy_, w, &hint);
    XWMHints wm{};
    wm.flags = InputHint;
    wm.input = True;
    XSetWMHints(dpy_, w, &wm);
    if (pid) {
        // Xlib takes format 32 data as an array of long, even where long has 64 bits. That is why
        // the address of a long is passed here, and why the atom below is widened to long.
        XChangeProperty(dpy_, w, XInternAtom(dpy_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&pid), 1);
    }
    if (!type.empty()) {
        long t = static_cast<long>(XInternAtom(dpy_, type.c_str(), False));
        XChangeProperty(dpy_, w, XInternAtom(dpy_, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&t), 1);
    }
    if (map) XMapWindow(dpy_, w);
    XSync(dpy_, False);
    return w;
}

void TestDisplay::destroy_window(Window w) {
    XDestroyWindow(dpy_, w);
    XSync(dpy_, False);
}

// This only asks the window manager, which may act later or not at all, so follow it with
// wait_active. XSync merely ensures that the server has received the message.
void TestDisplay::activate(Window w) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(dpy_, "_NET_ACTIVE_WINDOW", False);
    ev.xclient.format = 32;
    // Source indication 2 stands for a pager or direct user action, which window managers tend to
    // honour more readily than an application's own request.
    ev.xclient.data.l[0] = 2;
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy_, DefaultRootWindow(dpy_), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XSync(dpy_, False);
}

void TestDisplay::iconify(Window w) {
    XIconifyWindow(dpy_, w, DefaultScreen(dpy_));
    XSync(dpy_, False);
}

// Returns None when the root window has no such property. XGetWindowProperty reports Success in
// that case too, so the item count has to be checked as well.
Window TestDisplay::active_window() {
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    Window out = None;
    if (XGetWindowProperty(dpy_, DefaultRootWindow(dpy_), XInternAtom(dpy_, "_NET_ACTIVE_WINDOW", False), 0, 1, False,
                           XA_WINDOW, &type, &format, &n, &after, &data) == Success &&
        data && n == 1) {
        // Format 32 items come back as unsigned long, whatever its size.
        out = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data) XFree(data);
    return out;
}

bool TestDisplay::wait_active(Window w, double seconds) {
    return wait_until([&] { return active_window() == w; }, seconds);
}

// Goes through the keycode and presses no modifier, so XK_A and XK_a tap the same key. The server
// delivers it like real input, to whatever has the focus.
void TestDisplay::tap_key(unsigned long keysym) {
    const KeyCode kc = XKeysymToKeycode(dpy_, keysym);
    XTestFakeKeyEvent(dpy_, kc, True, CurrentTime);
    XTestFakeKeyEvent(dpy_, kc, False, CurrentTime);
    XSync(dpy_, False);
}

// Nothing here releases a pressed key by itself; the caller has to pair each press with a call
// where down is false.
void TestDisplay::key_down(unsigned long keysym, bool down) {
    XTestFakeKeyEvent(dpy_, XKeysymToKeycode(dpy_, keysym), down ? True : False, CurrentTime);
    XSync(dpy_, False);
}

bool TestDisplay::key_is_down(unsigned long keysym) {
    char keys[32] = {};
    XQueryKeymap(dpy_, keys);
    const KeyCode kc = XKeysymToKeycode(dpy_, keysym);
    // The map has one bit per keycode: keycode 50 is byte 6, bit 2, so the mask is 4.
    return keys[kc / 8] & (1 << (kc % 8));
}

// Ownership is settled with XSync before the thread starts, so the selection is ready when the
// constructor returns. From then on loop() uses dpy_ until the thread is joined.
TestOwner::TestOwner(const std::map<std::string, std::string>& targets, bool silent, bool primary)
    : targets_(targets), silent_(silent) {
    dpy_ = XOpenDisplay(nullptr);
    window_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, 0);
    selection_ = primary ? XA_PRIMARY : XInternAtom(dpy_, "CLIPBOARD", False);
    XSetSelectionOwner(dpy_, selection_, window_, CurrentTime);
    XSync(dpy_, False);
    thread_ = std::thread([this] { loop(); });
}

TestOwner::~TestOwner() {
    stop_ = true;
    // release() may have joined the thread already. The join has to precede XCloseDisplay, since
    // loop() uses the connection.
    if (thread_.joinable()) thread_.join();
    XCloseDisplay(dpy_);
}

// Hands the new data to loop() instead of touching dpy_ from this thread, then waits until the
// loop has claimed the selection again. It needs a running loop, so it has no use after release().
void TestOwner::copy_again(const std::map<std::string, std::string>& targets) {
    // Read before the handover; otherwise the loop could count the copy first and the wait would
    // never see a rise.
    const int before = copies_.load();
    {
        std::lock_guard<std::mutex> guard(mutex_);
        next_targets_ = targets;
    }
    wait_until([&] { return copies_.load() > before; });
}

// The hook runs on the loop thread with mutex_ held, so it must not call on_request or copy_again,
// which would deadlock. Returning false leaves the request without an answer.
void TestOwner::on_request(std::function<bool(const std::string&)> hook) {
    std::lock_guard<std::mutex> guard(mutex_);
    on_request_ = std::move(hook);
}

// Gives up the selection but keeps the window. The thread is joined first so that this thread may
// use dpy_. Call it once, because joining a second time throws.
void TestOwner::release() {
    stop_ = true;
    thread_.join();
    XSetSelectionOwner(dpy_, selection_, None, CurrentTime);
    XSync(dpy_, False);
}

// selection_owner opens its own connection, so this can run while loop() is using dpy_.
bool TestOwner::owns() { return selection_owner(selection_ == XA_PRIMARY) == window_; }

void TestOwner::loop() {
    const Atom targets_atom = XInternAtom(dpy_, "TARGETS", False);
    while (!stop_) {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (next_targets_) {
                targets_ = std::move(*next_targets_);
                next_targets_.reset();
                // The same window claims the selection again with the new data, so a changed
                // clipboard does not show up as a changed owner window.
                XSetSelectionOwner(dpy_, selection_, window_, CurrentTime);
                XSync(dpy_, False);
                // Counted after XSync, so copy_again returns only once the server has processed
                // the claim.
                ++copies_;
            }
        }
        // The short wait bounds how long stop_ and next_targets_ go unnoticed while no events
        // arrive.
        if (!x_wait(dpy_, Clock::now() + std::chrono::milliseconds(10))) continue;
        while (XPending(dpy_) > 0) {
            XEvent ev;
            XNextEvent(dpy_, &ev);
            // A silent owner keeps the selection but drops each request, leaving the requestor to
            // its own timeout.
            if (ev.type != SelectionRequest || silent_) continue;
            std::lock_guard<std::mutex> guard(mutex_);
            const auto& req = ev.xselectionrequest;
            XEvent reply{};
            reply.xselection.type = SelectionNotify;
            reply.xselection.requestor = req.requestor;
            reply.xselection.selection = req.selection;
            reply.xselection.target = req.target;
            reply.xselection.time = req.time;
            // None tells the requestor that the conversion was refused; it stays so for a target
            // that is not in targets_.
            reply.xselection.property = None;
            if (req.target == targets_atom) {
                std::vector<long> atoms{static_cast<long>(targets_atom)};
                for (const auto& [name, data] : targets_)
                    atoms.push_back(static_cast<long>(XInternAtom(dpy_, name.c_str(), False)));
                XChangeProperty(dpy_, req.requestor, req.property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
                reply.xselection.property = req.property;
            } else {
                char* name = XGetAtomName(dpy_, req.target);
                const std::string target = name ? name : "";
                if (name) XFree(name);
                // Skipping the reply differs from a refusal: the requestor gets no SelectionNotify
                // at all.
                if (on_request_ && !on_request_(target)) continue;  // never answered
                auto it = targets_.find(target);
                if (it != targets_.end()) {
                    // The data goes out as one property, without INCR, so it has to fit into a
                    // single X request.
                    XChangeProperty(dpy_, req.requestor, req.property, req.target, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(it->second.data()),
                                    static_cast<int>(it->second.size()));
                    reply.xselection.property = req.property;
                    ++data_served_;
                }
            }
            // Sent after the property is written, because the requestor reads it as soon as this
            // event arrives.
            XSendEvent(dpy_, req.requestor, False, NoEventMask, &reply);
            XFlush(dpy_);
        }
    }
}

TestClipboardManager::TestClipboardManager() {
    dpy_ = XOpenDisplay(nullptr);
    window_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(dpy_, XInternAtom(dpy_, "CLIPBOARD_MANAGER", False), window_, CurrentTime);
    XSync(dpy_, False);
    thread_ = std::thread([this] { loop(); });
}

TestClipboardManager::~TestClipboardManager() {
    stop_ = true;
    thread_.join();
    XCloseDisplay(dpy_);
}

// Plays two roles. A SAVE_TARGETS request makes it copy the current owner's data and take over the
// clipboard; requests on CLIPBOARD are then served from data_.
void TestClipboardManager::loop() {
    const Atom save_targets = XInternAtom(dpy_, "SAVE_TARGETS", False);
    const Atom targets_atom = XInternAtom(dpy_, "TARGETS", False);
    const Atom clipboard = XInternAtom(dpy_, "CLIPBOARD", False);
    while (!stop_) {
        if (!x_wait(dpy_, Clock::now() + std::chrono::milliseconds(50))) continue;
        while (XPending(dpy_) > 0) {
            XEvent ev;
            XNextEvent(dpy_, &ev);
            if (ev.type != SelectionRequest) continue;
            const auto req = ev.xselectionrequest;
            XEvent reply{};
            reply.xselection.type = SelectionNotify;
            reply.xselection.requestor = req.requestor;
            reply.xselection.selection = req.selection;
            reply.xselection.target = req.target;
            reply.xselection.time = req.time;
            reply.xselection.property = None;
            if (req.selection == clipboard) {
                // Serving what it saved.
                if (req.target == targets_atom) {
                    std::vector<long> atoms{static_cast<long>(targets_atom)};
                    for (const auto& [name, data] : data_)
                        atoms.push_back(static_cast<long>(XInternAtom(dpy_, name.c_str(), False)));
                    XChangeProperty(dpy_, req.requestor, req.property, XA_ATOM, 32, PropModeReplace,
                                    reinterpret_cast<unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
                    reply.xselection.property = req.property;
                } else {
                    char* name = XGetAtomName(dpy_, req.target);
                    auto it = data_.find(name ? name : "");
                    if (name) XFree(name);
                    if (it != data_.end()) {
                        XChangeProperty(dpy_, req.requestor, req.property, req.target, 8, PropModeReplace,
                                        reinterpret_cast<const unsigned char*>(it->second.data()),
                                        static_cast<int>(it->second.size()));
                        reply.xselection.property = req.property;
                    }
                }
            } else if (req.target == save_targets) {
                // This blocks the loop while the clipboard owner answers over a separate
                // connection, so that owner must keep serving requests while it waits for the
                // SAVE_TARGETS reply.
                auto list = fetch_selection("TARGETS");
                if (list) {
                    // fetch_selection returns format 32 items as raw longs, so with 8-byte longs
                    // three atoms arrive as 24 bytes. A trailing fragment is ignored.
                    for (std::size_t k = 0; k + sizeof(long) <= list->size(); k += sizeof(long)) {
                        long atom = 0;
                        // Copied because the bytes of a string are not guaranteed to be aligned
                        // for a long.
                        std::memcpy(&atom, list->data() + k, sizeof(long));
                        char* name = XGetAtomName(dpy_, static_cast<Atom>(atom));
                        const std::string n = name ? name : "";
                        if (name) XFree(name);
                        // TARGETS is rebuilt from data_ when served, and TIMESTAMP describes the
                        // old owner's claim.
                        if (n == "TARGETS" || n == "TIMESTAMP") continue;
                        if (auto data = fetch_selection(n)) data_[n] = *data;
                    }
                    // Claimed only after everything is fetched. Earlier, the fetches would be sent
                    // to this window, whose thread is busy here, and would time out.
                    XSetSelectionOwner(dpy_, clipboard, window_, CurrentTime);
                    saved_ = true;
                    // A request may carry no property, but None in the reply would mean failure,
                    // so the target atom stands in for it.
                    reply.xselection.property = req.property == None ? save_targets : req.property;
                }
            }
            XSendEvent(dpy_, req.requestor, False, NoEventMask, &reply);
            XFlush(dpy_);
        }
    }
}

XclipOwner::XclipOwner(const std::string& target, const std::string& data) : data_(data) {
    const char* dir = std::getenv("OV_SESSION_DIR");
    // The process id and clock ticks keep file names apart between processes and between owners in
    // one test.
    file_ = std::string(dir ? dir : "/tmp") + "/xclip-" + std::to_string(getpid()) + "-" +
            std::to_string(Clock::now().time_since_epoch().count());
    {
        FILE* f = std::fopen(file_.c_str(), "wb");
        if (!f) throw std::runtime_error("cannot write " + file_);
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
    }
    // Read before xclip starts, so that the wait below can tell the new owner from the previous
    // one.
    const Window before = selection_owner();
    // With -quiet xclip stays in the foreground, so process_ is the selection owner itself and
    // killing it ends the ownership.
    process_.emplace(
        std::vector<std::string>{"/usr/bin/xclip", "-quiet", "-selection", "clipboard", "-t", target, "-i", file_});
    if (!wait_until(
            [&] {
                const Window now = selection_owner();
                return now != None && now != before;
            },
            30)) {
        throw std::runtime_error("xclip did not take the clipboard");
    }
}

XclipOwner::~XclipOwner() {
    // Ending the process first also drops the selection, since the server clears it when the
    // owner's connection closes.
    process_.reset();
    std::remove(file_.c_str());
}

// A short-lived connection per call avoids sharing a Display with the owner threads.
Window selection_owner(bool primary) {
    Display* dpy = XOpenDisplay(nullptr);
    const Window w = XGetSelectionOwner(dpy, primary ? XA_PRIMARY : XInternAtom(dpy, "CLIPBOARD", False));
    XCloseDisplay(dpy);
    return w;
}

// Requests one target and collects the answer, whole or in INCR pieces. A refusal or timeout gives
// nothing, even if some pieces had arrived; an empty value gives an empty string. Format 32 data
// comes back as raw longs.
std::optional<std::string> fetch_selection(const std::string& target, bool primary, double seconds) {
    Display* dpy = XOpenDisplay(nullptr);
    const Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
    // Selected before the conversion is requested, or the notices for INCR pieces could be missed.
    XSelectInput(dpy, w, PropertyChangeMask);
    const Atom sel = primary ? XA_PRIMARY : XInternAtom(dpy, "CLIPBOARD", False);
    const Atom prop = XInternAtom(dpy, "_TEST_FETCH", False);
    const Atom incr = XInternAtom(dpy, "INCR", False);
    const Atom tgt = XInternAtom(dpy, target.c_str(), False);
    XConvertSelection(dpy, sel, tgt, prop, w, CurrentTime);
    XFlush(dpy);
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(seconds * time_scale()));
    std::optional<std::string> out;
    auto read_prop = [&](Atom* type) {
        std::string data;
        long offset = 0;
        for (;;) {
            Atom t;
            int format;
            unsigned long n, after;
            unsigned char* d = nullptr;
            // A round reads up to 1 << 20 units of 4 bytes, which is 4 MB. The delete flag takes
            // effect only when nothing remains, and during INCR that deletion asks the owner for
            // the next piece.
            XGetWindowProperty(dpy, w, prop, offset, 1 << 20, True, AnyPropertyType, &t, &format, &n, &after, &d);
            if (d) {
                const std::size_t per = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
                data.append(reinterpret_cast<char*>(d), n * per);
                XFree(d);
            }
            *type = t;
            if (after == 0) break;
            // Offsets count 32-bit units: 4194304 items of format 8 advance it by 1048576.
            offset += static_cast<long>(n * static_cast<unsigned long>(format) / 32);
        }
        return data;
    };
    bool notified = false, in_incr = false;
    std::string whole;
    while (x_wait(dpy, deadline)) {
        XEvent ev;
        // x_wait can return true without an event, and XNextEvent would then block past the
        // deadline.
        if (XPending(dpy) == 0) continue;
        XNextEvent(dpy, &ev);
        if (!notified && ev.type == SelectionNotify) {
            notified = true;
            if (ev.xselection.property == None) break;
            Atom type = None;
            // If the answer is INCR, this read also deletes the property and thereby starts the
            // transfer.
            std::string data = read_prop(&type);
            if (type != incr) {
                out = data;
                break;
            }
            // Property notices before this point belong to the first answer and are ignored.
            // Later, the PropertyNewValue check skips the notices caused by our own deletions.
            in_incr = true;
        } else if (in_incr && ev.type == PropertyNotify && ev.xproperty.atom == prop &&
                   ev.xproperty.state == PropertyNewValue) {
            Atom type = None;
            std::string piece = read_prop(&type);
            // An empty piece marks the end of an INCR transfer.
            if (piece.empty()) {
                out = whole;
                break;
            }
            whole += piece;
        }
    }
    XDestroyWindow(dpy, w);
    XCloseDisplay(dpy);
    return out;
}

// Starts an INCR transfer and then destroys the requesting window, leaving the owner in the middle
// of it. Returns false if the request was refused, timed out or was answered without INCR.
bool abandon_incr_fetch(const std::string& target) {
    Display* dpy = XOpenDisplay(nullptr);
    const Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(dpy, w, PropertyChangeMask);
    const Atom prop = XInternAtom(dpy, "_TEST_FETCH", False);
    const Atom incr = XInternAtom(dpy, "INCR", False);
    XConvertSelection(dpy, XInternAtom(dpy, "CLIPBOARD", False), XInternAtom(dpy, target.c_str(), False), prop, w,
                      CurrentTime);
    XFlush(dpy);
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(5 * time_scale()));
    bool started = false;
    while (!started && x_wait(dpy, deadline)) {
        if (XPending(dpy) == 0) continue;
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (ev.type != SelectionNotify || ev.xselection.property == None) continue;
        Atom type;
        int format;
        unsigned long n, after;
        unsigned char* d = nullptr;
        // One 32-bit unit covers the whole INCR property, so the read deletes it. A longer direct
        // answer is not deleted, and the type check then yields false.
        XGetWindowProperty(dpy, w, prop, 0, 1, True, AnyPropertyType, &type, &format, &n, &after, &d);
        if (d) XFree(d);
        started = type == incr;  // deleting the INCR property asked for the first piece
        break;
    }
    XSync(dpy, False);
    XDestroyWindow(dpy, w);
    XCloseDisplay(dpy);
    return started;
}

std::vector<LargeClipboard> large_clipboards() {
    // Numbered text lines, or bytes that start like a PNG file.
    const auto numbered_lines = [](std::size_t bytes) {
        std::string out;
        // The extra room takes the last line, which may run past the limit before resize cuts it
        // to the exact size.
        out.reserve(bytes + 64);
        for (std::size_t n = 0; out.size() < bytes; ++n)
            out += "line " + std::to_string(n) + " of the user's clipboard\n";
        out.resize(bytes);
        return out;
    };
    const auto image_bytes = [](std::size_t bytes) {
        std::string out("\x89PNG\r\n\x1a\n", 8);
        // The fixed seed gives the same bytes in each run, so contents can be compared.
        std::uint32_t x = 12345;
        while (out.size() < bytes) {
            x = x * 1103515245u + 12345u;
            // Takes the top byte, since the low bits of such a generator repeat in short cycles.
            // The unsigned multiplication wraps by definition.
            out.push_back(static_cast<char>(x >> 24));
        }
        return out;
    };
    return {
        {"1.5 MB of text", "UTF8_STRING", numbered_lines(1536 * 1024)},
        {"20 MB of text", "UTF8_STRING", numbered_lines(20u << 20)},
        {"a 3 MB image", "image/png", image_bytes(3u << 20)},
    };
}

}  // namespace ov::test
