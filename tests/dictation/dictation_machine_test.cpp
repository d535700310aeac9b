// The dictation state machine with fakes: recordings started, stopped and cancelled by hotkey,
// hold, Esc and the pill; the pill's states; the pipeline's transcript through the dictionary and
// cleanup into the insertion and the history; presses while a dictation is in progress; the
// pipeline's and the paste thread's last guards; the microphone's life.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "dictation/fake_dictation.h"
#include "dictation/pipeline.h"
#include "state/dictionary.h"

using namespace ov;
using namespace ov::dictation;
using namespace std::chrono_literals;
using ov::test::DictationFixture;

namespace {

struct HistoryRow {
    std::string raw, final_text, app_name, insert_result;
    std::optional<std::string> style;
};

class Machine : public DictationFixture {
protected:
    std::vector<HistoryRow> history() {
        auto db = app_->db.lock();
        auto st = db->prepare("SELECT raw_text, final_text, app_name, insert_result, style_id FROM transcripts");
        std::vector<HistoryRow> rows;
        while (st.step())
            rows.push_back({st.column_text(0), st.column_text(1), st.column_text(2), st.column_text(3),
                            st.column_optional_text(4)});
        return rows;
    }
    void add_rule(const std::string& term, const std::string& replacement) {
        auto db = app_->db.lock();
        auto st = db->prepare(
            "INSERT INTO dictionary (id, term, replacement, created_at) VALUES (?1, ?2, ?3, "
            "'2025-01-01T00:00:00.000Z')");
        st.bind(1, "id-" + term);
        st.bind(2, term);
        st.bind(3, replacement);
        st.run();
    }
    // A toggle dictation of `seconds` of sound, up to the point where the pipeline reported back.
    void dictate(double seconds) {
        press();
        feed(0.2f, static_cast<std::size_t>(seconds * 48000));
        advance(100ms);
        press();
        pump_until_idle();
    }
};

}  // namespace

TEST_F(Machine, ToggleDictationGoesFromTheHotkeyIntoTheWindowAndTheHistory) {
    install_model();
    add_rule("world", "World!");
    make_machine();
    press();
    EXPECT_EQ(machine_->phase(), Phase::recording);
    EXPECT_TRUE(machine_->mic_open());
    feed(0.2f, 48000 * 2);
    advance(100ms);
    calls_.clear();
    press();
    EXPECT_EQ(machine_->phase(), Phase::transcribing);
    pump_until_idle();

    // The target is described first, before the stop cue and the audio.
    const auto calls = calls_.all();
    ASSERT_LT(calls_.index_of("describe"), calls_.index_of("stop_cue"));
    EXPECT_NEAR(double(transcribed_samples_), 2 * 16000, 400);
    EXPECT_EQ(transcribed_language_, "auto");
    ASSERT_EQ(insertion_->inserted, std::vector<std::string>{"hello World!"});
    EXPECT_EQ(pill_states(), (std::vector<std::string>{
                                 R"({"kind":"starting"})",
                                 R"({"kind":"listening"})",
                                 R"({"kind":"transcribing"})",
                                 R"({"kind":"inserted","app":"Text Editor","micLost":false,"uncleaned":false})",
                             }));
    auto rows = history();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].raw, "hello World!");
    EXPECT_EQ(rows[0].final_text, "hello World!");
    EXPECT_EQ(rows[0].app_name, "Text Editor");
    EXPECT_EQ(rows[0].insert_result, "inserted");
    EXPECT_EQ(machine_->paste_last_text(), "hello World!");
    EXPECT_EQ(calls_.count("host:off"), 1);
    // The microphone stays open for the next dictation and closes after 30 s idle.
    EXPECT_TRUE(machine_->mic_open());
    advance(31000ms);
    EXPECT_FALSE(machine_->mic_open());
}

TEST_F(Machine, NoModelShowsTheErrorAndAClickOpensTheSettings) {
    make_machine();
    press();
    EXPECT_EQ(machine_->phase(), Phase::idle);
    EXPECT_FALSE(machine_->mic_open());
    EXPECT_EQ(pill_states().back(), R"({"kind":"error","code":"no_model"})");
    pass(msg::PillClick{});
    EXPECT_EQ(calls_.count("settings"), 1);
    EXPECT_EQ(pill_states().back(), R"({"kind":"idle"})");
}

