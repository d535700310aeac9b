// The audio host on SDL2 (PulseAudio or PipeWire underneath).
//
// SDL2 has no error callback for a running stream, so a watch thread looks for lost devices: the
// device's status (SDL disables a device it has lost), SDL's removal events, and a watchdog for
// a stream that delivered audio and then went quiet (a starved source says nothing). SDL sees a
// removal only for a device opened by its name, so the default microphone is opened by the name
// of the sound server's current default source (pulse_default_source.h); opened as "the
// default", the server would move the stream to another source instead of ending it. SDL can
// block in closing a capture device while its source delivers nothing, so streams are closed on
// threads of their own (see close_later).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "applog/log.h"
#include "common/thread_name.h"
#include "platform/audio/audio_host.h"
#include "platform/audio/pulse_default_source.h"
#include "platform/audio/sdl_device_names.h"
#include "platform/audio/sdl_shared.h"

namespace ov::platform::audio {

namespace sdl {
namespace {

std::mutex g_watch_mutex;  // the streams being watched; taken after the device lock

}  // namespace
}  // namespace sdl

namespace {

using Clock = std::chrono::steady_clock;

// A running stream's state shared with SDL's audio thread and the watch thread.
struct StreamContext {
    StreamCallbacks callbacks;
    SDL_AudioDeviceID id = 0;
    std::atomic<bool> closed{false};
    std::atomic<bool> started{false};
    std::atomic<bool> failed{false};         // an error has been reported
    std::atomic<std::int64_t> last_data{0};  // steady-clock nanoseconds of the last block, 0 before any
};

// No audio for this long after audio has flowed counts as a lost device.
constexpr std::chrono::milliseconds kSilenceLimit{700};
constexpr std::chrono::milliseconds kWatchPeriod{100};  // while at least one stream is open
constexpr int kOpenAttempts = 4;
constexpr std::chrono::milliseconds kOpenRetryWait{150};

std::vector<StreamContext*> g_watched;  // under g_watch_mutex
// A stream joined g_watched. Never destroyed: the watch thread may wait on it while the process exits.
std::condition_variable& watch_wake() {
    static auto* cv = new std::condition_variable;
    return *cv;
}

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

void SDLCALL on_sdl_capture(void* userdata, Uint8* data, int len) {
    auto* ctx = static_cast<StreamContext*>(userdata);
    if (ctx->closed.load() || len <= 0) return;
    ctx->last_data.store(now_ns());
    ctx->callbacks.data(
        std::span<const std::byte>(reinterpret_cast<const std::byte*>(data), static_cast<std::size_t>(len)));
}

// Closes a stream's SDL device off the owner's thread. SDL waits in closing for its capture
// thread, which sits in the sound server's event loop until the next event on that stream: a
// source that delivers nothing (suspended, or starved after a removal) never sends one, and the
// close never returns. So each close gets a thread of its own and runs without the device lock:
// a stuck close then holds nothing but its own device, and every other open, close and cue goes
// on. (The callbacks were cut off before, so a late close changes nothing the owner can see.)
void close_later(std::unique_ptr<StreamContext> owned) {
    std::shared_ptr<StreamContext> ctx(std::move(owned));
    ov::spawn_thread([ctx] { sdl::api().SDL_CloseAudioDevice(ctx->id); }).detach();
}

void report(StreamContext& ctx, StreamErrorKind kind, const char* message) {
    if (ctx.failed.exchange(true)) return;
    ov::applog::log_line(std::string("audio: input stream lost: ") + message);
    if (ctx.callbacks.error) ctx.callbacks.error(StreamError{kind, message});
}

void watch_once() {
    std::vector<SDL_AudioDeviceID> removed;
    std::unique_lock dev(sdl::device_mutex());
    SDL_Event events[16];
    int got;
    while ((got = sdl::api().SDL_PeepEvents(events, 16, SDL_GETEVENT, SDL_AUDIODEVICEADDED, SDL_AUDIODEVICEREMOVED)) >
           0) {
        for (int i = 0; i < got; ++i) {
            if (events[i].type == SDL_AUDIODEVICEREMOVED && events[i].adevice.iscapture) {
                removed.push_back(events[i].adevice.which);
            }
        }
    }
    sdl::api().SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);  // nobody else reads SDL's queue
    std::lock_guard watch(sdl::g_watch_mutex);
    struct Lost {
        StreamContext* ctx;
        const char* why;
    };
    std::vector<Lost> lost;
    const std::int64_t now = now_ns();
    for (StreamContext* ctx : g_watched) {
        if (ctx->failed.load() || !ctx->started.load()) continue;
        if (std::find(removed.begin(), removed.end(), ctx->id) != removed.end()) {
            lost.push_back({ctx, "The microphone was disconnected"});
        } else if (sdl::api().SDL_GetAudioDeviceStatus(ctx->id) == SDL_AUDIO_STOPPED) {
            lost.push_back({ctx, "The microphone stopped: the device is no longer available"});
        } else {
            const std::int64_t last = ctx->last_data.load();
            if (last != 0 && now - last > std::chrono::nanoseconds(kSilenceLimit).count()) {
                lost.push_back({ctx, "The microphone stopped delivering audio"});
            }
        }
    }
    dev.unlock();
    for (const Lost& l : lost) report(*l.ctx, StreamErrorKind::device_lost, l.why);
}

void start_watch_thread() {
    static std::once_flag once;
    std::call_once(once, [] {
        ov::spawn_thread([] {
            for (;;) {
                {
                    // With no stream open there is nothing to watch: the thread sleeps until one
                    // opens, so an idle program never wakes for it.
                    std::unique_lock watch(sdl::g_watch_mutex);
                    watch_wake().wait(watch, [] { return !g_watched.empty(); });
                }
                std::this_thread::sleep_for(kWatchPeriod);
                watch_once();
            }
        }).detach();
    });
}

class SdlInputStream final : public InputStream {
public:
    explicit SdlInputStream(std::unique_ptr<StreamContext> ctx) : ctx_(std::move(ctx)) {}

