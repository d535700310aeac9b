#pragma once
// Everything the dictation thread and its pipelines ask of the rest of the program, as one record
// of small functions: the program fills it with the real facilities (system_services.h), tests
// with recorders and scripted answers.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "cleanup/cleanup_job.h"
#include "cleanup/provider_reply.h"
#include "dictation/insertion.h"
#include "dictation/tray_hooks.h"
#include "platform/audio/audio_host.h"
#include "speech/speech_client.h"

namespace ov::state {
struct AppState;
}  // namespace ov::state

namespace ov::dictation {

using TranscribeFn = std::function<std::variant<speech::TranscribeResult, std::string>(
    state::AppState& state, std::span<const float> samples, const std::filesystem::path& model,
    const std::optional<std::filesystem::path>& vad, const std::string& language,
    const std::optional<std::string>& prompt)>;

// `cancel`, when set, ends the cleanup early.
using CleanupFn = std::function<cleanup::CleanupResult(const cleanup::CleanupJob& job, std::string_view text,
                                                       const std::atomic<bool>* cancel)>;

struct Services {
    platform::audio::AudioHost* audio = nullptr;  // the microphones
    std::shared_ptr<Insertion> insertion;         // shared with every pipeline and paste thread
    std::function<std::shared_ptr<TrayHooks>()> tray = [] { return std::make_shared<TrayHooks>(); };

    // The hook host's recording flag (Esc cancels while it is on).
    std::function<void(bool on)> set_host_recording = [](bool) {};
    std::function<void()> play_start_cue = [] {};
    std::function<void()> play_stop_cue = [] {};
    // The pill window: placed on the monitor of the window in front and shown without taking the
    // focus, or hidden. Posted to the main loop; they return at once.
    std::function<void()> show_pill_window = [] {};
    std::function<void()> hide_pill_window = [] {};
    // Click actions of an error on the pill.
    std::function<void()> open_mic_privacy = [] {};
    std::function<void()> open_settings = [] {};

    TranscribeFn transcribe;
    // Pipeline thread, before `cleanup`: reads the key the job's provider needs from the key store,
    // which may take seconds (the dictation thread builds jobs without it).
    std::function<void(cleanup::CleanupJob& job)> read_cleanup_key = [](cleanup::CleanupJob&) {};
    CleanupFn cleanup;
    std::function<std::optional<cleanup::CleanupJob>(state::AppState&)> cleanup_job = [](state::AppState&) {
        return std::optional<cleanup::CleanupJob>();
    };
    std::function<void(std::string model, std::string address)> start_warmup = [](std::string, std::string) {};
    // Stores a setting the way the page does (the language switch); none on success.
    std::function<std::optional<std::string>(state::AppState&, std::string_view key, const nlohmann::json& value)>
        set_setting;
    std::function<void(state::AppState&)> prune_history = [](state::AppState&) {};

    // Timing the thread uses (tests shorten nothing here; they drive the clock instead).
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

}  // namespace ov::dictation
