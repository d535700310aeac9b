// The About tab in the real web view over the real command bridge: the program's version, and an
// update found, downloaded and verified from a local HTTPS feed through update_check, shown as
// update-changed arrives, then installed by "Restart and update" with the restart's steps taken.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app_config.h"
#include "commands/app_cmds.h"
#include "commands/dispatcher.h"
#include "commands/settings.h"
#include "commands/update_cmds.h"
#include "common/events.h"
#include "common/time_scale.h"
#include "platform/webview/web_shell.h"
#include "shell/app_windows.h"
#include "shell/bridge.h"
#include "shell/facilities.h"
#include "shell/page_assets.h"
#include "state/app_state.h"
#include "state/settings.h"
#include "state/store.h"
#include "update/service_fixture.h"
#include "shell/page_driver.h"

using namespace ov;
using nlohmann::json;
using platform::webview::WebShell;
using namespace std::chrono_literals;

namespace {

using ov::test::in_page;
using ov::test::spin_until;

using ov::test::web_processes;

bool page_until(platform::webview::WebWindow& w, const std::string& expression) {
    return spin_until([&] {
        auto r = in_page(w, "return !!(" + expression + ");");
        return r && *r == json(true);
    });
}

// The program's identity as the shell gives it to commands.
class ConfigApp final : public commands::AppHandle {
public:
    std::string app_name() const override { return std::string(config::identity().product_name); }
    std::string app_version() const override { return std::string(config::identity().version); }
    void finish_setup(std::optional<bool>, std::optional<bool>) override {}
};

const char* const kUpdateText = "document.querySelector('[data-testid=update-control] span')?.textContent";

TEST(AboutTabDesktop, VersionAndAnUpdateFromCheckToRestart) {
    test::ServiceFixture f;
    f.publish("0.2.0", test::good_entries("0.2.0"));
    test::TempDir dir;
    auto store = state::open_app_store(state::StoreOptions{dir.path() / "Orvanta"});
    ASSERT_TRUE(std::holds_alternative<state::AppStore>(store)) << std::get<std::string>(store);
    auto app_state = state::make_app_state(std::move(std::get<state::AppStore>(store)), dir.path() / "helpers");
    {
        auto db = app_state->db.lock();
        state::put_setting(*db, "setup_done", true);
    }
    // Kept for the rest of the process: the web view may still deliver calls after the test body.
    auto& states = *new commands::StateRegistry();
    states.manage(app_state);
    static ConfigApp app;

    auto deps = f.deps();
    deps.notify = [] { emit_event("update-changed", "null"); };
    deps.auto_update = [app_state] { return state::load_settings(*app_state).auto_update; };
    auto& service = *new update::UpdateService(deps);

    std::string error;
    ASSERT_TRUE(platform::webview::WebShell::get().init_display(&error)) << error;
    platform::webview::WebShell::get().set_up_web_context("orvanta", shell::embedded_pages());
    auto& table = *new commands::CommandTable();
    commands::register_app_commands(table);
    commands::register_settings_commands(table);
    commands::register_update_commands(table, [s = &service] { return s; });
    auto& bridge =
        *new shell::Bridge(table, [](std::string_view l, std::string_view op) { return config::window_may(l, op); });
    shell::add_shell_facilities(bridge);
    platform::webview::WebShell::get().set_message_handler([&bridge, &states](platform::webview::WebWindow& from,
                                                                              std::string message,
                                                                              std::function<void(std::string)> reply) {
        bridge.handle(from.label(), message, std::move(reply), &app, &states);
    });
    shell::install_page_event_sink();
    ASSERT_TRUE(platform::webview::WebShell::get().create_window(shell::main_window_spec(), &error)) << error;
    auto& win = *platform::webview::WebShell::get().find("main");
    ASSERT_TRUE(spin_until([&] { return win.is_visible(); })) << "the main page never showed its window";

    ASSERT_TRUE(spin_until([&] {
        emit_event("navigate", json("settings:about").dump());
        return in_page(win, "return !!document.querySelector('[data-testid=about-tab]');") == json(true);
    }))
        << in_page(
               win,
               "return [document.querySelector('[data-page]')?.dataset.page, document.body.innerText.slice(0, 300)];")
               .value_or(json())
               .dump();
    const std::string version = "Version " + std::string(config::identity().version);
    EXPECT_TRUE(page_until(
        win, "document.querySelector('[data-testid=about-tab]').textContent.includes(" + json(version).dump() + ")"));
    EXPECT_TRUE(page_until(win, std::string(kUpdateText) + " === ''")) << "idle: no text";

    // "Check for updates": with automatic updates on the check downloads and verifies at once.
    in_page(win, "[...document.querySelectorAll('[data-testid=update-control] button')][0].click();");
    EXPECT_TRUE(page_until(win, std::string(kUpdateText) + " === 'Version 0.2.0 installs when Orvanta is idle.'"))
        << f.log_text();
    EXPECT_EQ(service.snapshot().state, update::UpdateState::ready);

    // "Restart and update": installed, current switched, and the restart's steps taken in order.
    in_page(win, "[...document.querySelectorAll('[data-testid=update-control] button')][0].click();");
    EXPECT_TRUE(spin_until([&] { return f.exit_code.has_value(); })) << f.log_text();
    EXPECT_EQ(f.restart_steps, (std::vector<std::string>{"stop children", "release instance", "exit"}));
    EXPECT_EQ(f.home.current(), "0.2.0");
    EXPECT_EQ(f.stored_start_hidden.at(0), (json{{"hidden", true}, {"version", "0.2.0"}}));

    platform::webview::WebShell::get().destroy_window("main");
    // WebKit's web processes end a little after their view: wait for them.
    spin_until([] { return web_processes() == 0; }, 10s);
}

}  // namespace