    ~SdlInputStream() override {
        // No callback runs after this: SDL calls the data callback under the device's own lock,
        // and the watch thread reports errors under the watch lock.
        sdl::api().SDL_LockAudioDevice(ctx_->id);
        ctx_->closed.store(true);
        sdl::api().SDL_UnlockAudioDevice(ctx_->id);
        {
            std::lock_guard watch(sdl::g_watch_mutex);
            std::erase(g_watched, ctx_.get());
            ctx_->callbacks = {};  // releases what the callbacks hold (the capture buffer)
        }
        close_later(std::move(ctx_));
    }

    Result<void> start() override {
        {
            std::lock_guard dev(sdl::device_mutex());
            sdl::api().SDL_PauseAudioDevice(ctx_->id, 0);
        }
        ctx_->started.store(true);
        return {};
    }

private:
    std::unique_ptr<StreamContext> ctx_;
};

Error sdl_error(const char* what) {
    std::string text = what;
    if (const std::string detail = sdl::last_error(); !detail.empty()) {
        text += ": ";
        text += detail;
    }
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    // PulseAudio and PipeWire refuse access in these words.
    const bool denied =
        lower.find("access denied") != std::string::npos || lower.find("permission denied") != std::string::npos;
    return denied ? access_denied(std::move(text)) : audio_failed(std::move(text));
}

SampleFormat from_sdl(SDL_AudioFormat f) {
    switch (f) {
        case AUDIO_S16SYS: return SampleFormat::i16;
        case AUDIO_S32SYS: return SampleFormat::i32;
        case AUDIO_F32SYS: return SampleFormat::f32;
        case AUDIO_U8: return SampleFormat::u8;
        case AUDIO_S8: return SampleFormat::i8;
        case AUDIO_U16SYS: return SampleFormat::u16;
        default: return SampleFormat::unknown;
    }
}

// Where SDL asks for this when it opens a device whose own configuration it does not know.
constexpr std::uint32_t kAskedRate = 48000;

// A device's configuration as SDL reports it. SDL's PipeWire driver (2.26) reports no rate, and
// may report no channels or format, for the sources it lists; SDL then converts to whatever the
// stream asks for, so the stream asks for 48 kHz 32-bit float (and one channel) in their place.
DeviceConfig config_of(const SDL_AudioSpec& spec) {
    DeviceConfig config;
    config.sample_rate = spec.freq > 0 ? static_cast<std::uint32_t>(spec.freq) : kAskedRate;
    config.channels = spec.channels > 0 ? spec.channels : 1;
    config.format = spec.format != 0 ? from_sdl(spec.format) : SampleFormat::f32;
    return config;
}

SDL_AudioFormat to_sdl(SampleFormat f) {
    switch (f) {
        case SampleFormat::i16: return AUDIO_S16SYS;
        case SampleFormat::i32: return AUDIO_S32SYS;
        default: return AUDIO_F32SYS;
    }
}

// SDL's capture device names in its order (an unreadable one as none). Reading the count first
// also makes SDL drop the devices removed since the last read. The caller holds the device lock
// and has started SDL's audio.
std::optional<std::vector<std::optional<std::string>>> sdl_capture_names() {
    const int n = sdl::api().SDL_GetNumAudioDevices(1);
    if (n < 0) return std::nullopt;
    std::vector<std::optional<std::string>> out;
    for (int i = 0; i < n; ++i) {
        const char* name = sdl::api().SDL_GetAudioDeviceName(i, 1);
        out.push_back(name ? std::optional<std::string>(name) : std::nullopt);
    }
    return out;
}

std::vector<std::string> or_empty(const std::vector<std::optional<std::string>>& names) {
    std::vector<std::string> out;
    for (const auto& n : names) out.push_back(n.value_or(std::string()));
    return out;
}

// The capture device shown under this name: its index and SDL's own name for it (which may carry
// SDL's number, see sdl_device_names.h). The caller holds the device lock.
struct Listed {
    int index = -1;
    std::string sdl_name;
};
std::optional<Listed> capture_device(const std::string& name) {
    if (name.empty()) return std::nullopt;
    const auto names = sdl_capture_names();
    if (!names) return std::nullopt;
    const auto plain = or_empty(*names);
    const int i = sdl::index_of_shown_name(plain, name);
    if (i < 0) return std::nullopt;
    return Listed{i, plain[static_cast<std::size_t>(i)]};
}

class SdlAudioHost final : public AudioHost {
public:
    std::optional<std::vector<std::optional<std::string>>> input_device_names() override {
        std::lock_guard dev(sdl::device_mutex());
        if (!sdl::ensure_audio_started()) return std::nullopt;
        auto names = sdl_capture_names();
        if (!names) return std::nullopt;
        const auto shown = sdl::shown_device_names(or_empty(*names));
        for (std::size_t i = 0; i < names->size(); ++i) {
            if ((*names)[i]) (*names)[i] = shown[i];
        }
        return names;
    }

