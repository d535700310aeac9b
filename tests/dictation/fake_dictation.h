/*
 * Runs a dictation machine on the test's own thread, with every outside effect replaced by a
 * recorder. A test prepares settings and a model, calls make_machine, then drives it with press,
 * advance, feed and pump_until; each of these ends in the machine or the fake audio stream. The
 * lambdas from services() and the fake insertion write to one shared call log, so the order of
 * effects can be compared across them. Events take a separate path, through the global event sink
 * into a list guarded by its own mutex. Time for the machine moves only through advance, while
 * waits for worker threads use the real clock.
 */
#pragma once
// Test doubles for the dictation machine: an insertion that records what it was asked, and a
// fixture that builds an application state in a temporary folder, a fake audio host, a fake
// clock and Services whose calls are logged in order.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

#include "audio/fake_audio_host.h"
#include "common/events.h"
#include "common/temp_dir.h"
#include "common/time_scale.h"
#include "dictation/dictation_thread.h"
#include "dictation/insertion.h"
#include "models/catalogue.h"
#include "state/app_state.h"
#include "state/settings.h"
#include "state/store.h"

namespace ov::test {

// Entries are compared as whole strings. The mutex is there because worker threads may add entries
// while the test thread reads.
class CallLog {
public:
    void add(std::string what) {
        std::lock_guard lk(m_);
        calls_.push_back(std::move(what));
    }
    // Returns a copy, so the caller can walk it while other threads go on adding.
    std::vector<std::string> all() const {
        std::lock_guard lk(m_);
        return calls_;
    }
    // Gives the first match, or the size of the log when there is none. With {"show", "insert"},
    // "insert" gives 1 and a missing "hide" gives 2, so a check that one call came before another
    // also passes when the second never happened; check its presence too.
    std::size_t index_of(const std::string& what) const {
        std::lock_guard lk(m_);
        for (std::size_t i = 0; i < calls_.size(); ++i)
            if (calls_[i] == what) return i;
        return calls_.size();
    }
    int count(const std::string& what) const {
        std::lock_guard lk(m_);
        return static_cast<int>(std::count(calls_.begin(), calls_.end(), what));
    }
    void clear() {
        std::lock_guard lk(m_);
        calls_.clear();
    }

private:
    mutable std::mutex m_;
    std::vector<std::string> calls_;
};

// Holds the log by reference, so the log must outlive it. The public fields set what the next
// calls do, and the three vectors keep the texts received.
class FakeInsertion : public dictation::Insertion {
public:
    explicit FakeInsertion(CallLog& log) : log_(log) {}
    std::optional<dictation::TargetWindow> target = dictation::TargetWindow{42, "gedit", "Text Editor", nullptr};
    dictation::InsertOutcome outcome = dictation::InsertOutcome::done("Text Editor");
    std::vector<std::string> inserted, pasted, kept;
    bool restore_pending = false;
    // Where a fake throws, to reach a thread's last guard: "insert", "paste" or "restore".
    std::string throw_in;
    bool keep_throws = false;  // keep_on_clipboard throws as well
    // Guards the text vectors; public so that a test can take it while a worker may still be
    // inserting.
    std::mutex m;

    std::optional<dictation::TargetWindow> describe_foreground() override {
        log_.add("describe");
        return target;
    }
    dictation::InsertResult insert_text(const std::string& text,
                                        const std::optional<dictation::TargetWindow>&) override {
        std::lock_guard lk(m);
        // Throws before anything is recorded, so a broken insertion leaves no text and no "insert"
        // entry.
        if (throw_in == "insert") throw std::runtime_error("the insertion broke");
        inserted.push_back(text);
        log_.add("insert");
        return result();
    }
    dictation::InsertResult paste_text(const std::string& text) override {
        std::lock_guard lk(m);
        if (throw_in == "paste") throw std::runtime_error("the paste broke");
        pasted.push_back(text);
        log_.add("paste");
        return result();
    }
    // The outcome set by the test, with a restore to run afterwards when one is pending.
    dictation::InsertResult result() {
        // Callers already hold m, which is not recursive, so this must not lock it.
        dictation::InsertResult r{outcome, {}};
        if (restore_pending)
            r.deferred_restore = [this] {
                // Logged before the throw, unlike insert and paste, so a failing restore still
                // shows as attempted.
                log_.add("restore");
                if (throw_in == "restore") throw std::runtime_error("the restore broke");
            };
        return r;
    }
    bool keep_on_clipboard(const std::string& text) override {
        std::lock_guard lk(m);
        // std::out_of_range derives from std::logic_error, so a handler for std::runtime_error
        // alone would not catch it.
        if (keep_throws) throw std::out_of_range("the clipboard broke");
        kept.push_back(text);
        log_.add("keep");
        return true;
    }

private:
    CallLog& log_;
};

class DictationFixture : public ::testing::Test {
protected:
    using Clock = std::chrono::steady_clock;

