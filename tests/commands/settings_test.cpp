// Changing one setting: each key's test as a table, what is stored beside it, the events, and the
// history pruning behind history_days.
#include <gtest/gtest.h>

#include <mutex>

#include "commands/settings.h"
#include "dictation/channel.h"
#include "common/events.h"
#include "state/app_state.h"
#include "state/settings.h"
#include "state/sign_in_start.h"
#include "state/store.h"

using namespace ov;
using namespace ov::commands;
using nlohmann::json;

namespace {

// Opens a fresh store in its own temporary directory for each test and records the events that
// set_setting sends, noting those sent while the sending thread holds the database lock.
class SetSetting : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/ov-set-XXXXXX";
        dir_ = mkdtemp(tmpl);
        auto store = state::open_app_store(state::StoreOptions{dir_ / "Orvanta"});
        // The result is either the open store or an error text, and the text is printed when
        // opening failed.
        ASSERT_TRUE(std::holds_alternative<state::AppStore>(store)) << std::get<std::string>(store);
        state_ = state::make_app_state(std::move(std::get<state::AppStore>(store)), dir_ / "helpers");
        set_event_sink([this](std::optional<std::string>, std::string event, std::string) {
            // Asked on the sending thread, inside the sink, because a later check could no longer
            // tell whether the lock was held at the moment of sending.
            const bool held = state_->db.mutex().held_by_this_thread();
            std::lock_guard lock(m_);
            if (held) sent_under_lock_.push_back(event);
            events_.push_back(event);
        });
    }
    void TearDown() override {
        // The sink uses this fixture and state_, so it has to be removed before either goes away.
        set_event_sink({});
        // Releases this reference to the store before its directory is deleted.
        state_.reset();
        std::filesystem::remove_all(dir_);
    }
    // Null can mean a stored null or no row at all, so a null result alone does not tell the two
    // apart.
    json stored(const char* key) {
        auto db = state_->db.lock();
        return state::get_setting(*db, key);
    }
    // Returns a copy and leaves the list as it is; a test that wants just the events of its next
    // step calls clear_events() first.
    std::vector<std::string> events() {
        std::lock_guard lock(m_);
        return events_;
    }
    // Leaves sent_under_lock_ alone, so that list covers the whole test.
    void clear_events() {
        std::lock_guard lock(m_);
        events_.clear();
    }

    std::filesystem::path dir_;
    std::shared_ptr<state::AppState> state_;
    std::mutex m_;
    std::vector<std::string> events_;
    std::vector<std::string> sent_under_lock_;  // events sent while the database lock was held
};

}  // namespace