    std::optional<InputDevice> default_input() override {
        // The sound server's own answer first: SDL's default is the one it saw when it started.
        const std::optional<pulse::DefaultSource> server_default = pulse::default_source();
        std::lock_guard dev(sdl::device_mutex());
        if (!sdl::ensure_audio_started()) return std::nullopt;
        if (server_default) return InputDevice{server_default->description, true};
        char* name = nullptr;
        SDL_AudioSpec spec;
        if (sdl::api().SDL_GetDefaultAudioInfo(&name, &spec, 1) == 0) {
            InputDevice d{name ? name : "", true};
            sdl::api().SDL_free(name);
            return d;
        }
        // The driver cannot tell its default: the first device stands for it.
        if (const auto names = sdl_capture_names(); names && !names->empty()) {
            return InputDevice{sdl::shown_device_names(or_empty(*names)).front(), true};
        }
        return std::nullopt;
    }

    Result<DeviceConfig> default_config(const InputDevice& device) override {
        {
            std::lock_guard dev(sdl::device_mutex());
            if (!sdl::ensure_audio_started()) return sdl_error("audio is not available");
            if (const auto listed = capture_device(device.name)) {
                SDL_AudioSpec spec{};
                if (sdl::api().SDL_GetAudioDeviceSpec(listed->index, 1, &spec) != 0) {
                    return sdl_error("the device's input configuration cannot be read");
                }
                return config_of(spec);
            }
            if (!device.is_default) return audio_failed("The requested device is no longer available");
        }
        // A default SDL does not list (a monitor, or a source SDL has not caught up with): the
        // sound server describes it. Asked without the device lock, as it waits for the server.
        const std::optional<pulse::DefaultSource> server_default = pulse::default_source();
        if (server_default && server_default->description == device.name) {
            if (server_default->config.sample_rate == 0 || server_default->config.channels == 0) {
                return audio_failed("the device reports no input configuration");
            }
            return server_default->config;
        }
        std::lock_guard dev(sdl::device_mutex());
        if (!sdl::ensure_audio_started()) return sdl_error("audio is not available");
        char* name = nullptr;
        SDL_AudioSpec spec{};
        if (sdl::api().SDL_GetDefaultAudioInfo(&name, &spec, 1) == 0) {
            sdl::api().SDL_free(name);
            return config_of(spec);
        }
        return audio_failed("The requested device is no longer available");
    }

