/*
 * Turns a saved device name into a running capture stream and later decides whether that stream
 * may be kept. Opening runs in a fixed order: pick a device, ask for its default format, make the
 * buffer and callbacks, then build and start the stream. Both callbacks share ownership of the
 * buffer, so samples and stream errors meet in the one object that the stale check reads.
 */
#include "audio/mic.h"

#include <utility>

namespace ov::audio {

namespace pa = platform::audio;

std::optional<pa::InputDevice> select_mic(pa::AudioHost& host, const std::optional<std::string>& name) {
    if (name) {
        auto names = host.input_device_names();
        if (!names) return std::nullopt;
        for (const auto& n : *names) {
            if (n && *n == *name) return pa::InputDevice{*n, false};
        }
    }
    return host.default_input();
}

// The number is searched in the text as given, the phrase in a copy with ASCII letters lowered, so
// "Access is DENIED" also matches. The failure code carries the text in its original spelling.
std::string mic_error_code(std::string_view text) {
    if (text.find("0x80070005") != std::string_view::npos) return "mic_denied";
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (lower.find("access is denied") != std::string::npos) return "mic_denied";
    return "mic_failed: " + std::string(text);
}

namespace {

// The sound server refuses access in its own words; those count as a denial too.
std::string host_error_code(const Error& error) {
    return error.code == pa::kAccessDenied ? std::string("mic_denied") : mic_error_code(error.detail);
}

}  // namespace

OpenMicResult open_mic(pa::AudioHost& host, const std::optional<std::string>& name) {
    std::optional<pa::InputDevice> device = select_mic(host, name);
    if (!device) return std::string("no_mic");

    auto config = host.default_config(*device);
    if (!config) return host_error_code(config.error());
    const pa::DeviceConfig cfg = config.value();
    if (cfg.format != pa::SampleFormat::i16 && cfg.format != pa::SampleFormat::i32 &&
        cfg.format != pa::SampleFormat::f32) {
        return "mic_failed: sample format " + std::string(pa::short_name(cfg.format));
    }

    auto buffer = std::make_shared<CaptureBuffer>(cfg.sample_rate);
    pa::StreamCallbacks callbacks;
    {
        // The data callback's scratch list lives with the callback; callbacks of one stream never
        // run at the same time.
        auto scratch = std::make_shared<std::vector<float>>();
        // Room for 1024 mono samples is set aside here, so that shorter blocks need not grow the
        // list inside the callback.
        scratch->reserve(1024);
        callbacks.data = [buffer, scratch, format = cfg.format,
                          channels = cfg.channels](std::span<const std::byte> block) {
            mix_to_mono(block, format, channels, *scratch);
            buffer->push_mono(*scratch);
        };
        callbacks.error = [buffer](const pa::StreamError& error) { buffer->on_error(error); };
    }
    auto built = host.build_input_stream(*device, cfg, std::move(callbacks));
    if (!built) return host_error_code(built.error());
    std::unique_ptr<pa::InputStream> stream = std::move(built).value();
    if (auto started = stream->start(); !started) {
        stream.reset();
        return host_error_code(started.error());
    }

    OpenMic mic;
    mic.stream = std::move(stream);
    mic.device_name = device->name;
    mic.buffer = std::move(buffer);
    mic.sample_rate = cfg.sample_rate;
    return mic;
}

void drop_stale_mic(pa::AudioHost& host, std::optional<OpenMic>& slot, const std::optional<std::string>& saved_name) {
    if (!slot) return;
    // A slot without a buffer counts as failed; in either case the devices are not queried again.
    bool stale = !slot->buffer || slot->buffer->error().has_value();
    if (!stale) {
        auto device = select_mic(host, saved_name);
        // Without a saved name this compares with the present default, so a changed default device
        // makes the slot stale too.
        stale = !device || device->name != slot->device_name;
    }
    if (stale) slot.reset();  // the OpenMic's destructor closes it
}

std::vector<std::string> list_input_devices(pa::AudioHost& host) {
    std::vector<std::string> out;
    auto names = host.input_device_names();
    if (!names) return out;
    for (const auto& n : *names) {
        if (!n) continue;
        // Only neighbours are compared: A, A, B, A comes out as A, B, A.
        if (!out.empty() && out.back() == *n) continue;
        out.push_back(*n);
    }
    return out;
}

}  // namespace ov::audio