    void SetUp() override {
        auto store = state::open_app_store(state::StoreOptions{dir_.path() / "Orvanta"});
        // The error string is read only when the assertion fails; on success the variant holds the
        // store and this std::get would throw.
        ASSERT_TRUE(std::holds_alternative<state::AppStore>(store)) << std::get<std::string>(store);
        app_ = state::make_app_state(std::move(std::get<state::AppStore>(store)), dir_.path() / "helpers");
        host_.names = std::vector<std::optional<std::string>>{std::string("Microphone")};
        host_.default_device = platform::audio::InputDevice{"Microphone", true};
        insertion_ = std::make_shared<FakeInsertion>(calls_);
        // Stores each event as "label:event payload", or "event payload" without a label. Level
        // events are dropped so they don't crowd the list.
        set_event_sink([this](std::optional<std::string> label, std::string event, std::string payload) {
            std::lock_guard lk(events_mutex_);
            if (event == "pill-level") return;
            events_.push_back((label ? *label + ":" : std::string()) + event + " " + payload);
        });
        now_ = Clock::now();
    }
    void TearDown() override {
        machine_.reset();
        // Pipeline and paste threads still running hold the state: wait for them before the folder goes.
        const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(10.0 * ov::test::time_scale()));
        while ((dictation::DictationMachine::running_pipelines() > 0 ||
                dictation::DictationMachine::running_pastes() > 0) &&
               Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The sink captures this fixture, so it must be removed before the fixture is destroyed,
        // yet after the wait so that late events still have somewhere to go.
        set_event_sink({});
        app_.reset();
    }

    void install_model() {
        const auto entry = models::catalogue().find("base");
        std::filesystem::create_directories(app_->models_dir);
        const auto path = app_->models_dir / entry->file->file;
        { std::ofstream(path.string()); }
        // Stretches the empty file to the catalogue's size, so a check of name and size passes
        // without any real model data.
        std::filesystem::resize_file(path, entry->file->size);
    }

    // The lambdas capture the fixture and read its fields when called, so a test can change
    // transcript_ or cleanup_fails_ after the machine is built.
    dictation::Services services() {
        dictation::Services s;
        s.audio = &host_;
        s.insertion = insertion_;
        s.set_host_recording = [this](bool on) { calls_.add(on ? "host:on" : "host:off"); };
        s.play_start_cue = [this] { calls_.add("start_cue"); };
        s.play_stop_cue = [this] { calls_.add("stop_cue"); };
        s.show_pill_window = [this] { calls_.add("show"); };
        s.hide_pill_window = [this] { calls_.add("hide"); };
        s.open_mic_privacy = [this] { calls_.add("privacy"); };
        s.open_settings = [this] { calls_.add("settings"); };
        s.transcribe =
            [this](state::AppState&, std::span<const float> samples, const std::filesystem::path&,
                   const std::optional<std::filesystem::path>&, const std::string& language,
                   const std::optional<std::string>& prompt) -> std::variant<speech::TranscribeResult, std::string> {
            calls_.add("transcribe");
            {
                // The lock ends before the gate below: the event sink and pill_states() need the
                // same mutex and would block for as long as the gate stayed closed.
                std::lock_guard lk(events_mutex_);
                transcribed_samples_ = samples.size();
                transcribed_language_ = language;
                transcribed_prompt_ = prompt;
            }
            // A default shared_future is not valid and must not be waited on, so without a gate
            // the call goes straight through. The call is logged before this point, so a test can
            // see that transcription has begun while it is held. Afterwards a throw wins over an
            // error, and an error over the transcript.
            if (transcribe_gate_.valid()) transcribe_gate_.wait();
            if (throw_in_ == "transcribe") throw std::runtime_error("the worker client broke");
            if (transcribe_error_) return *transcribe_error_;
            return speech::TranscribeResult{transcript_, "en", 120, false};
        };
        s.read_cleanup_key = [this](cleanup::CleanupJob& job) {
            calls_.add("read_key");
            {
                std::lock_guard lk(events_mutex_);
                // Keeps the calling thread's id, so a test can tell whether the key was read off
                // its own thread.
                key_read_on_.push_back(std::this_thread::get_id());
            }
            job.api_key = "the key";
        };
        s.cleanup = [this](const cleanup::CleanupJob& job, std::string_view text,
                           const std::atomic<bool>*) -> cleanup::CleanupResult {
            calls_.add("cleanup");
            {
                std::lock_guard lk(events_mutex_);
                // Records the key that arrived with the job, which shows whether read_cleanup_key
                // ran on that job first.
                cleanup_key_ = job.api_key;
            }
            if (throw_in_ == "cleanup") throw std::runtime_error("the cleanup broke");
            if (cleanup_fails_) return Error("cleanup_timeout");
            return std::string("Cleaned: ") + std::string(text);
        };
        s.cleanup_job = [this](state::AppState&) { return cleanup_job_; };
        s.set_setting = [this](state::AppState& st, std::string_view key, const nlohmann::json& v) {
            // The value is logged as JSON, so true gives "set:key=true" and a string keeps its
            // quotes. The write then goes to the real store, where later reads find it.
            calls_.add("set:" + std::string(key) + "=" + v.dump());
            auto db = st.db.lock();
            state::put_setting(*db, key, v);
            return std::optional<std::string>();
        };
        s.prune_history = [this](state::AppState&) { calls_.add("prune"); };
        s.now = [this] { return now_; };
        return s;
    }