    Result<std::unique_ptr<InputStream>> build_input_stream(const InputDevice& device, const DeviceConfig& config,
                                                            StreamCallbacks callbacks) override {
        auto ctx = std::make_unique<StreamContext>();
        ctx->callbacks = std::move(callbacks);
        SDL_AudioSpec want{};
        want.freq = static_cast<int>(config.sample_rate);
        want.format = to_sdl(config.format);
        want.channels = static_cast<Uint8>(config.channels);
        want.samples = 0;  // SDL's default buffer for the rate
        want.callback = on_sdl_capture;
        want.userdata = ctx.get();
        SDL_AudioSpec got;
        for (int attempt = 1;; ++attempt) {
            {
                std::lock_guard dev(sdl::device_mutex());
                if (!sdl::ensure_audio_started()) return sdl_error("audio is not available");
                {
                    // While nothing was watched nobody read SDL's queue: what it holds is about devices
                    // closed since (whose ids SDL gives out again), never about the one opened now.
                    std::lock_guard watch(sdl::g_watch_mutex);
                    if (g_watched.empty()) sdl::api().SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
                }
                // Opened by its name, the sound server ends the stream when its source goes away, and
                // SDL reports the device lost; opened as "the default", the server would move it to
                // another source without a word. Only a default SDL does not list (the monitor of an
                // output) is opened as "the default".
                const std::optional<Listed> listed = capture_device(device.name);
                const char* name = listed              ? listed->sdl_name.c_str()
                                   : device.is_default ? nullptr
                                                       : device.name.c_str();
                ctx->id = sdl::api().SDL_OpenAudioDevice(name, 1, &want, &got, 0);
                if (ctx->id != 0) break;
                if (attempt == kOpenAttempts) return sdl_error("the input stream cannot be opened");
            }
            // A microphone unplugged and plugged straight back in can stand in SDL's list under
            // the entry of its removed source for a moment: look it up again once SDL caught up.
            std::this_thread::sleep_for(kOpenRetryWait);
        }
        {
            std::lock_guard watch(sdl::g_watch_mutex);
            g_watched.push_back(ctx.get());
        }
        watch_wake().notify_one();
        start_watch_thread();
        return std::unique_ptr<InputStream>(new SdlInputStream(std::move(ctx)));
    }
};

}  // namespace

AudioHost& system_audio_host() {
    static SdlAudioHost* host = new SdlAudioHost;  // lives as long as the process
    return *host;
}

}  // namespace ov::platform::audio
