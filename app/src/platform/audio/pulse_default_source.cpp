// The sound server's default capture source. A libpulse connection of its own is kept: a
// threaded main loop subscribes to server and source changes and asks again after each one (the
// server's default source name, then that source's description). Readers take only our own
// lock; the loop's callbacks take it inside libpulse's loop lock, never the other way round.
// Each read also asks once more on a short-lived connection, as PipeWire's answers on the kept
// one can be stale.

#include "platform/audio/pulse_default_source.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "applog/log.h"
#include "common/late_library.h"

// libpulse is opened the first time the default source is asked for (common/late_library.h).
// clang-format off
#define OV_PULSE_FUNCTIONS(X)              \
    X(pa_context_connect)                  \
    X(pa_context_disconnect)               \
    X(pa_context_errno)                    \
    X(pa_context_get_server_info)          \
    X(pa_context_get_source_info_by_name)  \
    X(pa_context_get_state)                \
    X(pa_context_new)                      \
    X(pa_context_set_state_callback)       \
    X(pa_context_set_subscribe_callback)   \
    X(pa_context_subscribe)                \
    X(pa_context_unref)                    \
    X(pa_mainloop_dispatch)                \
    X(pa_mainloop_free)                    \
    X(pa_mainloop_get_api)                 \
    X(pa_mainloop_new)                     \
    X(pa_mainloop_poll)                    \
    X(pa_mainloop_prepare)                 \
    X(pa_operation_unref)                  \
    X(pa_strerror)                         \
    X(pa_threaded_mainloop_free)           \
    X(pa_threaded_mainloop_get_api)        \
    X(pa_threaded_mainloop_lock)           \
    X(pa_threaded_mainloop_new)            \
    X(pa_threaded_mainloop_start)          \
    X(pa_threaded_mainloop_unlock)
// clang-format on

namespace ov::platform::audio::pulse {

namespace {

struct PulseApi {
    OV_PULSE_FUNCTIONS(OV_LATE_FUNCTION)
};

const Result<PulseApi>& pulse_api() {
    static const Result<PulseApi> api = load_late_library<PulseApi>(
        "libpulse.so.0", [](LateSymbols& s, PulseApi& a) { OV_PULSE_FUNCTIONS(OV_LATE_RESOLVE) });
    return api;
}

// The functions, once default_source() has found the library.
const PulseApi& pa() { return *pulse_api(); }

using Clock = std::chrono::steady_clock;

// How long a reader waits for a new connection's first answer (the server answers in
// milliseconds; this only bounds a server that accepts and then says nothing).
constexpr std::chrono::milliseconds kFirstAnswerMs{1000};
// A connection that failed is tried again on a read at least this long after the last try.
constexpr std::chrono::seconds kRetryAfter{2};

SampleFormat format_of(const pa_sample_spec& spec) {
    switch (spec.format) {
        case PA_SAMPLE_S16NE: return SampleFormat::i16;
        case PA_SAMPLE_S32NE: return SampleFormat::i32;
        case PA_SAMPLE_FLOAT32NE: return SampleFormat::f32;
        case PA_SAMPLE_U8: return SampleFormat::u8;
        case PA_SAMPLE_S24NE:
        case PA_SAMPLE_S24_32NE: return SampleFormat::i24;
        default: return SampleFormat::unknown;
    }
}

DefaultSource source_of(const pa_source_info& info) {
    DefaultSource source;
    source.description = info.description ? info.description : "";
    source.monitor = info.monitor_of_sink != PA_INVALID_INDEX;
    source.config = DeviceConfig{info.sample_spec.rate, info.sample_spec.channels, format_of(info.sample_spec)};
    return source;
}

// One question on a connection of its own, which ends with it: the server's default source now.
// Some PipeWire versions (0.3.65, Debian 12's) do not always tell a client that stays connected
// that the default changed, while a new connection is told the truth. None when no answer came
// within `limit`; an answer of none when the server has no default source.
class FreshQuestion {
public:
    std::optional<std::optional<DefaultSource>> ask(std::chrono::milliseconds limit) {
        loop_ = pa().pa_mainloop_new();
        if (!loop_) return std::nullopt;
        context_ = pa().pa_context_new(pa().pa_mainloop_get_api(loop_), "Orvanta");
        if (context_) {
            pa().pa_context_set_state_callback(context_, &FreshQuestion::on_state, this);
            if (pa().pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) failed_ = true;
        } else {
            failed_ = true;
        }
        const auto deadline = Clock::now() + limit;
        while (!done_ && !failed_) {
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
            if (left.count() <= 0) break;
            if (pa().pa_mainloop_prepare(loop_, static_cast<int>(left.count())) < 0 ||
                pa().pa_mainloop_poll(loop_) < 0 || pa().pa_mainloop_dispatch(loop_) < 0) {
                break;
            }
        }
        if (context_) {
            pa().pa_context_set_state_callback(context_, nullptr, nullptr);
            pa().pa_context_disconnect(context_);
            pa().pa_context_unref(context_);
        }
        pa().pa_mainloop_free(loop_);
        if (!done_) return std::nullopt;
        return answer_;
    }

private:
    void finish(std::optional<DefaultSource> answer) {
        answer_ = std::move(answer);
        done_ = true;
    }

