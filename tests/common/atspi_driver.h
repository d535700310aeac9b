// The accessibility-tree driver for desktop tests (tests/common/atspi_driver.py, one process for
// the test's run): finds widgets and page elements of a running program by role, name or text,
// waits for them, presses them and reads them, as a person using a screen reader would. The
// session must run the accessibility bus (ctest runs such tests with OV_DESKTOP_A11Y=1).
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "common/child_process.h"
#include "common/time_scale.h"

namespace ov::test {

class AtspiDriver {
public:
    using json = nlohmann::json;

    // Starts the driver; its error output goes to `log`. Test thread only.
    explicit AtspiDriver(const std::filesystem::path& log) {
        const std::string script = std::string(std::getenv("OV_SOURCE_DIR")) + "/tests/common/atspi_driver.py";
        proc_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/bin/python3", "-u", "-W", "ignore", script}, ChildProcess::Env{}, log, true);
        auto first = proc_->line(std::chrono::milliseconds(20000));
        ready_ = first && json::parse(*first, nullptr, false).value("ready", false);
    }

    bool ready() const { return ready_; }

    // One request; `timeout_ms` of the request is the time allowed (scaled here). Returns the
    // answer: {"ok": true, role, name, text, value, states, extents, actions} or {"ok": false,
    // "error", "tree"}; an answer that never comes is {"ok": false, "error": "no answer"}.
    json request(json req) {
        const auto allowed = std::chrono::milliseconds(req.value("timeout_ms", 5000));
        req["timeout_ms"] = ov::test::scaled(allowed).count();
        proc_->say(req.dump());
        // The driver answers by its own deadline; this one only catches a driver that hangs.
        auto line = proc_->line(allowed + std::chrono::milliseconds(30000));
        if (!line) return {{"ok", false}, {"error", "no answer"}};
        json answer = json::parse(*line, nullptr, false);
        if (answer.is_discarded()) return {{"ok", false}, {"error", "bad answer: " + *line}};
        return answer;
    }

    json find(const json& match, int timeout_ms = 5000) { return op("find", match, timeout_ms); }
    json gone(const json& match, int timeout_ms = 5000) { return op("gone", match, timeout_ms); }
    json press(const json& match, int timeout_ms = 5000) { return op("press", match, timeout_ms); }
    json focus(const json& match, int timeout_ms = 5000) { return op("focus", match, timeout_ms); }
    json select(const json& match, const std::string& option, int timeout_ms = 5000) {
        json r = {{"op", "select"}, {"match", match}, {"option", option}, {"timeout_ms", timeout_ms}};
        return request(r);
    }
    // The name of the option a list or combo box stands on ("" when none or not found).
    std::string selected(const json& match, int timeout_ms = 5000) {
        json r = request({{"op", "selected"}, {"match", match}, {"timeout_ms", timeout_ms}});
        return r.value("selected", json()).is_string() ? r["selected"].get<std::string>() : std::string();
    }
    std::string dump(int pid) {
        json r = request({{"op", "dump"}, {"pid", pid}});
        return r.value("tree", r.value("error", std::string()));
    }

    // A failed answer as text for a test's message: its error and the program's tree.
    static std::string why(const json& answer) {
        return answer.value("error", std::string()) + "\n" + answer.value("tree", std::string());
    }

private:
    json op(const char* name, const json& match, int timeout_ms) {
        return request({{"op", name}, {"match", match}, {"timeout_ms", timeout_ms}});
    }

    std::unique_ptr<ChildProcess> proc_;
    bool ready_ = false;
};

}  // namespace ov::test
