#pragma once
// A real store, a command table with the page commands, and a recorder of the events they send:
// each event notes whether the database lock was held by the sending thread at that moment.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "commands/dispatcher.h"
#include "common/events.h"
#include "state/app_state.h"
#include "state/store.h"
#include "common/temp_dir.h"

namespace ov::test {

struct SentEvent {
    std::string name;
    bool lock_held = false;
    bool operator==(const SentEvent&) const = default;
};

class PageCommands : public ::testing::Test {
protected:
    void SetUp() override {
        auto store = state::open_app_store(state::StoreOptions{dir_ / "Orvanta"});
        ASSERT_TRUE(std::holds_alternative<state::AppStore>(store)) << std::get<std::string>(store);
        state_ = state::make_app_state(std::move(std::get<state::AppStore>(store)), dir_ / "helpers");
        states_.manage(state_);
        set_event_sink([this](std::optional<std::string>, std::string event, std::string) {
            const bool held = state_->db.mutex().held_by_this_thread();
            std::lock_guard lock(events_mutex_);
            events_.push_back({event, held});
        });
    }
    void TearDown() override { set_event_sink({}); }

    // Runs one call through the table and returns its one reply.
    commands::Reply call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
        commands::Reply out;
        int replies = 0;
        std::mutex m;
        std::condition_variable cv;
        commands::Call c;
        c.name = name;
        c.body = std::move(args);
        c.window_label = "main";
        c.states = &states_;
        c.respond = [&](commands::Reply r) {
            std::lock_guard lock(m);
            out = std::move(r);
            ++replies;
            cv.notify_all();
        };
        EXPECT_TRUE(table_.dispatch(std::move(c))) << name;
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return replies > 0; });
        EXPECT_EQ(replies, 1);
        return out;
    }

    std::vector<SentEvent> take_events() {
        std::lock_guard lock(events_mutex_);
        return std::exchange(events_, {});
    }
    // The names of the events sent since the last take, each checked to be sent without the lock.
    std::vector<std::string> event_names() {
        std::vector<std::string> names;
        for (const auto& e : take_events()) {
            EXPECT_FALSE(e.lock_held) << e.name << " was sent while the database lock was held";
            names.push_back(e.name);
        }
        return names;
    }

    void exec(const std::string& sql) { state_->db.lock()->exec(sql); }

    TempDir dir_;
    std::shared_ptr<state::AppState> state_;
    commands::StateRegistry states_;
    commands::CommandTable table_;
    std::mutex events_mutex_;
    std::vector<SentEvent> events_;
};

// The error text of a failed reply ("" for a success).
inline std::string error_of(const commands::Reply& r) { return r.ok ? std::string() : r.error; }

}  // namespace ov::test
