// The microphone-test commands against a fake audio host and a scripted worker: start, level
// events, stop with the transcript, cancel, a quick cancel and restart that keeps one level
// thread, and a level thread that throws.
#include <gtest/gtest.h>

#include "commands/dictation_cmds.h"
#include "dictation/fake_dictation.h"
#include "common/test_helpers.h"

using namespace ov;
using namespace std::chrono_literals;

namespace {

class MicTest : public ov::test::DictationFixture {
protected:
    commands::MicTestDeps deps() {
        commands::MicTestDeps d;
        d.audio = &host_;
        d.transcribe = services().transcribe;
        return d;
    }
    int level_events() {
        int n = 0;
        for (const auto& e : events())
            if (e.rfind("mic-level ", 0) == 0) ++n;
        return n;
    }
    void TearDown() override {
        (void)commands::mic_test_cancel(*app_);
        // The level thread ends at its next tick once the slot is empty.
        std::this_thread::sleep_for(250ms);
        DictationFixture::TearDown();
    }
};

}  // namespace

TEST_F(MicTest, StartLevelsStopWithTheTranscript) {
    install_model();
    {
        auto db = app_->db.lock();
        auto st = db->prepare(
            "INSERT INTO dictionary (id, term, replacement, created_at) VALUES ('a', 'Grafana', NULL, "
            "'2025-01-01T00:00:00.000Z')");
        st.run();
    }
    auto started = commands::mic_test_start(app_, deps());
    ASSERT_TRUE(started.ok) << started.error;
    EXPECT_EQ(started.value, "Microphone");
    EXPECT_EQ(commands::mic_test_start(app_, deps()).error, "busy");
    feed(0.2f, 48000 * 3);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (level_events() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    EXPECT_GT(level_events(), 0);

    auto stopped = commands::mic_test_stop(app_, deps());
    ASSERT_TRUE(stopped.ok) << stopped.error;
    EXPECT_EQ(stopped.value["text"], "hello world");
    EXPECT_EQ(stopped.value["model"], "base");
    EXPECT_NEAR(stopped.value["seconds"].get<double>(), 3.0, 0.05);
    EXPECT_EQ(stopped.value["micLost"], false);
    EXPECT_EQ(transcribed_language_, "auto");
    EXPECT_EQ(transcribed_prompt_, "Grafana.");
    EXPECT_TRUE(host_.streams.back()->closed);
    EXPECT_EQ(commands::mic_test_stop(app_, deps()).error, "not_recording");
    const auto ev = events();
    EXPECT_NE(std::find(ev.begin(), ev.end(), "speech-status null"), ev.end());
}

TEST_F(MicTest, NoModelClosesTheMicrophoneAnyway) {
    ASSERT_TRUE(commands::mic_test_start(app_, deps()).ok);
    auto stopped = commands::mic_test_stop(app_, deps());
    EXPECT_EQ(stopped.error, "no_model");
    EXPECT_TRUE(host_.streams.back()->closed);
    EXPECT_EQ(commands::mic_test_stop(app_, deps()).error, "not_recording");
}

TEST_F(MicTest, AStreamErrorIsReportedAsMicLost) {
    install_model();
    ASSERT_TRUE(commands::mic_test_start(app_, deps()).ok);
    feed(0.2f, 48000);
    host_.streams.back()->callbacks.error(
        platform::audio::StreamError{platform::audio::StreamErrorKind::backend, "unplugged"});
    auto stopped = commands::mic_test_stop(app_, deps());
    ASSERT_TRUE(stopped.ok);
    EXPECT_EQ(stopped.value["micLost"], true);
}

TEST_F(MicTest, CancelAndRestartKeepOneLevelThread) {
    EXPECT_TRUE(commands::mic_test_cancel(*app_).ok);  // nothing runs: still null
    ASSERT_TRUE(commands::mic_test_start(app_, deps()).ok);
    EXPECT_TRUE(commands::mic_test_cancel(*app_).ok);
    ASSERT_TRUE(commands::mic_test_start(app_, deps()).ok);
    clear_events();
    // One level thread ticks ten times a second; two would tick twenty.
    std::this_thread::sleep_for(1000ms);
    EXPECT_LE(level_events(), 13);
    EXPECT_GE(level_events(), 1);
}

// An exception in the level meter (here from the event bridge) used to end the program. Now it is
// logged and the pages are told the test lost its microphone, which ends the test there; the test
// itself still stops and answers.
TEST_F(MicTest, ALevelMeterThatThrowsEndsTheTestNotTheProgram) {
    install_model();
    set_event_sink([this](std::optional<std::string>, std::string event, std::string payload) {
        if (event == "mic-level") throw std::runtime_error("the page bridge broke");
        std::lock_guard lk(events_mutex_);
        events_.push_back(event + " " + payload);
    });
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(commands::mic_test_start(app_, deps()).ok);
    feed(0.2f, 48000);
    const bool lost = ov::test::wait_until(
        [this] {
            const auto ev = events();
            return std::find(ev.begin(), ev.end(), "mic-lost null") != ev.end();
        },
        10s);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(lost);
    EXPECT_NE(
        log.find("audio: the microphone test's level meter stopped on an unexpected error: the page bridge broke"),
        std::string::npos)
        << log;
    auto stopped = commands::mic_test_stop(app_, deps());
    ASSERT_TRUE(stopped.ok) << stopped.error;
    EXPECT_EQ(stopped.value["text"], "hello world");
}
