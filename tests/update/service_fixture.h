// An UpdateService wired to a local HTTPS feed, a home with 0.1.0 installed, a clock and settings
// the test sets, and a restart that starts the new program for real (stand-ins answer on the
// home's instance socket) but records the exit.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "common/time_scale.h"
#include "update/feed_server.h"
#include "update/install_home.h"
#include "update/signing.h"
#include "update/update_service.h"

namespace ov::test {

// Supplies an UpdateService with everything it asks for and keeps what it does. The callbacks read
// now, auto_update, hidden and override_url at each call, so a test can change them between calls,
// and they write the log, events and restart steps back here. They hold this, so the fixture must
// stay where it is and outlive the services made from deps(). Publishing puts a signed package and
// a feed on the server that the options point to, for the next check to find.
struct ServiceFixture {
    FeedServer server;
    InstallHome home;
    SigningKey key = SigningKey::make();
    std::chrono::nanoseconds now{std::chrono::hours(1000)};
    bool auto_update = true;
    bool hidden = true;
    std::optional<std::string> override_url;
    std::mutex mutex;
    std::vector<std::string> log;
    std::vector<nlohmann::json> stored_start_hidden;
    std::vector<std::string> restart_steps;
    std::atomic<int> events{0};
    std::optional<int> exit_code;
    std::chrono::milliseconds start_bound{30000};  // times the time scale

    update::UpdateDeps deps() {
        update::UpdateDeps d;
        d.options.endpoints = {server.url("/updates/latest.json")};
        d.options.pubkey = key.config_pubkey();
        d.options.current_version = "0.1.0";
        d.options.layout = home.layout();
        d.options.ca_file = FeedServer::ca_file();
        d.override_url = [this] { return override_url; };
        d.now = [this] { return now; };
        d.notify = [this] { ++events; };
        d.auto_update = [this] { return auto_update; };
        d.store_start_hidden = [this](const nlohmann::json& v) { stored_start_hidden.push_back(v); };
        d.main_window_hidden = [this] { return hidden; };
        // Fixed and separate from now, so moving the clock does not change the expected checkedAt.
        d.timestamp = [] { return std::string("2026-12-19T05:00:00.000Z"); };
        d.log = [this](std::string_view line) {
            std::lock_guard lock(mutex);
            log.emplace_back(line);
        };
        d.restart.stop_children = [this] { restart_steps.push_back("stop children"); };
        d.restart.release_instance = [this] { restart_steps.push_back("release instance"); };
        d.restart.instance_socket = home.instance_socket();
        // Read when deps() is called, so a test has to change start_bound before that. A scale of
        // 1.5 would make 30000 ms into 45000 ms.
        d.restart.start_bound = std::chrono::duration_cast<std::chrono::milliseconds>(start_bound * time_scale());
        // Returns to the caller instead of ending the process, so the test can go on to check the
        // result. exit_code stays empty until this runs.
        d.restart.exit = [this](int code) {
            restart_steps.push_back("exit");
            exit_code = code;
        };
        return d;
    }

    // Publishes `version` in the feed with a package of these entries, signed by our key.
    void publish(const std::string& version, const std::vector<Entry>& entries) {
        const auto file = home.path() / ("published-" + version + ".tar.gz");
        write_package(file, entries);
        publish_bytes(version, read_file(file));
    }
    void publish_bytes(const std::string& version, const std::string& data) {
        server.put("/pkg/" + version + ".tar.gz", data);
        // Size and signature are taken from the exact bytes served. The signed trusted comment
        // repeats the feed's version, so a test that needs the two to differ has to put up its own
        // feed.
        nlohmann::json feed = {{"version", version},
                               {"url", server.url("/pkg/" + version + ".tar.gz")},
                               {"size", data.size()},
                               {"signature", key.sign(data, "timestamp:1\tversion:" + version)}};
        server.put("/updates/latest.json", feed.dump());
    }
    bool logged(const std::string& line) {
        std::lock_guard lock(mutex);
        // Matches whole lines only, so a test has to give the complete text.
        for (auto& l : log)
            if (l == line) return true;
        return false;
    }
    std::string log_text() {
        std::lock_guard lock(mutex);
        std::string out;
        for (auto& l : log) out += l + "\n";
        return out;
    }
};

}  // namespace ov::test
