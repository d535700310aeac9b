// The tray code on the real StatusNotifierItem backend, in this process, seen by a tray host on
// the desktop session's bus: the state texts and the icon animation while a dictation runs, and
// the start and paste items reaching the dictation. The host's calls run on a thread of their
// own while this thread runs the main loop, as the program's main thread does.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <future>
#include <set>
#include <mutex>

#include "common/temp_dir.h"
#include "platform/tray/tray.h"
#include "platform/tray/tray_backends.h"
#include "state/app_state.h"
#include "state/store.h"
#include "tray/menu_model.h"
#include "tray/sni_host.h"
#include "tray/tray_menu.h"
#include "tray/tray_record.h"
#include "tray/tray_state.h"

using namespace std::chrono_literals;
using namespace ov;
using namespace ov::tray;
using ov::test::BusClient;
using ov::test::MenuNode;
using ov::test::scaled;

namespace {

constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

// Runs `fn` on a helper thread while the main loop turns; returns its result.
template <class F>
auto on_host(F fn) -> decltype(fn()) {
    auto fut = std::async(std::launch::async, std::move(fn));
    while (fut.wait_for(0ms) != std::future_status::ready) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(2ms);
    }
    return fut.get();
}

// Lets the main loop run until `pred` (evaluated on the host thread) holds.
bool host_until(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    return on_host([&] { return ov::test::wait_for(pred, limit); });
}

// One tray per process, as in the program: the item's bus name and paths are the process's.
class TrayBackend : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        gtk_init(nullptr, nullptr);
        dir = new ov::test::TempDir;
        auto store = state::open_app_store(state::StoreOptions{dir->path() / "Orvanta"});
        ASSERT_TRUE(std::holds_alternative<state::AppStore>(store));
        app = state::make_app_state(std::move(std::get<state::AppStore>(store)), dir->path() / "helpers");
        ASSERT_FALSE(build_tray(app, TrayActions{}, platform::tray::open_tray));
    }

    void SetUp() override {
        const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        ASSERT_TRUE(address) << "no session bus";
        host = std::make_unique<BusClient>(address);
        ASSERT_TRUE(host->ok());
        set_dictation_sink([this](TrayRequest r) {
            std::lock_guard lock(m);
            requests.push_back(r);
        });
        name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
        ASSERT_TRUE(host_until(
            [&] {
                for (const auto& i : host->registered_items())
                    if (i == name) return true;
                return false;
            },
            scaled(20s)));
    }
    void TearDown() override {
        set_tray_state(TrayActivity::idle);
        set_dictation_sink({});
    }

    std::optional<MenuNode> menu() {
        return on_host([&] { return host->layout(name, kMenuPath); });
    }
    bool menu_until(const std::function<bool(const MenuNode&)>& pred) {
        return host_until(
            [&] {
                auto m = host->layout(name, kMenuPath);
                return m && pred(*m);
            },
            scaled(10s));
    }
    // The 32-pixel picture the host would show.
    std::vector<std::uint8_t> icon32() {
        return on_host([&] {
            std::vector<std::uint8_t> out;
            GVariant* v = host->get_property(name, kItemPath, kItemInterface, "IconPixmap");
            if (!v) return out;
            for (gsize i = 0; i < g_variant_n_children(v); ++i) {
                gint w = 0, h = 0;
                GVariant* bytes = nullptr;
                g_variant_get_child(v, i, "(ii@ay)", &w, &h, &bytes);
                if (w == 32) {
                    gsize n = 0;
                    auto* p = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &n, 1));
                    out.assign(p, p + n);
                }
                g_variant_unref(bytes);
            }
            g_variant_unref(v);
            return out;
        });
    }
    void click(const std::string& label) {
        auto m = menu();
        ASSERT_TRUE(m);
        const MenuNode* n = m->find(label);
        ASSERT_TRUE(n) << label;
        const int id = n->id;
        ASSERT_TRUE(on_host([&] { return host->click(name, kMenuPath, id); }));
    }
    std::vector<TrayRequest> taken() {
        std::lock_guard lock(m);
        return requests;
    }

    static inline ov::test::TempDir* dir = nullptr;  // lives as long as the tray
    static inline std::shared_ptr<state::AppState> app;
    std::unique_ptr<BusClient> host;
    std::string name;
    std::mutex m;
    std::vector<TrayRequest> requests;
};

}  // namespace

