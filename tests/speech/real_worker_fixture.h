// The real ov-whisper-cpu / ov-whisper-gpu programs with a small generated model.
#pragma once

#include <cstdlib>

#include "speech/speech_fixture.h"

namespace ov::test {

// A generated Whisper model (random weights, detects German), made once per test program.
inline const std::filesystem::path& micro_model() {
    static const std::filesystem::path path = [] {
        static TempDir dir;
        const char* src = std::getenv("OV_SOURCE_DIR");
        std::filesystem::path out = dir.path() / "micro-de.bin";
        std::string cmd = std::string("/usr/bin/python3 ") + (src ? src : ".") +
                          "/tests/worker/make_models.py whisper " + out.string() + " --language de";
        if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "model generator failed: " << cmd;
        return out;
    }();
    return path;
}

// An AppState whose helpers folder is the build's real one.
inline std::shared_ptr<state::AppState> real_state(const std::filesystem::path& root) {
    std::filesystem::create_directories(root / "data");
    return std::make_shared<state::AppState>(state::open_app_database(root / "data" / "orvanta.db"), root / "data",
                                             root / "models", OV_HELPERS_DIR, root / "logs" / "whisper.log");
}

}  // namespace ov::test