TEST_F(SetSetting, EachKeyAcceptsOnlyItsValues) {
    const json k_hotkey = {{"mods", json::array({"ctrl", "shift"})}, {"key", 116u}, {"keyName", "F5"}};
    struct Case {
        const char* key;
        json value;
        bool ok;
    };
    const Case cases[] = {
        {"max_minutes", 15, true},
        {"max_minutes", 15.0, false},
        {"max_minutes", "15", false},
        {"max_minutes", 20, false},
        {"max_minutes", -5, false},
        {"history_days", 0, true},
        {"history_days", 365, true},
        {"history_days", 2, false},
        {"cleanup_timeout", 30, true},
        {"cleanup_timeout", 4, false},
        {"hotkey", nullptr, false},
        {"hotkey", k_hotkey, true},
        {"paste_hotkey", nullptr, true},
        {"language_hotkey",
         {{"mods", json::array({"win", "ctrl"})}, {"key", nullptr}, {"keyName", nullptr}},
         false},  // = hotkey
        {"hotkey_mode", "hold", true},
        {"hotkey_mode", "Hold", false},
        {"sounds", false, true},
        {"sounds", 0, false},
        {"cleanup_url", "http://", true},
        {"cleanup_url", "https://", true},
        {"cleanup_url", "HTTP://host", false},
        {"cleanup_url", "http://a b", false},
        {"cleanup_url",
         "http://a\xC2\xA0"
         "b",
         false},                                                    // no-break space
        {"cleanup_url", "http://" + std::string(292, 'a'), true},   // 299 bytes
        {"cleanup_url", "http://" + std::string(293, 'a'), false},  // 300 bytes
        {"cleanup_compat_url", "ftp://x", false},
        {"languages", json::array(), true},
        {"languages", json::array({"en", "de", "fr"}), true},
        {"languages", json::array({"en", "de", "fr", "es", "it", "pt", "nl", "pl", "sv"}), false},  // nine
        {"languages", json::array({"en", "en"}), false},
        {"languages", json::array({"auto"}), false},
        {"languages", json::array({1}), false},
        {"language", "auto", true},
        {"language", "jw", true},
        {"language", "xx", false},
        {"language_now", "jw", true},  // the menu is now language "jw" then languages en, de, fr
        {"language_now", "fr", true},
        {"language_now", "es", false},
        {"theme", "dark", true},
        {"theme", "blue", false},
        {"cleanup_provider", "openai_compatible", true},
        {"cleanup_provider", "ollama", false},
        {"country", nullptr, true},
        {"country", "DE", true},
        {"country", "de", false},
        {"country", "DEU", false},
        {"mic", nullptr, true},
        {"mic", "", false},
        {"mic", std::string(299, 'm'), true},
        {"mic", std::string(300, 'm'), false},
        {"cleanup_model", std::string(200, 'x'), false},
        {"style", "clean", true},
        {"style", "Clean", false},
        {"style", "no-such-style", false},
        {"model", "small", false},  // not downloaded
        {"model", "large", false},
        {"setup_done", true, false},
        {"install_id", "x", false},
        {"start_hidden_once", true, false},
        {"hotkeyMode", "toggle", false},  // the camelCase form is not a key
    };
    for (const auto& c : cases) {
        clear_events();
        // Taken before the call, so a refusal can be compared with what earlier rows left behind
        // and not with an empty store.
        json before = stored(c.key);
        auto err = set_setting(nullptr, state_, c.key, c.value);
        if (c.ok) {
            EXPECT_FALSE(err) << c.key << " " << c.value.dump() << ": " << err.value_or("");
            EXPECT_EQ(stored(c.key), c.value) << c.key << ": stored exactly as received";
            // Looks at the first event alone, because a key may send more after it, as
            // history_days does when it deletes rows.
            EXPECT_EQ(events().front(), "settings-changed");
        } else {
            // An unknown key, a key that may not be set this way and a bad value all get the same
            // code.
            EXPECT_EQ(err, std::optional<std::string>("bad_setting")) << c.key << " " << c.value.dump();
            EXPECT_EQ(stored(c.key), before) << c.key << ": a refused value changes nothing";
            EXPECT_TRUE(events().empty()) << c.key << ": and sends no event";
        }
    }
}

TEST_F(SetSetting, SomeKeysClearADependentSetting) {
    // A model has to be stored first, or the null found after the change of provider would prove
    // nothing.
    ASSERT_FALSE(set_setting(nullptr, state_, "cleanup_model", "llama3"));
    ASSERT_FALSE(set_setting(nullptr, state_, "cleanup_provider", "openai"));
    EXPECT_EQ(stored("cleanup_model"), json(nullptr));
    // Loading the settings must show no model either, not just the stored value.
    EXPECT_FALSE(state::load_settings(*state_).cleanup_model);

    // language_now accepts only languages on the menu, so "de" is put on the list before it is
    // chosen.
    ASSERT_FALSE(set_setting(nullptr, state_, "languages", json::array({"de"})));
    ASSERT_FALSE(set_setting(nullptr, state_, "language_now", "de"));
    ASSERT_FALSE(set_setting(nullptr, state_, "language", "fr"));
    // With its own value cleared, language_now falls back to language, so it reads "fr" and no
    // longer "de".
    EXPECT_EQ(state::load_settings(*state_).language_now, "fr") << "language clears language_now";
}