    static void on_state(pa_context* c, void* self_ptr) {
        auto* self = static_cast<FreshQuestion*>(self_ptr);
        switch (pa().pa_context_get_state(c)) {
            case PA_CONTEXT_READY:
                if (pa_operation* op = pa().pa_context_get_server_info(c, &FreshQuestion::on_server_info, self)) {
                    pa().pa_operation_unref(op);
                } else {
                    self->failed_ = true;
                }
                break;
            case PA_CONTEXT_FAILED:
            case PA_CONTEXT_TERMINATED: self->failed_ = true; break;
            default: break;
        }
    }

    static void on_server_info(pa_context* c, const pa_server_info* info, void* self_ptr) {
        auto* self = static_cast<FreshQuestion*>(self_ptr);
        if (!info || !info->default_source_name || !*info->default_source_name) {
            self->finish(std::nullopt);
            return;
        }
        pa_operation* op =
            pa().pa_context_get_source_info_by_name(c, info->default_source_name, &FreshQuestion::on_source_info, self);
        if (op) pa().pa_operation_unref(op);
        else self->failed_ = true;
    }

    static void on_source_info(pa_context*, const pa_source_info* info, int eol, void* self_ptr) {
        auto* self = static_cast<FreshQuestion*>(self_ptr);
        if (self->done_) return;
        if (eol < 0) {
            self->finish(std::nullopt);  // gone between the two questions
        } else if (info) {
            self->finish(source_of(*info));
        } else {
            self->finish(std::nullopt);
        }
    }

    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool done_ = false;
    bool failed_ = false;
    std::optional<DefaultSource> answer_;
};

class Watcher {
public:
    struct Answer {
        bool answered = false;                // the server answers on the kept connection
        std::optional<DefaultSource> source;  // its last answer: none when it has no default source
    };

    Answer get() {
        {
            std::lock_guard connecting(connect_mutex_);
            bool need = false;
            {
                std::lock_guard lock(mutex_);
                need = !started_ || (failed_ && Clock::now() - last_attempt_ >= kRetryAfter);
                if (need) {
                    started_ = true;
                    failed_ = false;
                    answered_ = false;
                    last_attempt_ = Clock::now();
                }
            }
            if (need) connect();
        }
        std::unique_lock lock(mutex_);
        if (!cv_.wait_for(lock, kFirstAnswerMs, [&] { return answered_ || failed_; })) {
            // Connected but silent: count it as failed, so the next reader does not wait again
            // and a later one tries a fresh connection.
            lock.unlock();
            fail("it does not answer");
            return {};
        }
        if (failed_) return {};
        return Answer{true, current_};
    }

private:
    // Under connect_mutex_, never under mutex_.
    void connect() {
        if (!loop_) {
            loop_ = pa().pa_threaded_mainloop_new();
            if (!loop_ || pa().pa_threaded_mainloop_start(loop_) < 0) {
                if (loop_) pa().pa_threaded_mainloop_free(loop_);
                loop_ = nullptr;
                fail("its main loop cannot be started");
                return;
            }
        }
        pa().pa_threaded_mainloop_lock(loop_);
        if (context_) {
            pa().pa_context_set_state_callback(context_, nullptr, nullptr);
            pa().pa_context_set_subscribe_callback(context_, nullptr, nullptr);
            pa().pa_context_disconnect(context_);
            pa().pa_context_unref(context_);
        }
        context_ = pa().pa_context_new(pa().pa_threaded_mainloop_get_api(loop_), "Orvanta");
        if (!context_) {
            pa().pa_threaded_mainloop_unlock(loop_);
            fail("no connection can be made");
            return;
        }
        pa().pa_context_set_state_callback(context_, &Watcher::on_state, this);
        pa().pa_context_set_subscribe_callback(context_, &Watcher::on_change, this);
        if (pa().pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            const char* why = pa().pa_strerror(pa().pa_context_errno(context_));
            pa().pa_threaded_mainloop_unlock(loop_);
            fail(why);
            return;
        }
        pa().pa_threaded_mainloop_unlock(loop_);
    }

