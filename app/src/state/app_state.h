#pragma once
// The one application state, shared by reference (std::shared_ptr<AppState>) among every thread
// and command. Every field that changes has its own lock; the database lock is a CheckedMutex and
// is not re-entrant: load_settings, current_model, prune_history and the other operations that take
// it must never be called while it is held.

#include <filesystem>

#include "common/guarded.h"
#include "state/db.h"
#include "models/downloads.h"
#include "speech/worker_slot.h"
#include "audio/mic_test_slot.h"

namespace ov::state {

struct AppState {
    AppState(Database database, std::filesystem::path data, std::filesystem::path models, std::filesystem::path helpers,
             std::filesystem::path worker_log)
        : db(std::move(database)),
          data_dir(std::move(data)),
          models_dir(std::move(models)),
          helpers_dir(std::move(helpers)),
          whisper_log(std::move(worker_log)) {}
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;
    // The connection is closed first, before the other fields go.
    ~AppState() { db.lock()->close(); }

    // The one connection; every statement of every area runs under this lock.
    Guarded<Database> db;
    const std::filesystem::path data_dir;     // roaming data folder ($XDG_DATA_HOME/Orvanta)
    const std::filesystem::path models_dir;   // speech models (not created here)
    const std::filesystem::path helpers_dir;  // folder of the speech worker programs
    const std::filesystem::path whisper_log;  // the worker's error log

    models::Downloads downloads;         // running model downloads
    Guarded<speech::WorkerSlot> worker;  // the speech worker; held across a whole request
    Guarded<speech::SpeechInfo> speech;  // the speech status (taken after the worker lock)
    audio::MicTestSlot mic_test;         // the running microphone test (before a capture buffer's locks)
    // Further members of other areas (worker slot, speech status, downloads, microphone test)
    // follow, each with its own lock.
};

}  // namespace ov::state