TEST_F(Machine, HoldModeCancelsShortPressesAndTranscribesLongerOnes) {
    install_model();
    make_machine();
    // Released within 150 ms: the pill never showed, nothing is transcribed, no cue at the end.
    pass(msg::HostKey{hotkey::host_event::HoldStart{}});
    EXPECT_EQ(calls_.count("show"), 0);
    now_ += 100ms;
    pass(msg::HostKey{hotkey::host_event::HoldEnd{}});
    EXPECT_EQ(machine_->phase(), Phase::idle);
    EXPECT_EQ(calls_.count("show"), 0);
    EXPECT_EQ(calls_.count("stop_cue"), 0);

    // Released at 200 ms: the pill that appeared at 150 ms goes again.
    pass(msg::HostKey{hotkey::host_event::HoldStart{}});
    advance(160ms);
    EXPECT_EQ(calls_.count("show"), 1);
    now_ += 40ms;
    pass(msg::HostKey{hotkey::host_event::HoldEnd{}});
    EXPECT_EQ(machine_->phase(), Phase::idle);
    EXPECT_EQ(pill_states().back(), R"({"kind":"idle"})");

    // Exactly 300 ms stops and transcribes.
    pass(msg::HostKey{hotkey::host_event::HoldStart{}});
    feed(0.3f, 48000);
    now_ += 300ms;
    pass(msg::HostKey{hotkey::host_event::HoldEnd{}});
    EXPECT_EQ(machine_->phase(), Phase::transcribing);
    pump_until_idle();
    EXPECT_EQ(calls_.count("transcribe"), 1);
    EXPECT_EQ(insertion_->inserted.size(), 1u);
}

TEST_F(Machine, EscCancelsARecordingAndKeepsTheMicrophone) {
    install_model();
    make_machine();
    press();
    feed(0.2f, 4800);
    calls_.clear();
    pass(msg::HostKey{hotkey::host_event::Esc{}});
    EXPECT_EQ(machine_->phase(), Phase::idle);
    EXPECT_TRUE(machine_->mic_open());
    EXPECT_EQ(calls_.count("stop_cue"), 0);
    EXPECT_EQ(calls_.count("host:off"), 1);
    EXPECT_EQ(pill_states().back(), R"({"kind":"cancelled"})");
    advance(1200ms);
    EXPECT_EQ(pill_states().back(), R"({"kind":"idle"})");
    // The next start reuses the open microphone.
    const auto streams = host_.streams.size();
    press();
    EXPECT_EQ(host_.streams.size(), streams);
}

// Two sentences in a row: the second press comes while the first is still being transcribed.
// It must neither throw the first away nor start a recording; the first is inserted and stored.
// From the stop on, Esc is no longer taken from other programs: the hook host's recording flag
// goes off at once, not when the transcription ends.
TEST_F(Machine, APressWhileTranscribingIsIgnoredAndTheDictationIsInserted) {
    struct Case {
        const char* name;
        ToDictation press;
    };
    const Case cases[] = {
        {"hotkey", msg::HostKey{hotkey::host_event::Pressed{hotkey::HotkeyAction::dictate}}},
        {"hold start", msg::HostKey{hotkey::host_event::HoldStart{}}},
        {"tray", msg::Toggle{}},
        {"esc", msg::HostKey{hotkey::host_event::Esc{}}},
        {"hold end", msg::HostKey{hotkey::host_event::HoldEnd{}}},
        {"pill click", msg::PillClick{}},
    };
    install_model();
    std::size_t rows = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make_machine();
        insertion_->inserted.clear();
        std::promise<void> release;
        transcribe_gate_ = release.get_future().share();
        press();
        feed(0.2f, 48000);
        calls_.clear();
        press();
        ASSERT_EQ(machine_->phase(), Phase::transcribing);
        EXPECT_EQ(calls_.count("host:off"), 1) << "Esc stays taken while transcribing";
        const auto states = pill_states();
        const auto streams = host_.streams.size();
        calls_.clear();
        pass(c.press);
        pass(c.press);
        EXPECT_EQ(machine_->phase(), Phase::transcribing);
        EXPECT_EQ(pill_states(), states);
        EXPECT_EQ(calls_.count("host:on") + calls_.count("host:off"), 0);
        EXPECT_EQ(calls_.count("start_cue"), 0);
        EXPECT_EQ(host_.streams.size(), streams);
        release.set_value();
        pump_until_idle();
        EXPECT_EQ(insertion_->inserted, std::vector<std::string>{"hello world"});
        EXPECT_EQ(history().size(), ++rows);
        EXPECT_EQ(pill_states().back(), R"({"kind":"inserted","app":"Text Editor","micLost":false,"uncleaned":false})");
        EXPECT_EQ(machine_->paste_last_text(), "hello world");
        transcribe_gate_ = {};
        // The next press starts the next sentence.
        press();
        EXPECT_EQ(machine_->phase(), Phase::recording);
        pass(msg::HostKey{hotkey::host_event::Esc{}});
    }
}