    void fail(const std::string& why) {
        {
            std::lock_guard lock(mutex_);
            failed_ = true;
            answered_ = false;
            if (logged_failure_) {
                cv_.notify_all();
                return;
            }
            logged_failure_ = true;
        }
        cv_.notify_all();
        applog::log_line("audio: the sound server cannot be asked for its default microphone: " + why);
    }

    void answer(std::optional<DefaultSource> source) {
        {
            std::lock_guard lock(mutex_);
            current_ = std::move(source);
            answered_ = true;
            failed_ = false;  // only the current connection answers: it works after all
            logged_failure_ = false;
        }
        cv_.notify_all();
    }

    // The callbacks below run on the loop's thread with its lock held.
    static void on_state(pa_context* c, void* self_ptr) {
        auto* self = static_cast<Watcher*>(self_ptr);
        if (c != self->context_) return;
        switch (pa().pa_context_get_state(c)) {
            case PA_CONTEXT_READY:
                pa().pa_operation_unref(pa().pa_context_subscribe(
                    c, static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SOURCE),
                    nullptr, nullptr));
                self->refresh(c);
                break;
            case PA_CONTEXT_FAILED:
            case PA_CONTEXT_TERMINATED: self->fail(pa().pa_strerror(pa().pa_context_errno(c))); break;
            default: break;
        }
    }

    static void on_change(pa_context* c, pa_subscription_event_type_t type, std::uint32_t, void* self_ptr) {
        auto* self = static_cast<Watcher*>(self_ptr);
        if (c != self->context_) return;
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        if (facility == PA_SUBSCRIPTION_EVENT_SERVER || facility == PA_SUBSCRIPTION_EVENT_SOURCE) self->refresh(c);
    }

    void refresh(pa_context* c) {
        if (pa_operation* op = pa().pa_context_get_server_info(c, &Watcher::on_server_info, this))
            pa().pa_operation_unref(op);
    }

    static void on_server_info(pa_context* c, const pa_server_info* info, void* self_ptr) {
        auto* self = static_cast<Watcher*>(self_ptr);
        if (c != self->context_) return;
        if (!info || !info->default_source_name || !*info->default_source_name) {
            self->answer(std::nullopt);
            return;
        }
        pa_operation* op =
            pa().pa_context_get_source_info_by_name(c, info->default_source_name, &Watcher::on_source_info, self);
        if (op) pa().pa_operation_unref(op);
        else self->answer(std::nullopt);
    }

    static void on_source_info(pa_context* c, const pa_source_info* info, int eol, void* self_ptr) {
        auto* self = static_cast<Watcher*>(self_ptr);
        if (c != self->context_) return;
        if (eol < 0) {
            // The default source went away between the two questions: its removal asks again.
            self->answer(std::nullopt);
            return;
        }
        if (!info) return;  // the end of the list, after its one entry
        self->answer(source_of(*info));
    }

    std::mutex connect_mutex_;              // one connection attempt at a time; before mutex_
    pa_threaded_mainloop* loop_ = nullptr;  // under connect_mutex_; lives as long as the process
    pa_context* context_ = nullptr;         // under the loop's lock

    std::mutex mutex_;
    std::condition_variable cv_;
    bool started_ = false;
    bool failed_ = false;
    bool answered_ = false;
    bool logged_failure_ = false;
    Clock::time_point last_attempt_{};
    std::optional<DefaultSource> current_;
};

}  // namespace

std::optional<DefaultSource> default_source() {
    if (const auto& api = pulse_api(); !api) {
        // Without libpulse the caller falls back to what SDL knows.
        static std::once_flag once;
        std::call_once(once, [&] { applog::log_line("audio: " + api.error().text()); });
        return std::nullopt;
    }
    static Watcher* watcher = new Watcher;  // lives as long as the process, with its loop thread
    // The kept connection tells whether a server answers at all, and gives up on a silent one
    // without waiting each time; a server that answers is asked again on a new connection.
    Watcher::Answer kept = watcher->get();
    if (!kept.answered) return std::nullopt;
    if (auto fresh = FreshQuestion().ask(kFirstAnswerMs)) return *fresh;
    return kept.source;
}

}  // namespace ov::platform::audio::pulse
