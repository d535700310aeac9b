// The microphone test's level meter: the level formula, one tick's reading, and the thread's
// events up to a lost microphone or an emptied slot.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/time_scale.h"
#include "audio/level_meter.h"
#include "common/events.h"
#include "fake_audio_host.h"

namespace ov::audio {
namespace {

namespace pa = platform::audio;
using namespace std::chrono_literals;

// Fault pinned: a NaN block level went out as a null level in mic-level instead of full scale (6493c4f).
TEST(MeterLevel, SquareRootOfFourTimesTheRms) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const struct {
        float raw, shown;
    } cases[] = {{0.0f, 0.0f}, {0.0625f, 0.5f}, {0.01f, 0.2f}, {0.25f, 1.0f}, {0.9f, 1.0f}, {inf, 1.0f}, {nan, 1.0f}};
    for (const auto& c : cases) EXPECT_FLOAT_EQ(meter_level(c.raw), c.shown) << c.raw;
}

// Collects the events emitted while it lives.
class EventLog {
public:
    EventLog() {
        set_event_sink([this](std::optional<std::string> label, std::string event, std::string payload) {
            std::lock_guard lock(mutex_);
            events_.push_back({label.value_or("*"), event, payload});
            cv_.notify_all();
        });
    }
    ~EventLog() { set_event_sink({}); }
    struct Event {
        std::string label, name, payload;
    };
    std::vector<Event> wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, ov::test::scaled(5s), [&] { return events_.size() >= count; });
        return events_;
    }
    std::vector<Event> all() {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Event> events_;
};

bool wait_until_true(const std::atomic<bool>& flag, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!flag.load()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

MicTest open_test(test::FakeAudioHost& host) {
    host.names = std::vector<std::optional<std::string>>{"Mic"};
    host.default_device = pa::InputDevice{"Mic", true};
    host.config = {16000, 1, pa::SampleFormat::f32};
    auto r = open_mic(host, "Mic");
    return std::move(std::get<OpenMic>(r));
}

void feed(test::FakeAudioHost& host, std::size_t samples, float value) {
    std::vector<float> block(samples, value);
    host.streams.back()->callbacks.data(
        std::span<const std::byte>(reinterpret_cast<const std::byte*>(block.data()), block.size() * 4));
}

TEST(LevelTick, ReadsLevelSecondsListeningAndLoss) {
    test::FakeAudioHost host;
    MicTest test = open_test(host);
    test.buffer->begin_recording(16000 * 30);
    LevelTick t = read_level_tick(test);
    EXPECT_FALSE(t.listening);  // nothing delivered yet
    EXPECT_EQ(t.level, 0.0f);
    feed(host, 8000, 0.0625f);
    t = read_level_tick(test);
    EXPECT_TRUE(t.listening);
    EXPECT_FLOAT_EQ(t.level, 0.5f);
    EXPECT_FLOAT_EQ(t.seconds, 0.5f);
    EXPECT_FALSE(t.lost);
    EXPECT_EQ(read_level_tick(test).level, 0.0f);  // the reading reset the level
    EXPECT_EQ(mic_level_payload(t), R"({"level":0.5,"seconds":0.5,"listening":true})");
    test.buffer->on_error({pa::StreamErrorKind::device_lost, "gone"});
    EXPECT_TRUE(read_level_tick(test).lost);
}

TEST(MicLevelPayload, KeysInOrderAndNumbersAsSingleFloats) {
    // The values are 32-bit floats and are written as such: 0.1f is "0.1", not the double
    // 0.10000000149011612.
    const struct {
        LevelTick tick;
        const char* json;
    } cases[] = {
        {{0.5f, 0.5f, true, false}, R"({"level":0.5,"seconds":0.5,"listening":true})"},
        {{meter_level(0.01f), 0.1f, false, false}, R"({"level":0.2,"seconds":0.1,"listening":false})"},
        {{1.0f, 1.0f / 3.0f, true, true}, R"({"level":1.0,"seconds":0.33333334,"listening":true})"},
        {{0.0f, 30.0f, true, false}, R"({"level":0.0,"seconds":30.0,"listening":true})"},
    };
    for (const auto& c : cases) EXPECT_EQ(mic_level_payload(c.tick), c.json);
}

TEST(MicLevelLoop, ReportsLevelsThenTheLostMicrophoneOnce) {
    test::FakeAudioHost host;
    MicTestSlot slot;
    *slot.lock() = open_test(host);
    auto buffer = (*slot.lock())->buffer;
    buffer->begin_recording(16000 * 30);
    EventLog log;
    // Data first, then the meter: its first tick cannot come before the data on a slow machine.
    feed(host, 1600, 0.25f);
    std::thread meter([&] { mic_level_loop(slot, buffer, 5ms); });
    auto events = log.wait_for(2);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0].name, "mic-level");
    EXPECT_EQ(events[0].label, "*");  // to every window
    auto first = nlohmann::json::parse(events[0].payload);
    EXPECT_EQ(first["listening"], true);
    buffer->on_error({pa::StreamErrorKind::device_lost, "unplugged"});
    meter.join();  // ends on its own after the loss
    events = log.all();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.back().name, "mic-lost");
    EXPECT_EQ(events.back().payload, "null");
    EXPECT_EQ(events[events.size() - 2].name, "mic-level");
    for (std::size_t i = 0; i + 1 < events.size(); ++i) EXPECT_EQ(events[i].name, "mic-level");
    EXPECT_TRUE(*slot.lock());  // the test stays until it is stopped or cancelled
}