TEST_F(Machine, APressWhilePastingIsIgnored) {
    install_model();
    make_machine(std::string("earlier text"));
    pass(msg::HostKey{hotkey::host_event::Pressed{hotkey::HotkeyAction::paste_last}});
    ASSERT_EQ(machine_->phase(), Phase::pasting);
    for (ToDictation m : {ToDictation{msg::HostKey{hotkey::host_event::Pressed{hotkey::HotkeyAction::dictate}}},
                          ToDictation{msg::HostKey{hotkey::host_event::HoldStart{}}}, ToDictation{msg::Toggle{}}}) {
        pass(std::move(m));
        EXPECT_EQ(machine_->phase(), Phase::pasting);
    }
    EXPECT_TRUE(host_.streams.empty());
    pump_until_idle();
    EXPECT_EQ(insertion_->pasted, std::vector<std::string>{"earlier text"});
}

// An exception escaping transcription, cleanup or insertion used to end the program and the
// words with it. Now the pipeline's last guard keeps the words (history, clipboard, paste-last)
// and the pill shows the failure; an exception after the report changes nothing the user sees.
TEST_F(Machine, AnExceptionInThePipelineKeepsTheTextAndShowsTheFailure) {
    struct Case {
        const char* name;
        std::string throw_in;
        bool cleanup;
        bool text_kept;  // history row, clipboard and paste-last
        bool inserted;   // the window got the text
        const char* pill;
    };
    const char* failed = R"({"kind":"error","code":"transcribe_failed"})";
    const char* inserted = R"({"kind":"inserted","app":"Text Editor","micLost":false,"uncleaned":false})";
    const Case cases[] = {
        {"transcription", "transcribe", false, false, false, failed},
        {"cleanup", "cleanup", true, true, false, failed},
        {"insertion", "insert", false, true, false, failed},
        {"clipboard restore", "restore", false, true, true, inserted},
    };
    install_model();
    add_rule("world", "World!");
    std::size_t rows = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make_machine(std::string("older text"));
        insertion_->inserted.clear();
        insertion_->kept.clear();
        insertion_->restore_pending = true;
        throw_in_ = c.throw_in;
        insertion_->throw_in = c.throw_in;
        if (c.cleanup) {
            cleanup_job_ = cleanup::CleanupJob{};
            cleanup_job_->provider = "ollama_local";
            cleanup_job_->style_id = "clean";
        } else {
            cleanup_job_.reset();
        }
        ::testing::internal::CaptureStderr();
        dictate(1.0);
        pump_until([] { return DictationMachine::running_pipelines() == 0; });
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("broke"), std::string::npos) << log;
        EXPECT_EQ(pill_states().back(), c.pill);
        EXPECT_EQ(insertion_->inserted.size(), c.inserted ? 1u : 0u);
        if (c.text_kept) ++rows;
        ASSERT_EQ(history().size(), rows);
        if (c.text_kept) {
            EXPECT_EQ(history().back().final_text, "hello World!");
            EXPECT_EQ(history().back().insert_result, c.inserted ? "inserted" : "failed");
            EXPECT_EQ(machine_->paste_last_text(), "hello World!");
            EXPECT_EQ(insertion_->kept,
                      c.inserted ? std::vector<std::string>{} : std::vector<std::string>{"hello World!"});
        } else {
            EXPECT_EQ(machine_->paste_last_text(), "older text");
            EXPECT_TRUE(insertion_->kept.empty());
        }
        // The program goes on: the next dictation starts.
        press();
        EXPECT_EQ(machine_->phase(), Phase::recording);
        pass(msg::HostKey{hotkey::host_event::Esc{}});
    }
}

