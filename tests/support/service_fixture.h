// An application state in a temporary folder and a local data service, for the background
// services' tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "common/temp_dir.h"
#include "common/time_scale.h"
#include "state/app_state.h"
#include "state/settings.h"
#include "state/store.h"
#include "support/https_service.h"

namespace ov::test {

class ServiceFixture : public ::testing::Test {
protected:
    void SetUp() override {
        auto store = state::open_app_store(state::StoreOptions{dir_ / "Orvanta"});
        // The result holds either the store or an error text. The text is read only if the check
        // fails, and a fatal failure in SetUp keeps the test body from running.
        ASSERT_TRUE(std::holds_alternative<state::AppStore>(store)) << std::get<std::string>(store);
        state_ = state::make_app_state(std::move(std::get<state::AppStore>(store)), dir_ / "helpers");
    }
    // This helper and the three below take the database lock for their own call only, so call them
    // after a test's own lock scope has ended.
    void put(const char* key, const json& value) {
        auto db = state_->db.lock();
        state::put_setting(*db, key, value);
    }
    json setting(const char* key) {
        auto db = state_->db.lock();
        return state::get_setting(*db, key);
    }
    // Gives the first column of the first row, or -1 without a row, so a missing row differs from
    // a stored 0.
    std::int64_t count(const std::string& sql) {
        auto db = state_->db.lock();
        auto st = db->prepare(sql);
        return st.step() ? st.column_int64(0) : -1;
    }
    void exec(const std::string& sql) {
        auto db = state_->db.lock();
        db->exec(sql);
    }

    // Members are destroyed in reverse order, so the folder outlives the fixture's hold on the
    // state stored in it.
    TempDir dir_;
    HttpsService service_;
    std::shared_ptr<state::AppState> state_;
};

}  // namespace ov::test
