#include "hotkey/host_process.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>

#include "applog/log.h"
#include "common/fatal.h"
#include "common/thread_name.h"
#include "hotkey/event_channel.h"
#include "hotkey/host_handler.h"
#include "hotkey/line_reader.h"
#include "hotkey/shared_hotkey_state.h"
#include "hotkey/strict_json.h"
#include "platform/keyboard/keyboard_hook.h"

namespace ov::hotkey {
namespace {

namespace kb = platform::keyboard;

// Process-wide and never destroyed: the reader and writer threads use them until the process
// ends, also while main returns and the exit handlers run.
SharedHotkeyState& g_state = *new SharedHotkeyState;
hotkey::EventChannel& g_events = *new hotkey::EventChannel;
std::atomic<kb::KeyboardHook*> g_hook{nullptr};

[[noreturn]] void end_process() {
    std::fflush(stderr);
    _exit(0);
}

bool write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Writer thread: every queued message as one line, flushed at once (the fd is unbuffered).
void write_host_events() {
    std::vector<FromHost> batch;
    std::string text;
    text.reserve(128);
    for (;;) {
        g_events.receive_all(batch);
        text.clear();
        for (const auto& msg : batch) append_line(msg, text);
        if (!write_all(STDOUT_FILENO, text)) end_process();
    }
}

// Reader thread: applies every good line; the end of input (or bytes that are not UTF-8) ends
// the host.
void read_host_commands() {
    hotkey::LineReader reader(STDIN_FILENO);
    std::string line;
    std::string error;
    while (reader.next(line)) {
        if (!hotkey::is_valid_utf8(line)) break;
        auto msg = parse_to_host(line, error);
        if (!msg) {
            applog::log_line("hotkey host: bad message: " + error);
            continue;
        }
        g_state.remember(*msg);
        if (auto* hook = g_hook.load()) hook->wake();
    }
    end_process();
}

std::thread start_thread(void (*body)()) {
    try {
        return spawn_thread(body);
    } catch (const std::system_error& e) {
        fatal_error(std::string("failed to spawn thread: ") + e.what());
    }
}

}  // namespace

int run_hotkey_host() {
    // Above-normal priority when allowed; an ordinary user usually may not, which is fine.
    setpriority(PRIO_PROCESS, 0, -5);
    signal(SIGPIPE, SIG_IGN);

    start_thread(write_host_events).detach();
    start_thread(read_host_commands).detach();

    auto opened =
        kb::open_keyboard_hook([](std::string_view text) { applog::log_line("hotkey host: " + std::string(text)); });
    if (!opened) {
        applog::log_line("hotkey host: cannot install the keyboard hook: " + opened.error().detail);
        return 0;
    }
    std::unique_ptr<kb::KeyboardHook> hook = std::move(opened).value();
    hotkey::HostHandler handler(*hook, g_state, [](FromHost msg) { g_events.send(std::move(msg)); });
    g_hook.store(hook.get());
    handler.sync_grabs();
    hook->run(handler);
    // The reader thread may still wake the hook until the process is gone: keep it.
    (void)hook.release();
    return 0;
}

}  // namespace ov::hotkey