// A slow or locked keyring blocks each read for up to 3 s: starting and stopping a recording must
// not wait for it (the local server's warm-up needs no key); the pipeline reads the key before it
// runs the cleanup, and the cleanup gets it.
TEST_F(Machine, TheCleanupKeyIsReadByThePipelineNotTheDictationThread) {
    install_model();
    cleanup_job_ = cleanup::CleanupJob{};
    cleanup_job_->provider = "openai";
    cleanup_job_->base_url = "https://api.openai.com/v1";
    cleanup_job_->style_id = "clean";
    make_machine();
    press();
    EXPECT_EQ(calls_.count("read_key"), 0);
    feed(0.2f, 48000);
    advance(100ms);
    press();  // the pipeline starts here and may read the key at once: where it does is checked below
    pump_until_idle();
    ASSERT_EQ(calls_.count("read_key"), 1);
    EXPECT_LT(calls_.index_of("read_key"), calls_.index_of("cleanup"));
    std::lock_guard lk(events_mutex_);
    ASSERT_EQ(key_read_on_.size(), 1u);
    EXPECT_NE(key_read_on_[0], std::this_thread::get_id());
    EXPECT_EQ(cleanup_key_, "the key");
}

TEST_F(Machine, MicrophoneLostMidRecordingKeepsTheTextAndSaysSo) {
    install_model();
    make_machine();
    press();
    feed(0.2f, 48000);
    host_.streams.back()->callbacks.error(
        platform::audio::StreamError{platform::audio::StreamErrorKind::backend, "gone"});
    advance(100ms);  // the tick notices the error and stops
    EXPECT_EQ(machine_->phase(), Phase::transcribing);
    EXPECT_FALSE(machine_->mic_open());
    pump_until_idle();
    ASSERT_EQ(insertion_->inserted.size(), 1u);
    EXPECT_EQ(pill_states().back(), R"({"kind":"inserted","app":"Text Editor","micLost":true,"uncleaned":false})");
}

// The limit is the user's own setting (its smallest choice here); the fake clock and audio host
// stand in for two minutes of speech.
TEST_F(Machine, MaximumLengthStopsTheRecordingAsTheUserWouldOnce) {
    install_model();
    set("max_minutes", 2);
    set("sounds", true);
    make_machine();
    press();
    for (int i = 0; i < 121; ++i) feed(0.1f, 48000);
    advance(100ms);
    EXPECT_EQ(machine_->phase(), Phase::transcribing);
    // The stream keeps running after the limit and the ticks go on: nothing stops twice.
    for (int i = 0; i < 5; ++i) {
        feed(0.1f, 4800);
        advance(100ms);
    }
    pump_until_idle();
    EXPECT_EQ(transcribed_samples_, 120u * 16000u);  // exactly the limit: the words up to it are kept
    EXPECT_EQ(calls_.count("transcribe"), 1);
    EXPECT_EQ(calls_.count("stop_cue"), 1);
    ASSERT_EQ(insertion_->inserted.size(), 1u);
    EXPECT_EQ(insertion_->inserted[0], "hello world");
    const auto states = pill_states();
    ASSERT_GE(states.size(), 2u);
    EXPECT_EQ(states[states.size() - 2], R"({"kind":"transcribing"})");
    EXPECT_EQ(states.back(), R"({"kind":"inserted","app":"Text Editor","micLost":false,"uncleaned":false})");
    EXPECT_TRUE(machine_->mic_open());  // a full recording is no failure: the microphone stays open
}

