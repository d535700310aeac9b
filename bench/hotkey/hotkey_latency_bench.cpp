// Latency of the keyboard-hook host: the time from a "physical" key-down (sent on the X server's
// own keyboard) to the host's event line on its standard output, for a grabbed (swallowed) F9,
// beside the same key-down seen by a plain XInput2 raw-event listener with no grab, measured in
// the same run. Prints median and 99th percentile of each and their ratios.
// Usage: hotkey_latency_bench HOST_PROGRAM [PRESSES]   (needs an X display with "Xvfb keyboard")

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "hotkey/host_process_client.h"
#include "hotkey/host_protocol.h"
#include "hotkey/physical_keys.h"
#include "../common/report.h"

namespace {

using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Stats {
    double median_us = 0, p99_us = 0;
};

Stats stats(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return {};
    auto at = [&](double q) {
        return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
    };
    return {at(0.5), at(0.99)};
}

// The reference: a listener thread with its own connection, raw key events on the root window.
std::vector<double> measure_plain_listener(Display* dpy, ov::test::PhysicalKeyboard& kb, unsigned keycode,
                                           int presses) {
    Display* listen = XOpenDisplay(nullptr);
    int opcode = 0, ev = 0, err = 0;
    XQueryExtension(listen, "XInputExtension", &opcode, &ev, &err);
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XIEventMask mask{XIAllDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(listen, DefaultRootWindow(listen), &mask, 1);
    XSync(listen, False);

    int signal_pipe[2];
    if (pipe(signal_pipe) != 0) std::abort();
    std::atomic<bool> stop{false};
    std::thread listener([&] {
        while (!stop) {
            XEvent e;
            XNextEvent(listen, &e);
            if (e.type == GenericEvent && e.xcookie.extension == opcode && XGetEventData(listen, &e.xcookie)) {
                const auto* raw = static_cast<const XIRawEvent*>(e.xcookie.data);
                if (raw->deviceid == raw->sourceid && static_cast<unsigned>(raw->detail) == keycode) {
                    const char c = 1;
                    if (write(signal_pipe[1], &c, 1) != 1) std::abort();
                }
                XFreeEventData(listen, &e.xcookie);
            }
        }
    });

    std::vector<double> out;
    for (int i = 0; i < presses; ++i) {
        const auto t0 = clock_type::now();
        kb.down(keycode);
        pollfd p{signal_pipe[0], POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0) {
            std::fprintf(stderr, "the listener missed a key\n");
            std::exit(1);
        }
        char c;
        if (read(signal_pipe[0], &c, 1) != 1) std::abort();
        out.push_back(std::chrono::duration<double, std::micro>(clock_type::now() - t0).count());
        kb.up(keycode);
    }
    stop = true;
    kb.tap(keycode);  // wakes the listener so it can see `stop`
    listener.join();
    XCloseDisplay(listen);
    (void)dpy;
    return out;
}

std::vector<double> measure_host(ov::test::PhysicalKeyboard& kb, unsigned keycode, const std::string& program,
                                 int presses) {
    ov::test::HostProcess host(program, "/dev/null");
    const ov::hotkey::Hotkey f9{{}, 120, "F9"};
    host.send(ov::hotkey::serialize_to_host(ov::hotkey::BindingMsg{ov::hotkey::HotkeyAction::paste_last, f9}));
    // Until the host has its binding, presses go by unanswered.
    const ov::hotkey::FromHost pressed{
        ov::hotkey::EventMsg{ov::hotkey::host_event::Pressed{ov::hotkey::HotkeyAction::paste_last}}};
    auto is_pressed = [&](const std::optional<std::string>& line) {
        std::string error;
        auto msg = line ? ov::hotkey::parse_from_host(*line, error) : std::nullopt;
        return msg && *msg == pressed;
    };
    const auto ready_deadline = clock_type::now() + 10s;
    for (;;) {
        kb.tap(keycode);
        if (is_pressed(host.read_line(300ms))) break;
        if (clock_type::now() > ready_deadline) {
            std::fprintf(stderr, "the host never answered\n");
            std::exit(1);
        }
    }
    while (host.read_line(50ms)) {
    }

    std::vector<double> out;
    for (int i = 0; i < presses; ++i) {
        const auto t0 = clock_type::now();
        kb.down(keycode);
        for (;;) {
            auto line = host.read_line(2s);
            if (!line) {
                std::fprintf(stderr, "the host missed a key\n");
                std::exit(1);
            }
            if (is_pressed(line)) break;
        }
        out.push_back(std::chrono::duration<double, std::micro>(clock_type::now() - t0).count());
        kb.up(keycode);
    }
    host.close_input();
    host.wait_exit(2s);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s HOST_PROGRAM [PRESSES]\n", argv[0]);
        return 2;
    }
    XInitThreads();  // the reference listener runs on a thread of its own
    const int presses = argc > 2 ? std::max(10, std::atoi(argv[2])) : 1000;
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    Stats plain, host;
    {
        ov::test::PhysicalKeyboard kb(dpy);
        const unsigned f9 = kb.keycode(XK_F9);
        plain = stats(measure_plain_listener(dpy, kb, f9, presses));
        host = stats(measure_host(kb, f9, argv[1], presses));
    }
    std::printf("key-down to event, %d presses\n", presses);
    std::printf("  plain XI2 listener (no grab):   median %8.1f us   p99 %8.1f us\n", plain.median_us, plain.p99_us);
    std::printf("  hotkey host (grab, event line): median %8.1f us   p99 %8.1f us\n", host.median_us, host.p99_us);
    std::printf("  ratio host / plain:             median %8.2f      p99 %8.2f\n", host.median_us / plain.median_us,
                host.p99_us / plain.p99_us);
    ov::bench::report("hotkey key-down to event, median", host.median_us, plain.median_us, "us");
    ov::bench::report("hotkey key-down to event, p99", host.p99_us, plain.p99_us, "us");
    XCloseDisplay(dpy);
    return 0;
}
