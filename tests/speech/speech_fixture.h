// Shared pieces of the speech and model tests: a private folder tree with an AppState over it,
// fake workers installed in its helpers folder, and recorders for events and log lines.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/time_scale.h"
#include "applog/log.h"
#include "common/events.h"
#include "common/temp_dir.h"
#include "state/app_state.h"
#include "state/migrations.h"

namespace ov::test {

namespace fs = std::filesystem;

inline std::shared_ptr<state::AppState> make_state(const fs::path& root) {
    fs::create_directories(root / "data");
    fs::create_directories(root / "helpers");
    return std::make_shared<state::AppState>(state::open_app_database(root / "data" / "orvanta.db"), root / "data",
                                             root / "models", root / "helpers", root / "logs" / "whisper.log");
}

#ifdef OV_FAKE_WORKER
// Installs the fake worker under `name` in `helpers` with the given script. The link and the
// script are put in place by rename: a worker that a detached preload starts meanwhile sees the
// old script or the new one, never a missing link or a script still empty (which would leave it
// waiting, without a ready line, until the start deadline).
inline void install_fake(const fs::path& helpers, const std::string& name, const std::string& script) {
    std::error_code ec;
    fs::remove(helpers / (name + ".requests"), ec);
    const fs::path link_tmp = helpers / (name + ".link-tmp");
    fs::remove(link_tmp, ec);
    fs::create_symlink(OV_FAKE_WORKER, link_tmp);
    fs::rename(link_tmp, helpers / name);
    const fs::path script_tmp = helpers / (name + ".script-tmp");
    std::ofstream(script_tmp) << script;
    fs::rename(script_tmp, helpers / (name + ".script"));
}
#endif

inline std::vector<nlohmann::json> requests_of(const fs::path& helpers, const std::string& name) {
    std::vector<nlohmann::json> out;
    std::ifstream in(helpers / (name + ".requests"));
    std::string line;
    while (std::getline(in, line)) out.push_back(nlohmann::json::parse(line));
    return out;
}

struct RecordedEvent {
    std::string name;
    std::string payload;
};

// Records every event emitted while it lives.
class EventRecorder {
public:
    EventRecorder() {
        set_event_sink([this](std::optional<std::string>, std::string event, std::string payload) {
            std::lock_guard lock(mutex_);
            events_.push_back({std::move(event), std::move(payload)});
        });
    }
    ~EventRecorder() { set_event_sink({}); }
    std::vector<RecordedEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : events()) out.push_back(e.name);
        return out;
    }
    int count(const std::string& name) const {
        int n = 0;
        for (const auto& e : events()) n += e.name == name;
        return n;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<RecordedEvent> events_;
};

// The program log of this test process, from the moment the capture was made.
class LogCapture {
public:
    LogCapture() {
        static const fs::path dir = [] {
            fs::path d = fs::temp_directory_path() / ("ov-test-log-" + std::to_string(::getpid()));
            fs::create_directories(d);
            applog::init_app_log(d);
            static fs::path to_remove;  // outlives the exit handler that uses it
            to_remove = d;
            std::atexit([] {
                std::error_code ec;
                fs::remove_all(to_remove, ec);
            });
            return d;
        }();
        dir_ = dir;
        start_ = all().size();
    }
    std::string text() const { return all().substr(std::min(start_, all().size())); }
    int count(const std::string& needle) const {
        std::string t = text();
        int n = 0;
        for (auto p = t.find(needle); p != std::string::npos; p = t.find(needle, p + 1)) ++n;
        return n;
    }

private:
    std::string all() const {
        std::string s;
        for (const auto& e : fs::directory_iterator(dir_)) {
            std::ifstream in(e.path());
            std::stringstream ss;
            ss << in.rdbuf();
            s += ss.str();
        }
        return s;
    }
    fs::path dir_;
    std::size_t start_ = 0;
};

// Polls `cond` until it holds or the deadline passes.
template <class F>
bool eventually(F cond, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    auto until = std::chrono::steady_clock::now() + ov::test::scaled(limit);
    while (std::chrono::steady_clock::now() < until) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return cond();
}

}  // namespace ov::test