TEST_F(Machine, PipelineOutcomesOnThePillAndInTheHistory) {
    install_model();
    struct Case {
        const char* name;
        std::string transcript;
        std::optional<std::string> error;
        InsertOutcome outcome;
        bool cleanup, cleanup_fails;
        const char* pill;
        std::size_t rows;
        const char* inserted;
    };
    const Case cases[] = {
        {"nothing", " \n ", std::nullopt, InsertOutcome::done("X"), false, false,
         R"({"kind":"nothing","micLost":false})", 0, nullptr},
        {"worker failed", "", std::string("failed: the worker stopped"), InsertOutcome::done("X"), false, false,
         R"({"kind":"error","code":"transcribe_failed"})", 0, nullptr},
        {"focus moved", "hi", std::nullopt, InsertOutcome::not_inserted("focus_moved"), false, false,
         R"({"kind":"copied","reason":"focus_moved","micLost":false,"uncleaned":false})", 1, "hi"},
        {"clipboard busy", "hi", std::nullopt, InsertOutcome::not_inserted("clipboard_busy"), false, false,
         R"({"kind":"error","code":"clipboard_busy"})", 1, "hi"},
        {"cleaned", "hi", std::nullopt, InsertOutcome::done("X"), true, false,
         R"({"kind":"inserted","app":"X","micLost":false,"uncleaned":false})", 1, "Cleaned: hi"},
        {"cleanup failed", "hi", std::nullopt, InsertOutcome::done("X"), true, true,
         R"({"kind":"inserted","app":"X","micLost":false,"uncleaned":true})", 1, "hi"},
    };
    std::size_t total_rows = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make_machine();
        insertion_->inserted.clear();
        transcript_ = c.transcript;
        transcribe_error_ = c.error;
        insertion_->outcome = c.outcome;
        cleanup_fails_ = c.cleanup_fails;
        if (c.cleanup) {
            cleanup_job_ = cleanup::CleanupJob{};
            cleanup_job_->provider = "openai";
            cleanup_job_->style_id = "email";
        } else {
            cleanup_job_.reset();
        }
        dictate(1.0);
        EXPECT_EQ(pill_states().back(), c.pill);
        total_rows += c.rows;
        EXPECT_EQ(history().size(), total_rows);
        if (c.inserted) {
            ASSERT_EQ(insertion_->inserted.size(), 1u);
            EXPECT_EQ(insertion_->inserted[0], c.inserted);
        } else {
            EXPECT_TRUE(insertion_->inserted.empty());
        }
        if (c.cleanup && c.rows) {
            EXPECT_EQ(history().back().style, c.cleanup_fails ? std::nullopt : std::optional<std::string>("email"));
        }
    }
}

// The usage panels show a sample dictation event from a file of the pages; it must have the keys,
// key order and kinds of value of the event the pipeline records, and the values a dictation
// without cleanup in automatic language has.
TEST_F(Machine, TheUsageSampleOfThePagesHasTheShapeOfARecordedDictation) {
    const char* source = std::getenv("OV_SOURCE_DIR");
    ASSERT_NE(source, nullptr) << "OV_SOURCE_DIR is not set";
    std::ifstream file(std::filesystem::path(source) / "app/web/src/main/settings/exampleUsageEvent.json");
    ASSERT_TRUE(file) << "the pages' sample usage event is missing";
    const auto sample = nlohmann::ordered_json::parse(file);

    install_model();
    set("usage_data", true);
    transcript_ = "hello there world";
    make_machine();
    dictate(1.0);
    std::string name, props_text;
    {
        auto db = app_->db.lock();
        auto st = db->prepare("SELECT name, props FROM usage_queue WHERE name = 'dictation_done'");
        ASSERT_TRUE(st.step()) << "no dictation event was queued";
        name = st.column_text(0);
        props_text = st.column_text(1);
    }
    const auto sent = nlohmann::ordered_json::parse(props_text);
    EXPECT_EQ(sample.at("name"), name);

    auto kind = [](const nlohmann::ordered_json& v) -> std::string {
        if (v.is_number_integer()) return "integer";
        return v.type_name();
    };
    std::vector<std::string> sample_keys, sent_keys;
    for (const auto& [key, value] : sample.at("props").items()) sample_keys.push_back(key + ": " + kind(value));
    for (const auto& [key, value] : sent.items()) sent_keys.push_back(key + ": " + kind(value));
    EXPECT_EQ(sample_keys, sent_keys) << "sent: " << props_text;
    for (const char* key : {"result", "language", "cleanup", "cleanupResult", "cleanupMs", "style"})
        EXPECT_EQ(sample.at("props").value(key, nlohmann::ordered_json()), sent.value(key, nlohmann::ordered_json()))
            << key;
}