TEST_F(TrayBackend, WhileRecordingTheTextsChangeAndTheIconAnimatesAndIdleStopsIt) {
    const auto still = icon32();
    ASSERT_EQ(still.size(), 32u * 32 * 4);

    // Reported from the dictation's thread, as the dictation does.
    std::thread([] { set_tray_state(TrayActivity::recording); }).join();
    EXPECT_TRUE(menu_until([](const MenuNode& n) {
        const MenuNode* start = n.find("Stop dictation");
        return n.find("Orvanta: Listening") && start && start->enabled();
    }));
    std::set<std::vector<std::uint8_t>> seen;
    EXPECT_TRUE(host_until(
        [&] {
            GVariant* v = host->get_property(name, kItemPath, kItemInterface, "IconPixmap");
            if (!v) return false;
            GVariant* last = g_variant_get_child_value(v, g_variant_n_children(v) - 1);
            GVariant* bytes = g_variant_get_child_value(last, 2);
            gsize n = 0;
            auto* p = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &n, 1));
            // The still icon stays until the first step.
            std::vector<std::uint8_t> pixels(p, p + n);
            if (pixels != still) seen.insert(std::move(pixels));
            g_variant_unref(bytes);
            g_variant_unref(last);
            g_variant_unref(v);
            return seen.size() >= 4;
        },
        scaled(10s)))
        << "the icon did not move through its frames";

    std::thread([] { set_tray_state(TrayActivity::transcribing); }).join();
    EXPECT_TRUE(menu_until([](const MenuNode& n) {
        const MenuNode* start = n.find("Start dictation");
        return n.find("Orvanta: Transcribing") && start && !start->enabled();
    }));

    std::thread([] { set_tray_state(TrayActivity::idle); }).join();
    EXPECT_TRUE(menu_until([](const MenuNode& n) {
        const MenuNode* start = n.find("Start dictation");
        return n.find("Orvanta: Ready") && start && start->enabled();
    }));
    EXPECT_TRUE(host_until([&] { return icon32() == still; }, scaled(5s)));
    // Idle means still: a while later it is the same picture.
    on_host([] {
        std::this_thread::sleep_for(300ms);
        return 0;
    });
    EXPECT_EQ(icon32(), still);
}

TEST_F(TrayBackend, TheStartAndPasteItemsReachTheDictationButNotWhileGreyed) {
    click("Start dictation");
    click("Paste last transcript");
    EXPECT_TRUE(host_until([&] { return taken().size() == 2; }, scaled(10s)));
    EXPECT_EQ(taken(), (std::vector<TrayRequest>{TrayRequest::toggle, TrayRequest::paste_last}));

    set_tray_state(TrayActivity::transcribing);
    ASSERT_TRUE(menu_until([](const MenuNode& n) { return n.find("Orvanta: Transcribing") != nullptr; }));
    click("Start dictation");  // greyed while transcribing
    click("Orvanta: Transcribing");
    click("Paste last transcript");
    EXPECT_TRUE(host_until([&] { return taken().size() == 3; }, scaled(10s)));
    EXPECT_EQ(taken().back(), TrayRequest::paste_last);
    EXPECT_EQ(taken().size(), 3u);
    set_tray_state(TrayActivity::idle);
}

TEST(TrayShortcut, KeyTextBecomesTheMenuProtocolsKeyNames) {
    using ov::platform::tray::shortcut_keys;
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"Ctrl+Win", {"Control", "Super"}},
        {"Ctrl+Alt+F5", {"Control", "Alt", "F5"}},
        {"Right Shift", {"Shift"}},
        {"Ctrl++", {"Control", "+"}},
        {"", {}},
    };
    for (const auto& [text, keys] : cases) EXPECT_EQ(shortcut_keys(text), keys) << text;
}
