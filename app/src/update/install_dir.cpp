// Installing a version folder beside the running one and switching `current` atomically.
#include "update/install_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "update/feed.h"
#include "update/unpack.h"

namespace ov::update {
namespace fs = std::filesystem;

namespace {

// Finds the installed tree around the running program, puts new version folders into it and moves
// the `current` link. install_version unpacks under a .partial name, checks the program file,
// renames the folder, calls switch_current and only then prunes. The functions share no state in
// memory; they meet through the names under layout.root, which is how clear_leftovers and
// failed_start_version can pick up after an earlier process. sync_dir flushes a directory after a
// rename so that the new name reaches the disk; it is best effort and reports no failure.
void sync_dir(const fs::path& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

Result<InstallLayout> find_install(const fs::path& exe, std::string_view running_version) {
    auto not_installed = [&](std::string why) {
        return Error(std::string(kNotInstalled),
                     "updates need the installed program (scripts/install.sh); " + std::move(why));
    };
    // Works on the path text alone: /r/versions/0.2.0/orvanta with running version 0.2.0 gives the
    // root /r, while a differing folder name means not installed.
    const fs::path dir = exe.parent_path();
    if (exe.filename() != kProgramName || dir.filename() != std::string(running_version) ||
        dir.parent_path().filename() != "versions")
        return not_installed("this one runs from " + dir.string());
    InstallLayout layout{dir.parent_path().parent_path()};
    std::error_code ec;
    // symlink_status looks at the link itself, so a `current` whose target is gone still counts,
    // but a plain folder of that name does not.
    if (!fs::is_symlink(fs::symlink_status(layout.current(), ec)))
        return not_installed(layout.current().string() + " is missing");
    return layout;
}

fs::path stable_program_path(const fs::path& exe, std::string_view running_version) {
    auto layout = find_install(exe, running_version);
    if (!layout) return exe;
    return layout->current() / std::string(kProgramName);
}

Result<void> switch_current(const InstallLayout& layout, std::string_view version) {
    const fs::path fresh = layout.root / ".current.new";
    std::error_code ec;
    // create_symlink fails on an existing name, so a link left by an interrupted switch has to go
    // first. An error here is ignored because the creation below would then report it.
    fs::remove(fresh, ec);
    // The target is relative to the root, so the link stays valid if the whole tree is moved.
    fs::create_symlink(fs::path("versions") / std::string(version), fresh, ec);
    if (ec) return Error(std::string(kUnpackFailed), "cannot make the new link: " + ec.message());
    // rename replaces the old link itself, not the folder it points to, and both names lie in the
    // root, so a program starting meanwhile finds either the old link or the new one.
    if (::rename(fresh.c_str(), layout.current().c_str()) != 0) {
        std::error_code ignored;
        fs::remove(fresh, ignored);
        return Error(std::string(kUnpackFailed), "cannot switch the current version");
    }
    sync_dir(layout.root);
    return {};
}

void clear_leftovers(const InstallLayout& layout, std::string_view running) {
    std::error_code ec;
    fs::remove_all(layout.root / "downloads", ec);
    fs::remove(layout.root / ".current.new", ec);
    // If the link cannot be read this is empty and matches no folder, so no newer version is
    // spared below.
    const std::string current = fs::read_symlink(layout.current(), ec).filename().string();
    const auto running_version = parse_version(running);
    for (const auto& e : fs::directory_iterator(layout.versions(), ec)) {
        const std::string name = e.path().filename().string();
        const auto version = parse_version(name);
        const bool partial = e.path().extension() == ".partial";
        // Running 0.2.0 with `current` on 0.2.0, a folder 0.3.0 is removed and 0.1.0 stays; once
        // `current` names 0.3.0, that folder stays too. Parts compare as numbers, so 0.10.0 is
        // newer than 0.9.0. If the running version does not parse, only .partial folders go.
        const bool left = version && running_version && *version > *running_version && name != current;
        if (!partial && !left) continue;
        std::error_code ignored;
        fs::remove_all(e.path(), ignored);
    }
}

namespace {
fs::path failed_start_file(const InstallLayout& layout) { return layout.root / "failed-update.json"; }
}  // namespace

void record_failed_start(const InstallLayout& layout, std::string_view version, std::string_view reason) {
    const nlohmann::json record = {{"version", std::string(version)}, {"reason", std::string(reason)}};
    const fs::path file = failed_start_file(layout);
    // Written beside the real file and renamed over it, so a reader meets the previous record or
    // the new one, not half a text. The inner scope closes the stream before the rename.
    const fs::path fresh = layout.root / ".failed-update.json.new";
    {
        std::ofstream out(fresh, std::ios::trunc);
        out << record.dump() << "\n";
        if (!out) return;
    }
    ::rename(fresh.c_str(), file.c_str());
}

void forget_failed_start(const InstallLayout& layout) {
    std::error_code ec;
    fs::remove(failed_start_file(layout), ec);
}

std::optional<std::string> failed_start_version(const InstallLayout& layout) {
    std::ifstream in(failed_start_file(layout));
    if (!in) return std::nullopt;
    // A damaged file parses to a discarded value, which is not an object, and so counts as no
    // record.
    auto record = nlohmann::json::parse(in, nullptr, false);
    if (!record.is_object() || !record.contains("version") || !record["version"].is_string()) return std::nullopt;
    return record["version"].get<std::string>();
}

Result<fs::path> install_version(const InstallLayout& layout, std::string_view version, std::string_view keep,
                                 const fs::path& package, const std::function<void(InstallStage)>& on_stage) {
    auto stage = [&](InstallStage s) {
        if (on_stage) on_stage(s);
    };
    // The version becomes a folder name below; requiring x.y.z keeps slashes and ".." out of the
    // path.
    if (!parse_version(version)) return Error(std::string(kBadPackage), "bad version");
    std::error_code ec;
    fs::create_directories(layout.versions(), ec);
    // What an interrupted install left: half-unpacked folders and a half-made link.
    for (const auto& e : fs::directory_iterator(layout.versions(), ec)) {
        if (e.path().extension() == ".partial") {
            std::error_code ignored;
            fs::remove_all(e.path(), ignored);
        }
    }
    const fs::path target = layout.versions() / std::string(version);
    const fs::path partial = layout.versions() / (std::string(version) + ".partial");
    // A folder of this version that is not current is left from an earlier attempt: made anew.
    if (fs::exists(fs::symlink_status(target, ec))) {
        // Must stand before the removal: the folder named by `keep` holds the running program's
        // files.
        if (version == keep) return Error(std::string(kBadPackage), "this version is running");
        fs::remove_all(target, ec);
        if (ec) return Error(std::string(kUnpackFailed), "cannot remove the earlier copy: " + ec.message());
    }
    stage(InstallStage::cleaned);
    auto unpacked = unpack_package(package, version, partial);
    if (!unpacked) {
        std::error_code ignored;
        fs::remove_all(partial, ignored);
        return unpacked.error();
    }
    struct stat st {};
    const fs::path program = partial / std::string(kProgramName);
    // lstat does not follow links, so a symlink in the program's place is refused, as is a file
    // its owner may not execute.
    if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0) {
        std::error_code ignored;
        fs::remove_all(partial, ignored);
        return Error(std::string(kBadPackage), "the package has no program");
    }
    stage(InstallStage::unpacked);
    // The final name appears only after the checks above, and a rename within versions/ needs no
    // copying.
    if (::rename(partial.c_str(), target.c_str()) != 0) {
        std::error_code ignored;
        fs::remove_all(partial, ignored);
        return Error(std::string(kUnpackFailed), "cannot move the new version into place");
    }
    // Flushed before the switch, so that `current` is not the first to reach the disk and name a
    // folder that is not there yet.
    sync_dir(layout.versions());
    stage(InstallStage::renamed);
    // On failure the new folder stays in place while the old link remains; a later install of the
    // same version removes it first.
    if (auto swapped = switch_current(layout, version); !swapped) return swapped.error();
    stage(InstallStage::swapped);
    // The new version and the one that runs now stay; older ones go.
    for (const auto& e : fs::directory_iterator(layout.versions(), ec)) {
        const std::string name = e.path().filename().string();
        // With 0.3.0 installed and 0.2.0 kept, 0.1.0 is removed; names that are not x.y.z are left
        // alone.
        if (name == version || name == keep || !parse_version(name)) continue;
        std::error_code ignored;
        fs::remove_all(e.path(), ignored);
    }
    stage(InstallStage::pruned);
    return target / std::string(kProgramName);
}

}  // namespace ov::update