TEST_F(Machine, IncognitoWritesNoHistoryButKeepsThePasteLastText) {
    install_model();
    set("incognito", true);
    make_machine();
    dictate(0.5);
    EXPECT_TRUE(history().empty());
    EXPECT_EQ(machine_->paste_last_text(), "hello world");
    pass(msg::HistoryChanged{});
    EXPECT_EQ(machine_->paste_last_text(), std::nullopt);  // no transcript left at all
}

TEST_F(Machine, PasteLastPastesTheLastTextOrSaysThereIsNone) {
    make_machine();
    pass(msg::HostKey{hotkey::host_event::Pressed{hotkey::HotkeyAction::paste_last}});
    EXPECT_EQ(pill_states().back(), R"({"kind":"error","code":"nothing_to_paste"})");
    make_machine(std::string("earlier text"));
    pass(msg::HostKey{hotkey::host_event::Pressed{hotkey::HotkeyAction::paste_last}});
    EXPECT_EQ(machine_->phase(), Phase::pasting);
    pump_until_idle();
    EXPECT_EQ(insertion_->pasted, std::vector<std::string>{"earlier text"});
    EXPECT_EQ(pill_states().back(), R"({"kind":"inserted","app":"Text Editor","micLost":false,"uncleaned":false})");
}

// An exception escaping the paste thread used to end the program. Now the thread's last guard
// logs it, leaves the text on the clipboard (it may not have reached the window), and sends the
// paste result with the failure, so the pill shows it and the dictation thread takes the next
// hotkey; an exception after the result only goes to the log.
TEST_F(Machine, AnExceptionInThePasteThreadKeepsTheTextAndShowsTheFailure) {
    struct Case {
        const char* name;
        std::string throw_in;
        bool keep_throws;
        std::vector<std::string> kept;
        const char* pill;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"paste",
         "paste",
         false,
         {"earlier text"},
         R"({"kind":"copied","reason":"paste_failed","micLost":false,"uncleaned":false})",
         {"dictation: paste-last stopped on an unexpected error: the paste broke"}},
        {"paste and the clipboard",
         "paste",
         true,
         {},
         R"({"kind":"error","code":"clipboard_busy"})",
         {"dictation: paste-last stopped on an unexpected error: the paste broke",
          "dictation: keeping the pasted text on the clipboard stopped on an unexpected error: the clipboard broke"}},
        {"clipboard restore after the result",
         "restore",
         false,
         {},
         R"({"kind":"inserted","app":"Text Editor","micLost":false,"uncleaned":false})",
         {"dictation: paste-last stopped on an unexpected error: the restore broke"}},
    };
    install_model();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make_machine(std::string("earlier text"));
        insertion_->kept.clear();
        insertion_->restore_pending = true;
        insertion_->throw_in = c.throw_in;
        insertion_->keep_throws = c.keep_throws;
        ::testing::internal::CaptureStderr();
        pass(msg::HostKey{hotkey::host_event::Pressed{hotkey::HotkeyAction::paste_last}});
        ASSERT_EQ(machine_->phase(), Phase::pasting);
        pump_until([this] { return machine_->phase() == Phase::idle && DictationMachine::running_pastes() == 0; });
        const std::string log = ::testing::internal::GetCapturedStderr();
        for (const auto& line : c.log) EXPECT_NE(log.find(line), std::string::npos) << line << "\nin:\n" << log;
        EXPECT_EQ(pill_states().back(), c.pill);
        EXPECT_EQ(insertion_->kept, c.kept);
        EXPECT_EQ(machine_->paste_last_text(), "earlier text");
        // The program goes on: the next hotkey starts a dictation.
        press();
        EXPECT_EQ(machine_->phase(), Phase::recording);
        pass(msg::HostKey{hotkey::host_event::Esc{}});
    }
}

