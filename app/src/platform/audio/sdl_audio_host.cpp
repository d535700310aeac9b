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

#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "applog/log.h"
#include "common/thread_name.h"
#include "platform/audio/audio_host.h"
#include "platform/audio/pulse_default_source.h"
#include "platform/audio/sdl_shared.h"

namespace ov::platform::audio {

namespace sdl {

namespace {

std::mutex g_watch_mutex;  // the streams being watched; taken after the device lock

}  // namespace

std::mutex& device_mutex() {
    static std::mutex m;
    return m;
}

bool ensure_audio_started() {
    static bool started = false;
    if (started) return true;
    // The program handles its own signals; SDL must not turn them into events.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "Orvanta");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO | SDL_INIT_EVENTS) != 0) return false;
    started = true;
    return true;
}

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
    ov::spawn_thread([ctx] { SDL_CloseAudioDevice(ctx->id); }).detach();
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
    while ((got = SDL_PeepEvents(events, 16, SDL_GETEVENT, SDL_AUDIODEVICEADDED, SDL_AUDIODEVICEREMOVED)) > 0) {
        for (int i = 0; i < got; ++i) {
            if (events[i].type == SDL_AUDIODEVICEREMOVED && events[i].adevice.iscapture) {
                removed.push_back(events[i].adevice.which);
            }
        }
    }
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);  // nobody else reads SDL's queue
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
        } else if (SDL_GetAudioDeviceStatus(ctx->id) == SDL_AUDIO_STOPPED) {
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
        SDL_LockAudioDevice(ctx_->id);
        ctx_->closed.store(true);
        SDL_UnlockAudioDevice(ctx_->id);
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
            SDL_PauseAudioDevice(ctx_->id, 0);
        }
        ctx_->started.store(true);
        return {};
    }

private:
    std::unique_ptr<StreamContext> ctx_;
};

Error sdl_error(const char* what) {
    std::string text = what;
    const char* detail = SDL_GetError();
    if (detail && *detail) {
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

SDL_AudioFormat to_sdl(SampleFormat f) {
    switch (f) {
        case SampleFormat::i16: return AUDIO_S16SYS;
        case SampleFormat::i32: return AUDIO_S32SYS;
        default: return AUDIO_F32SYS;
    }
}

// The index of the capture device SDL lists under this name, or -1. The caller holds the device
// lock and has started SDL's audio.
int capture_index(const std::string& name) {
    if (name.empty()) return -1;
    const int n = SDL_GetNumAudioDevices(1);
    for (int i = 0; i < n; ++i) {
        const char* listed = SDL_GetAudioDeviceName(i, 1);
        if (listed && name == listed) return i;
    }
    return -1;
}

class SdlAudioHost final : public AudioHost {
public:
    std::optional<std::vector<std::optional<std::string>>> input_device_names() override {
        std::lock_guard dev(sdl::device_mutex());
        if (!sdl::ensure_audio_started()) return std::nullopt;
        const int n = SDL_GetNumAudioDevices(1);
        if (n < 0) return std::nullopt;
        std::vector<std::optional<std::string>> out;
        for (int i = 0; i < n; ++i) {
            const char* name = SDL_GetAudioDeviceName(i, 1);
            out.push_back(name ? std::optional<std::string>(name) : std::nullopt);
        }
        return out;
    }

    std::optional<InputDevice> default_input() override {
        // The sound server's own answer first: SDL's default is the one it saw when it started.
        const std::optional<pulse::DefaultSource> server_default = pulse::default_source();
        std::lock_guard dev(sdl::device_mutex());
        if (!sdl::ensure_audio_started()) return std::nullopt;
        if (server_default) return InputDevice{server_default->description, true};
        char* name = nullptr;
        SDL_AudioSpec spec;
        if (SDL_GetDefaultAudioInfo(&name, &spec, 1) == 0) {
            InputDevice d{name ? name : "", true};
            SDL_free(name);
            return d;
        }
        // The driver cannot tell its default: the first device stands for it.
        if (SDL_GetNumAudioDevices(1) > 0) {
            const char* first = SDL_GetAudioDeviceName(0, 1);
            return InputDevice{first ? first : "", true};
        }
        return std::nullopt;
    }

    Result<DeviceConfig> default_config(const InputDevice& device) override {
        const std::optional<pulse::DefaultSource> server_default =
            device.is_default ? pulse::default_source() : std::nullopt;
        std::lock_guard dev(sdl::device_mutex());
        if (!sdl::ensure_audio_started()) return sdl_error("audio is not available");
        SDL_AudioSpec spec;
        SDL_zero(spec);
        bool found = false;
        if (const int i = capture_index(device.name); i >= 0) {
            if (SDL_GetAudioDeviceSpec(i, 1, &spec) != 0) {
                return sdl_error("the device's input configuration cannot be read");
            }
            found = true;
        }
        if (!found && server_default && server_default->description == device.name) {
            // A default SDL does not list (a monitor, or a source SDL has not caught up with).
            if (server_default->config.sample_rate == 0 || server_default->config.channels == 0) {
                return audio_failed("the device reports no input configuration");
            }
            return server_default->config;
        }
        if (!found && device.is_default) {
            char* name = nullptr;
            if (SDL_GetDefaultAudioInfo(&name, &spec, 1) == 0) {
                SDL_free(name);
                found = true;
            }
        }
        if (!found) return audio_failed("The requested device is no longer available");
        if (spec.freq <= 0 || spec.channels == 0) return audio_failed("the device reports no input configuration");
        return DeviceConfig{static_cast<std::uint32_t>(spec.freq), spec.channels, from_sdl(spec.format)};
    }

    Result<std::unique_ptr<InputStream>> build_input_stream(const InputDevice& device, const DeviceConfig& config,
                                                            StreamCallbacks callbacks) override {
        auto ctx = std::make_unique<StreamContext>();
        ctx->callbacks = std::move(callbacks);
        SDL_AudioSpec want;
        SDL_zero(want);
        want.freq = static_cast<int>(config.sample_rate);
        want.format = to_sdl(config.format);
        want.channels = static_cast<Uint8>(config.channels);
        want.samples = 0;  // SDL's default buffer for the rate
        want.callback = on_sdl_capture;
        want.userdata = ctx.get();
        SDL_AudioSpec got;
        {
            std::lock_guard dev(sdl::device_mutex());
            if (!sdl::ensure_audio_started()) return sdl_error("audio is not available");
            {
                // While nothing was watched nobody read SDL's queue: what it holds is about devices
                // closed since (whose ids SDL gives out again), never about the one opened now.
                std::lock_guard watch(sdl::g_watch_mutex);
                if (g_watched.empty()) SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
            }
            // Opened by its name, the sound server ends the stream when its source goes away, and
            // SDL reports the device lost; opened as "the default", the server would move it to
            // another source without a word. Only a default SDL does not list (the monitor of an
            // output) is opened as "the default".
            const bool listed = capture_index(device.name) >= 0;
            const char* name = device.is_default && !listed ? nullptr : device.name.c_str();
            ctx->id = SDL_OpenAudioDevice(name, 1, &want, &got, 0);
            if (ctx->id == 0) return sdl_error("the input stream cannot be opened");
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
