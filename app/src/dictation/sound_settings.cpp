// The desktop's sound settings, found on PATH and started through the child-process facility.

#include "dictation/sound_settings.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/thread_name.h"
#include "platform/process/process.h"

namespace ov::dictation {
namespace {

// Opens the desktop's sound settings by starting the first known program found on PATH.
// open_sound_settings goes through its candidates in order, asks find_on_path for a full path and
// spawns the first hit. A detached thread then waits for that child, so the caller returns while
// the window is still open.
struct Candidate {
    const char* program;
    std::vector<std::string> args;
};

std::string find_on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        // Empty entries are skipped, so "/usr/bin::/bin" searches just the two directories and not
        // the current one.
        const std::size_t end = dirs.find(':', start);
        std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty()) {
            std::string full = dir + "/" + program;
            if (::access(full.c_str(), X_OK) == 0) return full;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return {};
}

}  // namespace

Result<void> open_sound_settings() {
    const std::vector<Candidate> candidates{
        {"gnome-control-center", {"sound"}},
        {"systemsettings", {"kcm_pulseaudio"}},
        {"pavucontrol", {}},
    };
    for (const auto& c : candidates) {
        std::string full = find_on_path(c.program);
        if (full.empty()) continue;
        platform::process::ChildSpec spec;
        spec.program = full;
        spec.args = c.args;
        auto r = platform::process::spawn_child_in_job(spec);
        // Only a missing program leads on to the next candidate; one that is found but fails to
        // start ends the search with its error.
        if (!r) return Error("failed", r.error().detail);
        // Shared so that the waiting thread keeps the child object alive after this function
        // returns.
        std::shared_ptr<platform::process::Child> child(std::move(r).value());
        try {
            // Nobody waits for the settings window; this thread only reaps it once it closes.
            spawn_thread([child] { child->wait(); }).detach();
        } catch (const std::system_error&) {
        }
        return {};
    }
    return Error("failed", "no sound settings program is installed");
}

}  // namespace ov::dictation
