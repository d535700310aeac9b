#pragma once
// The installed form this updater updates, per user:
//
//   <root>/versions/<version>/orvanta   the program (and its helpers folder) of each kept version
//   <root>/current -> versions/<version>  the version that starts
//   <root>/downloads/                 only while an update is downloaded and waits to be installed
//
// (<root> is ~/.local/lib/orvanta; ~/.local/bin/orvanta and the autostart entry go through
// `current`.) Installing unpacks into versions/<v>.partial, renames it into place and swaps
// `current` by renaming a new link over it, so a crash at any moment leaves one complete version
// behind `current`. The running program's files are never written.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace ov::update {

inline constexpr std::string_view kNotInstalled = "not_installed";
inline constexpr std::string_view kProgramName = "orvanta";

struct InstallLayout {
    std::filesystem::path root;
    std::filesystem::path versions() const { return root / "versions"; }
    std::filesystem::path current() const { return root / "current"; }
    std::filesystem::path program(std::string_view version) const {
        return versions() / std::string(version) / std::string(kProgramName);
    }
};

// Any thread. The layout the program at `exe` (its resolved path) belongs to, when it runs as
// <root>/versions/<running_version>/orvanta beside a `current` link; otherwise kNotInstalled with
// the reason (a build tree, say).
Result<InstallLayout> find_install(const std::filesystem::path& exe, std::string_view running_version);

// Any thread. The path that keeps starting the newest version: <root>/current/orvanta for an
// installed program, else `exe` itself.
std::filesystem::path stable_program_path(const std::filesystem::path& exe, std::string_view running_version);

// Where an install stands; `on_stage` hears each in turn (tests stop the process there).
enum class InstallStage { cleaned, unpacked, renamed, swapped, pruned };

// Update thread. Unpacks the package file (already verified) as `version`, makes it current and
// removes versions other than it and `keep` (the running one). Returns the new program's path.
Result<std::filesystem::path> install_version(const InstallLayout& layout, std::string_view version,
                                              std::string_view keep, const std::filesystem::path& package,
                                              const std::function<void(InstallStage)>& on_stage = {});

// Points `current` at `version` (a new link renamed over the old one). Any thread.
Result<void> switch_current(const InstallLayout& layout, std::string_view version);

// Update thread, when a check starts. Removes what an earlier attempt left: the downloads folder
// (a partial or unused package), half-unpacked folders, a half-made link, and version folders
// newer than the running one that `current` does not name (an install cut short before the
// switch, or a version that did not come up and was switched back from).
void clear_leftovers(const InstallLayout& layout, std::string_view running);

// A version that was installed but did not come up, and why: <root>/failed-update.json, so the
// version switched back to does not install it again on its own. Any thread; failures to write
// are ignored (the log has the reason too).
void record_failed_start(const InstallLayout& layout, std::string_view version, std::string_view reason);
void forget_failed_start(const InstallLayout& layout);
// The recorded version, if any.
std::optional<std::string> failed_start_version(const InstallLayout& layout);

}  // namespace ov::update