TEST(MicLevelLoop, EndsSilentlyOnceTheSlotIsEmpty) {
    test::FakeAudioHost host;
    MicTestSlot slot;
    *slot.lock() = open_test(host);
    std::weak_ptr<CaptureBuffer> watched = (*slot.lock())->buffer;
    EventLog log;
    std::thread meter([&] { mic_level_loop(slot, watched, 5ms); });
    log.wait_for(1);
    slot.lock()->reset();
    const std::size_t before = log.all().size();
    meter.join();
    const auto after = log.all();
    EXPECT_LE(after.size(), before + 1);  // at most the tick already past the lock
    for (const auto& e : after) EXPECT_EQ(e.name, "mic-level");
}

TEST(MicLevelLoop, EndsWhenAnotherTestTakesTheSlot) {
    // The test is cancelled and a new one started before the meter's next tick: the new test has
    // its own meter, so this one must end without reading (and resetting) the new test's level.
    test::FakeAudioHost host;
    MicTestSlot slot;
    *slot.lock() = open_test(host);
    std::weak_ptr<CaptureBuffer> watched = (*slot.lock())->buffer;
    EventLog log;
    std::atomic<bool> ended{false};
    std::thread meter([&] {
        mic_level_loop(slot, watched, 5ms);
        ended = true;
    });
    log.wait_for(1);
    auto replacement = open_test(host);
    auto new_buffer = replacement.buffer;
    *slot.lock() = std::move(replacement);
    const bool ended_alone = wait_until_true(ended, 2s);
    if (!ended_alone) slot.lock()->reset();  // let the thread end so the test can report
    meter.join();
    EXPECT_TRUE(ended_alone) << "the meter kept running on the next test";
    feed(host, 160, 0.25f);
    EXPECT_FLOAT_EQ(new_buffer->take_level(), 0.25f);
}

// Fault pinned: the meter looked its test up in the slot only once its thread ran, so a test
// cancelled and started again before that thread ran was metered by two threads (halved levels,
// doubled events).
TEST(MicLevelLoop, AMeterStartingLateLeavesTheTestThatReplacedItsOwn) {
    test::FakeAudioHost host;
    MicTestSlot slot;
    *slot.lock() = open_test(host);
    std::weak_ptr<CaptureBuffer> first = (*slot.lock())->buffer;
    // Cancelled and started again before the first test's meter thread got to run.
    slot.lock()->reset();
    auto replacement = open_test(host);
    auto second = replacement.buffer;
    second->begin_recording(16000 * 30);
    *slot.lock() = std::move(replacement);
    feed(host, 160, 0.25f);

    EventLog log;
    std::atomic<bool> ended{false};
    std::thread late([&] {
        mic_level_loop(slot, first, 5ms);
        ended = true;
    });
    const bool ended_alone = wait_until_true(ended, 2s);
    if (!ended_alone) slot.lock()->reset();  // let the thread end so the test can report
    late.join();
    EXPECT_TRUE(ended_alone) << "the first test's meter adopted the second test";
    EXPECT_TRUE(log.all().empty());
    EXPECT_FLOAT_EQ(second->take_level(), 0.25f);  // the second test's level was left to its own meter
}

}  // namespace
}  // namespace ov::audio