TEST_F(SetSetting, StartAtLoginIsAppliedNotStored) {
    // Takes the place of the system's start at login: it records each request and returns whatever
    // answer the test has set.
    struct FakeSignIn : state::SignInStart {
        std::vector<bool> calls;
        // Empty means success; a text is the error that set() returns.
        std::optional<std::string> answer;
        bool enabled() override { return !calls.empty() && calls.back(); }
        std::optional<std::string> set(bool on) override {
            calls.push_back(on);
            return answer;
        }
    };
    auto fake = std::make_shared<FakeSignIn>();
    // The installed object is shared by the whole process, so the test takes it out again at its
    // end.
    state::install_sign_in_start(fake);
    auto err = set_setting(nullptr, state_, "start_with_windows", true);
    EXPECT_FALSE(err) << err.value_or("");
    EXPECT_EQ(fake->calls, std::vector<bool>{true});
    EXPECT_EQ(stored("start_with_windows"), json(nullptr)) << "no row";
    EXPECT_EQ(events(), std::vector<std::string>{"settings-changed"});

    clear_events();
    fake->answer = "startup_failed: no autostart folder";
    // The error text reaches the caller unchanged, without being turned into bad_setting.
    EXPECT_EQ(set_setting(nullptr, state_, "start_with_windows", false), fake->answer);
    EXPECT_TRUE(events().empty()) << "a failed change sends no event";
    state::install_sign_in_start(nullptr);
}

TEST_F(SetSetting, HistoryDaysPrunesOlderTranscripts) {
    {
        // The inner block ends the lock before set_setting works on the same store.
        auto db = state_->db.lock();
        // One date far in the past and one far in the future, so the result does not depend on the
        // day the test runs.
        for (auto [id, at] :
             {std::pair{"old", "2001-01-01T00:00:00.000Z"}, std::pair{"new", "2999-01-01T00:00:00.000Z"}}) {
            auto st = db->prepare(
                "INSERT INTO transcripts (id, created_at, raw_text, final_text, language, model, compute, duration_ms, "
                "insert_result) VALUES (?1, ?2, 'r', 'f', 'en', 'base', 'cpu', 1, 'inserted')");
            st.bind(1, id).bind(2, at);
            st.run();
        }
    }
    ASSERT_FALSE(set_setting(nullptr, state_, "history_days", 0));
    // Takes the lock anew at each call and gives it back on return, so it is not held while a
    // setting is changed.
    auto count = [&] {
        auto db = state_->db.lock();
        auto st = db->prepare("SELECT count(*) FROM transcripts");
        st.step();
        return st.column_int64(0);
    };
    EXPECT_EQ(count(), 2) << "0 keeps everything";
    clear_events();
    // Registered before the change that deletes a row, so that the message to the dictation side
    // lands in a channel the test can read.
    auto channel = std::make_shared<dictation::DictationChannel>();
    dictation::set_registered_dictation(std::make_shared<dictation::Dictation>(dictation::Dictation{channel}));
    ASSERT_FALSE(set_setting(nullptr, state_, "history_days", 7));
    EXPECT_EQ(count(), 1);
    // The order is part of the check: the setting is announced first, then the deletion that
    // followed from it.
    EXPECT_EQ(events(), (std::vector<std::string>{"settings-changed", "history-changed"}));
    // Fault pinned: the event and the message to the dictation thread went out under the lock.
    EXPECT_EQ(sent_under_lock_, std::vector<std::string>{}) << "sent holding the database lock";
    dictation::ToDictation message;
    // A timeout of zero does not wait, so the message must already be in the channel when
    // set_setting returns.
    ASSERT_EQ(channel->receive(message, std::chrono::nanoseconds(0)), dictation::DictationChannel::Receive::message);
    EXPECT_TRUE(std::holds_alternative<dictation::msg::HistoryChanged>(message));
    // Takes the channel out of the process-wide registration, so later changes no longer reach it.
    dictation::set_registered_dictation(nullptr);
    clear_events();
    // The old row is already gone and the remaining one lies in the future, so this change has
    // nothing to delete.
    ASSERT_FALSE(set_setting(nullptr, state_, "history_days", 30));
    EXPECT_EQ(events(), std::vector<std::string>{"settings-changed"}) << "nothing deleted, no history event";
}