TEST_F(Machine, LanguageHotkeyCyclesTheOfferedLanguages) {
    set("language", "de");
    set("languages", nlohmann::json::array({"en", "fr"}));
    set("language_now", "fr");
    make_machine();
    pass(msg::HostKey{hotkey::host_event::Pressed{hotkey::HotkeyAction::switch_language}});
    EXPECT_EQ(calls_.count("set:language_now=\"de\""), 1);
    EXPECT_EQ(pill_states().back(), R"({"kind":"language","code":"de"})");
    EXPECT_EQ(machine_->pill_hide_at(), now_ + 1500ms);
}

TEST_F(Machine, CapturedKeysBecomeTheHotkeyCapturedEvent) {
    make_machine();
    pass(msg::HostKey{hotkey::host_event::Captured{std::nullopt}});
    pass(msg::HostKey{hotkey::host_event::Captured{std::vector<std::uint32_t>{0x11, 0x74}}});
    auto ev = events();
    ASSERT_GE(ev.size(), 2u);
    EXPECT_EQ(ev[ev.size() - 2], R"(hotkey-captured {"hotkey":null,"error":"cancelled"})");
    EXPECT_EQ(ev.back(), R"(hotkey-captured {"hotkey":{"mods":["ctrl"],"key":116,"keyName":"F5"},"error":null})");
}

TEST_F(Machine, ACapturedKeyIsNamedAsTheUsersLayoutNamesIt) {
    make_machine();
    hotkey::set_layout_key_names([](std::uint32_t vk) { return vk == 186 ? std::string("Ö") : std::string("?"); });
    pass(msg::HostKey{hotkey::host_event::Captured{std::vector<std::uint32_t>{0x11, 186}}});
    hotkey::set_layout_key_names(nullptr);
    EXPECT_EQ(events().back(), R"(hotkey-captured {"hotkey":{"mods":["ctrl"],"key":186,"keyName":"Ö"},"error":null})");
}

TEST_F(Machine, ShutdownEndsTheThreadAndClosesTheMicrophone) {
    install_model();
    set("mic_keep_ready", true);
    auto t = DictationThread::start(app_, channel_, services(), std::nullopt);
    channel_->send(msg::SettingsChanged{});  // keeps the microphone ready
    const auto until = Clock::now() + 10s;
    while ((host_.streams.empty() || !host_.streams.back()->started) && Clock::now() < until)
        std::this_thread::sleep_for(5ms);
    ASSERT_FALSE(host_.streams.empty());
    EXPECT_TRUE(t->stop(std::chrono::milliseconds(static_cast<int>(5000 * ov::test::time_scale()))));
    EXPECT_TRUE(host_.streams.back()->closed);
    EXPECT_TRUE(channel_->closed());
    EXPECT_FALSE(dictation_busy.load());
}

TEST_F(Machine, IdleWakesInTimeToHideThePill) {
    make_machine();
    press();  // no model: the error shows for 4 s
    EXPECT_EQ(machine_->receive_timeout(), 1s);
    now_ += 3500ms;
    EXPECT_EQ(machine_->receive_timeout(), 500ms);
    now_ += 600ms;
    EXPECT_EQ(machine_->receive_timeout(), 0ns);
}

// The keep-ready poll runs every 5 s: a microphone that cannot be opened wrote its line each time.
// Fault pinned: a microphone that could not be kept ready was logged at every poll, not once per change (594b147).
TEST_F(Machine, AMicrophoneThatCannotBeKeptReadyIsLoggedOncePerChange) {
    host_.names.reset();
    host_.default_device.reset();
    set("mic_keep_ready", true);
    make_machine();
    // Every log line is echoed to standard error.
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 4; ++i) advance(5001ms);
    const std::string text = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(machine_->mic_open());
    std::size_t n = 0;
    for (auto p = text.find("can't keep the microphone ready"); p != std::string::npos;
         p = text.find("can't keep the microphone ready", p + 1))
        ++n;
    EXPECT_EQ(n, 1u) << text;
}
