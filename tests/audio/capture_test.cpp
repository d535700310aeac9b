// Microphone capture without a sound system: block conversion, the capture buffer's pre-roll,
// recording cap, level and error, taking the audio at 16 kHz, and choosing, opening and dropping
// microphones against a scripted audio host.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <numeric>

#include "audio/capture_buffer.h"
#include "audio/mic.h"
#include "audio/mics_command.h"
#include "audio/take_audio.h"
#include "fake_audio_host.h"

namespace ov::audio {
namespace {

namespace pa = platform::audio;
using test::FakeAudioHost;

// Copies the samples' memory as it stands, so the block has the machine's own byte order, as
// mix_to_mono reads it. Five floats give 20 bytes, which is how a test makes a block that ends
// inside a frame.
template <typename T>
std::vector<std::byte> bytes_of(const std::vector<T>& v) {
    std::vector<std::byte> b(v.size() * sizeof(T));
    std::memcpy(b.data(), v.data(), b.size());
    return b;
}

std::vector<float> mono_of(const std::vector<std::byte>& block, pa::SampleFormat f, std::uint16_t channels) {
    std::vector<float> out;
    mix_to_mono(block, f, channels, out);
    return out;
}

TEST(MixToMono, ConvertsEachFormatAndAveragesCompleteFrames) {
    // Stereo float: the mean of each pair; a trailing half frame is dropped; no clamping.
    EXPECT_EQ(mono_of(bytes_of<float>({0.5f, -0.25f, 1.5f, 1.5f, 0.75f}), pa::SampleFormat::f32, 2),
              (std::vector<float>{0.125f, 1.5f}));
    // 16-bit integers scale by 1/32768, 32-bit by 2^-31.
    EXPECT_EQ(mono_of(bytes_of<std::int16_t>({-32768, 16384, 0}), pa::SampleFormat::i16, 1),
              (std::vector<float>{-1.0f, 0.5f, 0.0f}));
    // INT32_MIN scales to -1.0 and 1 << 30 to 0.5, so the first stereo frame averages to -0.25.
    // These values are exact in float, which is why the lists can be compared with plain equality.
    EXPECT_EQ(mono_of(bytes_of<std::int32_t>({INT32_MIN, 1 << 30, 0, 0}), pa::SampleFormat::i32, 2),
              (std::vector<float>{-0.25f, 0.0f}));
    // Three channels, one frame and a partial one.
    EXPECT_EQ(mono_of(bytes_of<float>({0.3f, 0.6f, 0.9f, 1.0f}), pa::SampleFormat::f32, 3),
              (std::vector<float>{(0.3f + 0.6f + 0.9f) / 3.0f}));
    // One float is 4 of the 8 bytes of a stereo frame, so no frame is complete and the output
    // stays empty.
    EXPECT_TRUE(mono_of(bytes_of<float>({0.1f}), pa::SampleFormat::f32, 2).empty());
}

// Each value is start plus its index, so a sample taken out of a buffer tells where it was pushed.
// Float holds whole numbers of this size exactly.
std::vector<float> ramp(std::size_t n, float start) {
    std::vector<float> v(n);
    std::iota(v.begin(), v.end(), start);
    return v;
}

TEST(CaptureBuffer, PrerollIsThreeTenthsOfASecond) {
    EXPECT_EQ(CaptureBuffer(48000).preroll(), 14400u);
    EXPECT_EQ(CaptureBuffer(44100).preroll(), 13230u);
    EXPECT_EQ(CaptureBuffer(16000).preroll(), 4800u);
    // A rate of zero is accepted and gives a pre-roll of zero.
    EXPECT_EQ(CaptureBuffer(0).preroll(), 0u);
}

TEST(CaptureBuffer, KeepsOnlyTheNewestPrerollWhileNotRecording) {
    CaptureBuffer b(1000);  // pre-roll of 300
    b.push_mono(ramp(200, 0));
    EXPECT_EQ(b.sample_count(), 200u);
    // Together the two pushes hold 450 samples, valued 0 to 449. The limit of 300 drops the oldest
    // 150, so the first one kept is 150, and the cut falls inside the first block.
    b.push_mono(ramp(250, 200));
    auto kept = b.take_samples();
    ASSERT_EQ(kept.size(), 300u);
    EXPECT_EQ(kept.front(), 150.0f);
    EXPECT_EQ(kept.back(), 449.0f);
    // After a take it collects pre-roll afresh.
    b.push_mono(ramp(10, 0));
    EXPECT_EQ(b.sample_count(), 10u);

    // With a pre-roll of zero, a buffer that is not recording keeps nothing of what it is given.
    CaptureBuffer none(0);
    none.push_mono(ramp(10, 0));
    EXPECT_EQ(none.sample_count(), 0u);
}

TEST(CaptureBuffer, RecordingKeepsThePrerollAndStopsAtTheCap) {
    CaptureBuffer b(40000);  // pre-roll of 12000
    b.push_mono(ramp(10000, 0));
    // The cap counts the pre-roll too: 10000 samples are already held, so only 5 of the next 100
    // fit under 10005.
    b.begin_recording(10005);
    EXPECT_TRUE(b.recording());
    EXPECT_EQ(b.max_samples(), 10005u);
    b.push_mono(std::vector<float>(100, 0.5f));
    EXPECT_EQ(b.sample_count(), 10005u);
    // Clears the level left by the 0.5 block. Without this reading, the next one would return 0.5,
    // the louder of the two, and not show that the 0.25 block was measured.
    b.take_level();
    b.push_mono(std::vector<float>(100, 0.25f));  // adds nothing, but still counts as sound
    EXPECT_EQ(b.sample_count(), 10005u);
    EXPECT_FLOAT_EQ(b.take_level(), 0.25f);
    EXPECT_TRUE(b.data_seen());
    // Taking the samples also ends the recording and empties the buffer, as the last two checks
    // show.
    auto taken = b.take_samples();
    ASSERT_EQ(taken.size(), 10005u);
    EXPECT_EQ(taken[9999], 9999.0f);  // the pre-roll leads the recording
    EXPECT_EQ(taken[10000], 0.5f);
    EXPECT_FALSE(b.recording());
    EXPECT_EQ(b.sample_count(), 0u);
}

TEST(CaptureBuffer, LevelIsTheLoudestBlockSinceTheLastReading) {
    CaptureBuffer b(48000);
    EXPECT_FALSE(b.data_seen());
    for (float rms : {0.2f, 0.5f, 0.1f})
        b.push_mono(std::vector<float>(64, rms));  // a constant block's RMS is its value
    // The reading is the maximum of 0.2, 0.5 and 0.1, not the latest value or a mean.
    EXPECT_FLOAT_EQ(b.take_level(), 0.5f);
    // Reading resets the level, so a second reading with no block in between gives zero.
    EXPECT_EQ(b.take_level(), 0.0f);
    b.push_mono(std::vector<float>{0.6f, -0.8f});  // RMS of 0.6 and -0.8 is sqrt(0.5)
    EXPECT_FLOAT_EQ(b.take_level(), std::sqrt(0.5f));
    b.push_mono(std::vector<float>{});  // an empty block is no data
    EXPECT_EQ(b.take_level(), 0.0f);
    // Beginning a recording resets the level.
    b.push_mono(std::vector<float>{0.9f});
    b.begin_recording(100);
    EXPECT_EQ(b.take_level(), 0.0f);
}

TEST(CaptureBuffer, KeepsTheFirstErrorAndIgnoresRouteChanges) {
    CaptureBuffer b(48000);
    b.on_error({pa::StreamErrorKind::route_changed, "moved"});
    EXPECT_FALSE(b.error());
    b.on_error({pa::StreamErrorKind::device_lost, ""});
    b.on_error({pa::StreamErrorKind::backend, "second"});
    // The device_lost error came with an empty text, so the buffer reports the description of its
    // kind instead. The later backend error does not replace it, although it has a text of its
    // own.
    EXPECT_EQ(b.error(), std::string(pa::describe(pa::StreamErrorKind::device_lost)));
}

TEST(CaptureBuffer, BlocksAreNeverSplitBetweenPrerollAndRecording) {
    // The capture thread pushes blocks of 10 equal samples (the block number) while the owner
    // begins and takes recordings; every taken list must consist of whole blocks in order, and a
    // recording never exceeds its cap.
    CaptureBuffer b(100);  // pre-roll of 30 samples: three blocks
    // Shared by both threads, so it has to be atomic: the capture loop reads it before each block
    // while the test thread sets it at the end.
    std::atomic<bool> stop{false};
    std::thread capture([&] {
        std::vector<float> block(10);
        for (float n = 1; !stop.load(); ++n) {
            std::fill(block.begin(), block.end(), n);
            b.push_mono(block);
        }
    });
    for (int round = 0; round < 300; ++round) {
        // A cap of 95 is deliberately no multiple of 10, so a full recording ends in half a block.
        // The wait below for 40 samples goes beyond the 30 of pre-roll, so each list taken spans
        // the change from pre-roll to recording.
        b.begin_recording(95);
        while (b.sample_count() < 40) std::this_thread::yield();
        const auto taken = b.take_samples();
        ASSERT_LE(taken.size(), 95u);
        // Whole blocks, except that the cap may cut the last one.
        const std::size_t whole = taken.size() == 95 ? 90 : taken.size();
        // At the cap, the last 5 samples belong to a cut block and are left out, giving 90. A
        // shorter list, say 50 samples, must be made of whole blocks as it is.
        ASSERT_EQ(whole % 10, 0u) << "round " << round;
        for (std::size_t i = 1; i < taken.size(); ++i) {
            // The value may change only at an index divisible by 10, and only upwards. A block
            // split by begin_recording or take_samples would put a change at some other index, and
            // blocks out of order would make the value fall.
            ASSERT_TRUE(taken[i] == taken[i - 1] || (i % 10 == 0 && taken[i] > taken[i - 1])) << "round " << round;
        }
    }
    // The flag must be set before the join, or the join would wait forever. The join must come
    // before the end of the test, because the thread uses the buffer and the flag by reference.
    stop = true;
    capture.join();
}

TEST(TakeAudio, ResamplesEmptiesAndReportsTheError) {
    CaptureBuffer b(48000);
    b.begin_recording(48000 * 30);
    // 48 blocks of 1000 samples are one second at 48 kHz, which becomes 16000 samples at 16 kHz.
    // That is far below the 30 second cap, so nothing is cut.
    for (int i = 0; i < 48; ++i) b.push_mono(std::vector<float>(1000, 0.1f));
    auto taken = take_audio_16k(b, 48000);
    EXPECT_EQ(taken.samples.size(), 16000u);
    EXPECT_FALSE(taken.capture_failed);
    EXPECT_FALSE(b.recording());
    EXPECT_EQ(b.sample_count(), 0u);
    b.push_mono(std::vector<float>{0.3f});
    EXPECT_FLOAT_EQ(b.take_level(), 0.3f);  // level reading still works

    EXPECT_TRUE(take_audio_16k(b, 48000).samples.size() == 0);  // one pre-roll sample gives nothing at 1/3

    CaptureBuffer empty(44100);
    EXPECT_TRUE(take_audio_16k(empty, 44100).samples.empty());

    // The device already runs at 16 kHz, so the samples must come through unchanged, and exact
    // comparison is right here.
    CaptureBuffer direct(16000);
    direct.begin_recording(100);
    direct.push_mono(std::vector<float>{0.1f, 0.2f, 0.3f});
    EXPECT_EQ(take_audio_16k(direct, 16000).samples, (std::vector<float>{0.1f, 0.2f, 0.3f}));

    CaptureBuffer failed(48000);
    failed.begin_recording(48000);
    failed.push_mono(std::vector<float>(4800, 0.1f));
    failed.on_error({pa::StreamErrorKind::device_lost, "gone"});
    // An error does not discard what was recorded before it: the 4800 samples still come back as
    // 1600, with capture_failed set beside them.
    auto lost = take_audio_16k(failed, 48000);
    EXPECT_TRUE(lost.capture_failed);
    EXPECT_EQ(lost.samples.size(), 1600u);
    EXPECT_TRUE(failed.error());  // not cleared
}

// The phrase "access is denied" matches in either letter case, but the hexadecimal code only with
// a small x. Near misses such as "Access denied" count as ordinary failures, and their text
// follows the mic_failed prefix unchanged, even when empty.
TEST(MicErrorCode, DeniedTextsAndEverythingElse) {
    const struct {
        const char* text;
        const char* code;
    } cases[] = {
        {"Access is denied.", "mic_denied"},
        {"ACCESS IS DENIED", "mic_denied"},
        {"failed (0x80070005)", "mic_denied"},
        {"failed (0X80070005)", "mic_failed: failed (0X80070005)"},
        {"permission was refused", "mic_failed: permission was refused"},
        {"Access denied", "mic_failed: Access denied"},
        {"", "mic_failed: "},
    };
    for (const auto& c : cases) EXPECT_EQ(mic_error_code(c.text), c.code) << c.text;
}

// The default device is set apart from the list, so it need not appear in it; "Built-in" usually
// does not. An entry of nullopt stands for a device whose name cannot be read.
FakeAudioHost host_with(std::vector<std::optional<std::string>> names, std::string def = "Built-in") {
    FakeAudioHost h;
    h.names = std::move(names);
    h.default_device = pa::InputDevice{std::move(def), true};
    return h;
}

TEST(SelectMic, ExactNameElseTheDefault) {
    auto h = host_with({"Headset", std::nullopt, "USB Mic", "USB Mic"});
    // Holds the host by reference, so the changes made to it further down affect later picks.
    auto pick = [&](std::optional<std::string> n) { return select_mic(h, n); };
    EXPECT_EQ(pick("USB Mic")->name, "USB Mic");
    EXPECT_FALSE(pick("USB Mic")->is_default);
    EXPECT_EQ(pick("usb mic")->name, "Built-in");  // letter case counts
    EXPECT_TRUE(pick("usb mic")->is_default);
    EXPECT_EQ(pick(std::nullopt)->name, "Built-in");
    // The trailing space is not trimmed, so this name matches nothing and the default is chosen.
    EXPECT_EQ(pick("USB Mic ")->name, "Built-in");

    h.names.reset();  // enumeration fails: no fall-back for a named device
    EXPECT_FALSE(pick("USB Mic"));
    EXPECT_EQ(pick(std::nullopt)->name, "Built-in");

    h.default_device.reset();
    // Here enumeration succeeds but finds no devices. The unknown name falls back to the default,
    // and as there is none, nothing is selected.
    h.names = std::vector<std::optional<std::string>>{};
    EXPECT_FALSE(pick("x"));
}

TEST(ListInputDevices, SkipsUnreadableAndConsecutiveDuplicates) {
    // Only neighbouring duplicates merge: the later "A" and "B" stay because another name stands
    // between them and their first appearance.
    auto h = host_with({"A", "A", std::nullopt, "B", "A", "B", "B"});
    EXPECT_EQ(list_input_devices(h), (std::vector<std::string>{"A", "B", "A", "B"}));
    EXPECT_EQ(mics_command(h).dump(), R"(["A","B","A","B"])");
    // A failed enumeration looks the same as having no devices: an empty list, and "[]" from the
    // command, not an error.
    h.names.reset();
    EXPECT_TRUE(list_input_devices(h).empty());
    EXPECT_EQ(mics_command(h).dump(), "[]");
}

// Takes the result by value, so a microphone that did open is destroyed on return. The text
// "(opened)" equals no error code, so an unexpected success fails the comparison.
std::string error_of(OpenMicResult r) {
    auto* e = std::get_if<std::string>(&r);
    return e ? *e : "(opened)";
}

TEST(OpenMic, ErrorsBecomeCodes) {
    {
        FakeAudioHost h;
        h.names = std::vector<std::optional<std::string>>{};
        EXPECT_EQ(error_of(open_mic(h, std::nullopt)), "no_mic");
        EXPECT_EQ(error_of(open_mic(h, "Headset")), "no_mic");
    }
    const struct {
        pa::SampleFormat format;
        const char* code;
    } formats[] = {
        {pa::SampleFormat::u8, "mic_failed: sample format u8"},
        {pa::SampleFormat::i24, "mic_failed: sample format i24"},
        {pa::SampleFormat::i64, "mic_failed: sample format i64"},
        {pa::SampleFormat::f64, "mic_failed: sample format f64"},
    };
    // These formats are refused before a stream is built, which the empty stream list shows. The
    // error names the format.
    for (const auto& f : formats) {
        auto h = host_with({"A"});
        h.config.format = f.format;
        EXPECT_EQ(error_of(open_mic(h, std::nullopt)), f.code);
        EXPECT_TRUE(h.streams.empty());
    }
    {
        auto h = host_with({"A"});
        h.config_error = pa::audio_failed("device does not support input");
        EXPECT_EQ(error_of(open_mic(h, "A")), "mic_failed: device does not support input");
        h.config_error = pa::audio_failed("Access is denied.");
        EXPECT_EQ(error_of(open_mic(h, "A")), "mic_denied");
    }
    {
        auto h = host_with({"A"});
        // These words alone would give mic_failed, since they lack the "is" that mic_error_code
        // looks for. The mic_denied result therefore depends on the error being made with
        // access_denied.
        h.build_error =
            pa::access_denied("the input stream cannot be opened: Access denied");  // the sound server's words
        EXPECT_EQ(error_of(open_mic(h, "A")), "mic_denied");
        h.build_error = pa::audio_failed("busy");
        EXPECT_EQ(error_of(open_mic(h, "A")), "mic_failed: busy");
    }
    {
        auto h = host_with({"A"});
        // Starting fails after the stream has been built, so open_mic has something to clean up:
        // one stream exists and must be closed.
        h.start_error = pa::audio_failed("cannot start");
        EXPECT_EQ(error_of(open_mic(h, "A")), "mic_failed: cannot start");
        ASSERT_EQ(h.streams.size(), 1u);
        EXPECT_TRUE(h.streams[0]->closed);
    }
}

TEST(OpenMic, StreamFillsTheBufferUntilClosed) {
    auto h = host_with({"Headset", "Built-in"});
    auto r = open_mic(h, "Headset");
    ASSERT_TRUE(std::holds_alternative<OpenMic>(r));
    OpenMic mic = std::move(std::get<OpenMic>(r));
    EXPECT_EQ(mic.device_name, "Headset");
    EXPECT_EQ(mic.sample_rate, 48000u);
    ASSERT_EQ(h.streams.size(), 1u);
    auto stream = h.streams[0];
    EXPECT_TRUE(stream->started);
    EXPECT_EQ(stream->device.name, "Headset");
    EXPECT_EQ(stream->config.channels, 2);  // opened in the device's own configuration

    // Two stereo frames, with means 0.3 and -0.5. The block is delivered once before the recording
    // and once during it, which makes the four mono samples below.
    const auto block = bytes_of<float>({0.2f, 0.4f, -1.0f, 0.0f});
    stream->callbacks.data(block);
    // A second handle keeps the buffer alive after mic.close() and lets the use count at the end
    // show who else still holds it.
    auto buffer = mic.buffer;
    EXPECT_TRUE(buffer->data_seen());
    buffer->begin_recording(100);  // the pre-roll block leads the recording
    stream->callbacks.data(block);
    const auto mono = buffer->take_samples();
    ASSERT_EQ(mono.size(), 4u);
    EXPECT_FLOAT_EQ(mono[0], 0.3f);  // each stereo frame is the mean of its two samples
    EXPECT_FLOAT_EQ(mono[1], -0.5f);
    EXPECT_FLOAT_EQ(mono[2], 0.3f);
    stream->callbacks.error({pa::StreamErrorKind::device_lost, "unplugged"});
    EXPECT_EQ(buffer->error(), "unplugged");

    mic.close();
    EXPECT_TRUE(stream->closed);
    EXPECT_FALSE(mic.buffer);
    EXPECT_TRUE(mic.device_name.empty());
    EXPECT_EQ(buffer.use_count(), 1);  // the callbacks let go of the buffer with the stream
}

TEST(DropStaleMic, ClosesFailedOrReplacedMicrophones) {
    // Opens a microphone into an optional, the form drop_stale_mic works on. If opening fails, the
    // slot stays empty.
    auto open_in = [](FakeAudioHost& h, std::optional<std::string> name) {
        std::optional<OpenMic> slot;
        auto r = open_mic(h, name);
        if (auto* m = std::get_if<OpenMic>(&r)) slot = std::move(*m);
        return slot;
    };
    {
        auto h = host_with({"Headset"});
        auto slot = open_in(h, "Headset");
        drop_stale_mic(h, slot, "Headset");
        EXPECT_TRUE(slot);  // still the device the setting selects
        // The setting still selects this device, so the error alone is what makes the next call
        // drop it.
        slot->buffer->on_error({pa::StreamErrorKind::device_lost, "gone"});
        drop_stale_mic(h, slot, "Headset");
        EXPECT_FALSE(slot);
        EXPECT_TRUE(h.streams[0]->closed);
    }
    {
        auto h = host_with({"Headset"});
        auto slot = open_in(h, std::nullopt);  // the default, "Built-in"
        drop_stale_mic(h, slot, "Gone");       // falls back to the same default
        EXPECT_TRUE(slot);
        // The open device is "Built-in" while the setting now finds "Headset", so the slot is
        // emptied although its stream has not failed.
        drop_stale_mic(h, slot, "Headset");  // now selects another device
        EXPECT_FALSE(slot);
    }
    {
        auto h = host_with({"Headset"});
        auto slot = open_in(h, "Headset");
        // With enumeration failing, select_mic returns nothing for a named device, and an open
        // microphone that matches no selection is dropped too.
        h.names.reset();  // the device can no longer be found
        drop_stale_mic(h, slot, "Headset");
        EXPECT_FALSE(slot);
        // An empty slot is allowed and stays empty; the call does not open a microphone.
        std::optional<OpenMic> empty;
        drop_stale_mic(h, empty, "Headset");
        EXPECT_FALSE(empty);
    }
}

}  // namespace
}  // namespace ov::audio
