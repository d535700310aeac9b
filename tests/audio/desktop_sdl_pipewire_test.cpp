// The microphone through SDL's own PipeWire driver (SDL_AUDIODRIVER=pipewire, which some users
// set), in the desktop session's PipeWire variant. SDL 2.26 reports no rate for PipeWire's
// sources; the stream then asks for its own and SDL converts.

#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <chrono>
#include <optional>
#include <string>

#include "audio/mic.h"
#include "session_audio.h"

namespace ov::audio {
namespace {

using namespace std::chrono_literals;
using test::wait_until;

// Fault pinned: every recording failed with "mic_failed: the device reports no input configuration".
TEST(DesktopSdlPipewire, TheDefaultAndANamedMicrophoneOpenAndRecord) {
    for (const auto& name : {std::optional<std::string>(), std::optional<std::string>("Microphone")}) {
        SCOPED_TRACE(name.value_or("the default"));
        auto opened = open_mic(name);
        ASSERT_TRUE(std::holds_alternative<OpenMic>(opened)) << std::get<std::string>(opened);
        ASSERT_STREQ(SDL_GetCurrentAudioDriver(), "pipewire");
        OpenMic mic = std::move(std::get<OpenMic>(opened));
        EXPECT_EQ(mic.device_name, "Microphone");
        EXPECT_GT(mic.sample_rate, 0u);
        mic.buffer->begin_recording(mic.sample_rate * 30);
        // A second of audio arrives, at the rate the buffer was made for.
        EXPECT_TRUE(wait_until([&] { return mic.buffer->sample_count() >= mic.sample_rate; }, 10s));
        EXPECT_FALSE(mic.buffer->error()) << *mic.buffer->error();
    }
}

}  // namespace
}  // namespace ov::audio