    // On a second call the new machine is built before the old one is destroyed, and both share
    // the same channel and state.
    void make_machine(std::optional<std::string> paste_last = std::nullopt) {
        machine_ = std::make_unique<dictation::DictationMachine>(app_, channel_, services(), std::move(paste_last));
    }

    // One pass as the thread makes it: the message, then the tick.
    void pass(dictation::ToDictation m) {
        machine_->handle(std::move(m));
        machine_->tick();
    }
    void press() { pass(dictation::msg::HostKey{hotkey::host_event::Pressed{hotkey::HotkeyAction::dictate}}); }
    // However large the jump, the machine gets a single tick at the new time.
    void advance(std::chrono::milliseconds ms) {
        now_ += ms;
        machine_->tick();
    }

    // Audio into the open stream: `frames` stereo float frames of one value at 48 kHz.
    void feed(float value, std::size_t frames) {
        ASSERT_FALSE(host_.streams.empty());
        // Two floats per frame: 480 frames make 960 floats, or 3840 bytes, which is 10 ms of
        // sound.
        std::vector<float> block(frames * 2, value);
        std::vector<std::byte> bytes(block.size() * sizeof(float));
        std::memcpy(bytes.data(), block.data(), bytes.size());
        // Only the newest stream is fed, and its callback runs here on the test thread.
        host_.streams.back()->callbacks.data(bytes);
    }

    // Takes messages from the channel (the pipeline's) and handles them until `done` holds.
    void pump_until(const std::function<bool()>& done) {
        // Measured on the real clock, since now_ stands still here and would never reach a
        // deadline.
        const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                 std::chrono::duration<double>(10.0 * ov::test::time_scale()));
        while (!done()) {
            ASSERT_LT(Clock::now(), deadline) << "timed out waiting";
            dictation::ToDictation m;
            // The short timeout lets the condition and deadline be checked again when no message
            // comes. An empty receive does not tick the machine, so anything that depends on time
            // needs advance.
            if (channel_->receive(m, std::chrono::milliseconds(20)) == dictation::DictationChannel::Receive::message)
                pass(std::move(m));
        }
    }
    void pump_until_idle() {
        // Returns at once if the machine is already idle, leaving any queued messages unhandled.
        pump_until([this] { return machine_->phase() == dictation::Phase::idle; });
    }

    std::vector<std::string> pill_states() {
        std::lock_guard lk(events_mutex_);
        std::vector<std::string> out;
        // Keeps only events that start with the prefix and cuts off its 16 characters, leaving the
        // payload.
        for (const auto& e : events_)
            if (e.rfind("pill:pill-state ", 0) == 0) out.push_back(e.substr(16));
        return out;
    }
    std::vector<std::string> events() {
        std::lock_guard lk(events_mutex_);
        return events_;
    }
    void clear_events() {
        std::lock_guard lk(events_mutex_);
        events_.clear();
    }

    // Writes straight to the store, without the "set:" entry that the service's own setter logs.
    void set(const char* key, const nlohmann::json& v) {
        auto db = app_->db.lock();
        state::put_setting(*db, key, v);
    }

    // Declared first and so destroyed last, after the state and machine that use files in it.
    TempDir dir_;
    std::shared_ptr<state::AppState> app_;
    test::FakeAudioHost host_;
    CallLog calls_;
    std::shared_ptr<FakeInsertion> insertion_;
    dictation::Sender channel_ = std::make_shared<dictation::DictationChannel>();
    std::unique_ptr<dictation::DictationMachine> machine_;
    Clock::time_point now_;

    std::string transcript_ = "hello world";
    std::optional<std::string> transcribe_error_;
    std::shared_future<void> transcribe_gate_;
    std::optional<cleanup::CleanupJob> cleanup_job_;
    bool cleanup_fails_ = false;
    std::string throw_in_;  // "transcribe" or "cleanup": that fake throws
    std::vector<std::thread::id> key_read_on_;
    std::optional<std::string> cleanup_key_;

    // Guards events_, the transcribed_ fields, key_read_on_ and cleanup_key_. The fields that
    // steer the fakes are read without it, so set them before the work that uses them starts.
    std::mutex events_mutex_;
    std::vector<std::string> events_;
    std::size_t transcribed_samples_ = 0;
    std::string transcribed_language_;
    std::optional<std::string> transcribed_prompt_;
};

}  // namespace ov::test
