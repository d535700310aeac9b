// The pages after their shared web process dies: the main and pill pages load again by themselves
// and answer bridge calls, in a new web process, until the process keeps dying.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "app_config.h"
#include "commands/dispatcher.h"
#include "common/temp_dir.h"
#include "platform/webview/web_shell.h"
#include "shell/app_windows.h"
#include "shell/bridge.h"
#include "shell/facilities.h"
#include "shell/page_assets.h"
#include "shell/page_driver.h"

using namespace ov;
using nlohmann::json;
using platform::webview::WebShell;
using platform::webview::WebWindow;
using namespace std::chrono_literals;

namespace {

using ov::test::in_page;
using ov::test::page_ready;
using ov::test::spin_until;
using ov::test::web_process_ids;

// One page call through the real bridge: {"ok": ...} or {"err": ...} as the page receives it.
json page_call(WebWindow& w, const std::string& cmd, const json& args = json::object()) {
    std::string msg = json{{"cmd", cmd}, {"args", args}}.dump();
    auto r =
        in_page(w, "return JSON.parse(await window.webkit.messageHandlers.ov.postMessage(" + json(msg).dump() + "));");
    return r ? *r : json("timeout");
}

class WebProcessCrash : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        ASSERT_TRUE(WebShell::get().init_display(&error)) << error;
        WebShell::get().set_up_web_context("orvanta", shell::embedded_pages());
        table_ = new commands::CommandTable();
        table_->add("echo", commands::Mode::sync, [](const commands::Invocation& inv) {
            return commands::Reply::success(json{{"from", inv.window_label}});
        });
        bridge_ = new shell::Bridge(*table_,
                                    [](std::string_view l, std::string_view op) { return config::window_may(l, op); });
        shell::add_shell_facilities(*bridge_);
        WebShell::get().set_message_handler(
            [](WebWindow& from, std::string message, std::function<void(std::string)> reply) {
                bridge_->handle(from.label(), message, std::move(reply), nullptr, nullptr);
            });
        shell::install_page_event_sink();
        for (auto spec : {shell::main_window_spec(), shell::pill_window_spec()}) {
            ASSERT_TRUE(WebShell::get().create_window(spec, &error)) << error;
        }
        for (const char* label : kLabels) {
            ASSERT_TRUE(spin_until([&] { return page_ready(*WebShell::get().find(label)); })) << label;
        }
    }

    static void TearDownTestSuite() {
        for (const char* label : kLabels) WebShell::get().destroy_window(label);
        spin_until([] { return web_process_ids().empty(); }, 10s);
    }

    static constexpr const char* kLabels[] = {"main", "pill"};
    static inline commands::CommandTable* table_ = nullptr;
    static inline shell::Bridge* bridge_ = nullptr;
};

// Kills the given web processes at once, as a crash would end them.
void kill_web_processes(const std::set<pid_t>& pids) {
    for (pid_t pid : pids) ASSERT_EQ(kill(pid, SIGKILL), 0);
}

// Fault pinned: once the shared web process died, every page stayed blank until the program
// restarted. A page whose process keeps dying is not reloaded for good: after three reloads within
// a minute it is left blank, and the shell says so.
TEST_F(WebProcessCrash, PagesReloadAfterTheWebProcessIsKilledUntilItKeepsDying) {
    test::TempDir dir;
    const std::string log_path = (dir.path() / "stderr.log").string();
    const int saved_stderr = dup(2);
    const int log_fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(log_fd, 0);
    ASSERT_EQ(dup2(log_fd, 2), 2);
    close(log_fd);
    const auto log_text = [&] {
        std::ifstream f(log_path);
        return std::string(std::istreambuf_iterator<char>(f), {});
    };
    struct RestoreStderr {
        int fd;
        ~RestoreStderr() {
            dup2(fd, 2);
            close(fd);
        }
    } restore{saved_stderr};

    for (int round = 0; round < 3; ++round) {
        const std::set<pid_t> old = web_process_ids();
        ASSERT_FALSE(old.empty()) << "round " << round;
        kill_web_processes(old);
        // A new web process starts for the reloaded pages.
        ASSERT_TRUE(spin_until([&] {
            for (pid_t pid : web_process_ids()) {
                if (!old.count(pid)) return true;
            }
            return false;
        })) << "round "
            << round << ": no web process started again";
        for (const char* label : kLabels) {
            WebWindow& w = *WebShell::get().find(label);
            ASSERT_TRUE(spin_until([&] { return page_ready(w); })) << label << " never loaded again";
            EXPECT_EQ(page_call(w, "echo"), json({{"ok", {{"from", label}}}})) << label;
        }
    }
    EXPECT_NE(log_text().find("shell: web process ended (crashed), reloading pages: "), std::string::npos)
        << log_text();

    kill_web_processes(web_process_ids());
    for (const char* label : kLabels) {
        const std::string line =
            std::string("web process of the ") + label + " page ended (crashed) 4 times within 60 s, page left blank";
        EXPECT_TRUE(spin_until([&] { return log_text().find(line) != std::string::npos; })) << log_text();
    }
    // The killed processes may still be on their way out when the shell has logged.
    EXPECT_TRUE(spin_until([] { return web_process_ids().empty(); }))
        << "the pages were reloaded a fourth time within a minute";
}

}  // namespace
