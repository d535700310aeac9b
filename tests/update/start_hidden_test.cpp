// The hidden start an update asks for is honoured once, and only by the version it was left for,
// so a failed restart into the old version (or any later start) shows the window again.
#include <gtest/gtest.h>

#include "state/db.h"
#include "state/migrations.h"
#include "state/settings.h"
#include "update/start_hidden.h"

namespace ov::update {
namespace {

TEST(StartHiddenOnce, OnlyTheTargetVersionStartsHiddenAndOnlyOnce) {
    struct Case {
        const char* what;
        nlohmann::json stored;
        std::string running;
        bool hidden;
    };
    const std::vector<Case> cases = {
        {"left for this version", start_hidden_request("0.2.0", true), "0.2.0", true},
        {"left for another version (the restart failed)", start_hidden_request("0.2.0", true), "0.1.0", false},
        {"the window was open", start_hidden_request("0.2.0", false), "0.2.0", false},
        {"a bare true without a version", true, "0.2.0", false},
        {"nothing stored", nullptr, "0.2.0", false},
    };
    for (const auto& c : cases) {
        auto db = state::Database::open_memory();
        for (const auto& b : state::migration_batches()) db.exec(b);
        if (!c.stored.is_null()) state::put_setting(db, "start_hidden_once", c.stored);
        EXPECT_EQ(take_start_hidden_once(db, c.running), c.hidden) << c.what;
        EXPECT_FALSE(take_start_hidden_once(db, c.running)) << c.what << ": once only";
        if (!c.stored.is_null()) EXPECT_EQ(state::get_setting(db, "start_hidden_once"), false) << c.what;
    }
}

}  // namespace
}  // namespace ov::update
