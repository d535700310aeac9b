#include "audio/level_meter.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/events.h"

namespace ov::audio {

// fmin, not std::min: a block of NaN samples (a broken float device) shows as full scale rather
// than as a NaN the event would carry as null.
float meter_level(float raw_rms) { return std::fmin(std::sqrt(raw_rms * 4.0f), 1.0f); }

LevelTick read_level_tick(MicTest& test) {
    LevelTick tick;
    if (!test.buffer) return tick;
    CaptureBuffer& buffer = *test.buffer;
    tick.level = meter_level(buffer.take_level());
    const float count = static_cast<float>(buffer.sample_count());
    tick.seconds = test.sample_rate == 0 ? 0.0f : count / static_cast<float>(test.sample_rate);
    tick.listening = buffer.data_seen();
    tick.lost = buffer.error().has_value();
    return tick;
}

namespace {

// Keys in their declared order; numbers as the 32-bit floats they are ("0.1", not the double
// nearest to 0.1f).
using PayloadJson =
    nlohmann::basic_json<nlohmann::ordered_map, std::vector, std::string, bool, std::int64_t, std::uint64_t, float>;

}  // namespace

std::string mic_level_payload(const LevelTick& tick) {
    PayloadJson j;
    j["level"] = tick.level;
    j["seconds"] = tick.seconds;
    j["listening"] = tick.listening;
    return j.dump();
}

void mic_level_loop(MicTestSlot& slot, std::weak_ptr<CaptureBuffer> watched, std::chrono::milliseconds period) {
    // A test cancelled and started again between two ticks has a buffer of its own and a meter of
    // its own: this one must end then, or two meters would share (and halve) the new test's
    // levels and double its events.
    for (;;) {
        std::this_thread::sleep_for(period);
        LevelTick tick;
        {
            auto test = slot.lock();
            if (!*test || (*test)->buffer != watched.lock()) return;
            tick = read_level_tick(**test);
        }
        emit_event("mic-level", mic_level_payload(tick));
        if (tick.lost) {
            emit_event("mic-lost", "null");
            return;
        }
    }
}

}  // namespace ov::audio
