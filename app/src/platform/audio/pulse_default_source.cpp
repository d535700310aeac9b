// The sound server's default capture source, kept current by a libpulse connection of its own:
// a threaded main loop subscribes to server and source changes and asks again after each one
// (the server's default source name, then that source's description). Readers take only our
// own lock; the loop's callbacks take it inside libpulse's loop lock, never the other way round.

#include "platform/audio/pulse_default_source.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "applog/log.h"

namespace ov::platform::audio::pulse {

namespace {

using Clock = std::chrono::steady_clock;

// How long a reader waits for a new connection's first answer (the server answers in
// milliseconds; this only bounds a server that accepts and then says nothing).
constexpr std::chrono::milliseconds kFirstAnswerMs{1000};
// A connection that failed is tried again on a read at least this long after the last try.
constexpr std::chrono::seconds kRetryAfter{2};

class Watcher {
public:
    std::optional<DefaultSource> get() {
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
            return std::nullopt;
        }
        if (failed_) return std::nullopt;
        return current_;
    }

private:
    // Under connect_mutex_, never under mutex_.
    void connect() {
        if (!loop_) {
            loop_ = pa_threaded_mainloop_new();
            if (!loop_ || pa_threaded_mainloop_start(loop_) < 0) {
                if (loop_) pa_threaded_mainloop_free(loop_);
                loop_ = nullptr;
                fail("its main loop cannot be started");
                return;
            }
        }
        pa_threaded_mainloop_lock(loop_);
        if (context_) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_set_subscribe_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Orvanta");
        if (!context_) {
            pa_threaded_mainloop_unlock(loop_);
            fail("no connection can be made");
            return;
        }
        pa_context_set_state_callback(context_, &Watcher::on_state, this);
        pa_context_set_subscribe_callback(context_, &Watcher::on_change, this);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            const char* why = pa_strerror(pa_context_errno(context_));
            pa_threaded_mainloop_unlock(loop_);
            fail(why);
            return;
        }
        pa_threaded_mainloop_unlock(loop_);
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
        switch (pa_context_get_state(c)) {
            case PA_CONTEXT_READY:
                pa_operation_unref(pa_context_subscribe(
                    c, static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SOURCE),
                    nullptr, nullptr));
                self->refresh(c);
                break;
            case PA_CONTEXT_FAILED:
            case PA_CONTEXT_TERMINATED: self->fail(pa_strerror(pa_context_errno(c))); break;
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
        if (pa_operation* op = pa_context_get_server_info(c, &Watcher::on_server_info, this)) pa_operation_unref(op);
    }

    static void on_server_info(pa_context* c, const pa_server_info* info, void* self_ptr) {
        auto* self = static_cast<Watcher*>(self_ptr);
        if (c != self->context_) return;
        if (!info || !info->default_source_name || !*info->default_source_name) {
            self->answer(std::nullopt);
            return;
        }
        pa_operation* op =
            pa_context_get_source_info_by_name(c, info->default_source_name, &Watcher::on_source_info, self);
        if (op) pa_operation_unref(op);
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
        DefaultSource source;
        source.description = info->description ? info->description : "";
        source.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
        source.config = DeviceConfig{info->sample_spec.rate, info->sample_spec.channels, format_of(info->sample_spec)};
        self->answer(std::move(source));
    }

    static SampleFormat format_of(const pa_sample_spec& spec) {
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
    static Watcher* watcher = new Watcher;  // lives as long as the process, with its loop thread
    return watcher->get();
}

}  // namespace ov::platform::audio::pulse
