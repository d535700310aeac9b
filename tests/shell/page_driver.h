#pragma once
// Driving a page in a real WebKitGTK window from a test on the main thread: run the main loop
// until something holds, and run a script in the page for its JSON result.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/time_scale.h"
#include "platform/webview/web_shell.h"

namespace ov::test {

// Runs the main loop until `done` holds or the time allowed (scaled) passes. The default allows for
// a page to load and draw on a starved machine.
inline bool spin_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(60000)) {
    const auto deadline = std::chrono::steady_clock::now() + scaled(limit);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Runs an async function body in the page and returns its result as JSON (awaiting promises);
// {"__error": text} when the script threw, none when it did not finish in time.
inline std::optional<nlohmann::json> in_page(platform::webview::WebWindow& w, const std::string& body) {
    struct State {
        bool done = false;
        std::optional<nlohmann::json> result;
    } st;
    webkit_web_view_call_async_javascript_function(
        w.web_view(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer data) {
            auto* s = static_cast<State*>(data);
            GError* err = nullptr;
            JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
            if (v) {
                gchar* text = jsc_value_is_undefined(v) ? nullptr : jsc_value_to_json(v, 0);
                s->result = text ? nlohmann::json::parse(text, nullptr, false) : nlohmann::json(nullptr);
                g_free(text);
                g_object_unref(v);
            } else {
                s->result = nlohmann::json{{"__error", err ? err->message : "?"}};
                if (err) g_error_free(err);
            }
            s->done = true;
        },
        &st);
    if (!spin_until([&] { return st.done; })) return std::nullopt;
    return st.result;
}

// Whether the window shows one of the program's pages, loaded, with its bridge running (not just
// the shell's document-start script that keeps early events for it).
inline bool page_ready(platform::webview::WebWindow& w) {
    auto r = in_page(w,
                     "return location.protocol === 'orvanta:' && document.readyState === 'complete' && "
                     "typeof window.__ovEvent === 'function' && !('__ovEarlyEvents' in window);");
    return r && *r == nlohmann::json(true);
}

// The process ids of this test program's WebKit helper processes that still run (not yet reaped
// ones excluded): its web processes, and with `with_gpu` its GPU processes too.
inline std::set<pid_t> web_process_ids(bool with_gpu = false) {
    std::set<pid_t> out;
    for (auto& e : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(e.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        auto close = line.rfind(')');
        if (close == std::string::npos || close + 4 > line.size()) continue;
        std::istringstream rest(line.substr(close + 2));
        char st = 0;
        pid_t ppid = 0;
        rest >> st >> ppid;
        if (ppid != getpid() || st == 'Z') continue;
        std::ifstream comm(e.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name.rfind("WebKitWebProces", 0) == 0 || (with_gpu && name.rfind("WebKitGPUProces", 0) == 0)) {
            out.insert(std::stoi(e.path().filename().string()));
        }
    }
    return out;
}

// How many of WebKit's helper processes of this test program still run (web and GPU).
inline int web_processes() { return static_cast<int>(web_process_ids(true).size()); }

}  // namespace ov::test
