// This file holds the XDG autostart backend of start at sign-in: reading the user's and the
// system's entries, and writing or hiding the user's entry atomically.
#include "platform/autostart/xdg_autostart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>

#include "platform/autostart/desktop_entry.h"

namespace ov::platform::autostart {

namespace fs = std::filesystem;

namespace {

// The whole file, or none when it is no regular file or cannot be read.
std::optional<std::string> read_text(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<std::string> text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        // Set before reading, so that an empty regular file gives an empty text rather than none.
        text.emplace();
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            // A failed read drops what was collected, so a partial text is never returned as the
            // whole file.
            if (n < 0) text.reset();
            if (n <= 0) break;
            text->append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return text;
}

// The difference between missing and off matters: off is an answer and ends the search, while
// missing lets the next place be asked.
enum class EntryState { missing, on, off };

// What one entry file says: missing (no file, unreadable, not an entry, no Exec), on, or off.
EntryState entry_state(const fs::path& path) {
    const auto text = read_text(path);
    if (!text) return EntryState::missing;
    const auto keys = read_desktop_entry(*text);
    if (!keys) return EntryState::missing;
    const auto find = [&](const char* key) -> std::string {
        const auto it = keys->find(key);
        return it == keys->end() ? std::string() : it->second;
    };
    // Tested before Exec, so an entry that holds nothing but Hidden=true is off, not missing. The
    // values must match exactly; "True" does not count.
    if (find("Hidden") == "true" || find("X-GNOME-Autostart-enabled") == "false") return EntryState::off;
    if (find("Exec").empty()) return EntryState::missing;
    return EntryState::on;
}

// The folders are asked in their order of precedence, and an entry that is off in an earlier
// folder overrides one that is on in a later folder.
bool system_entry_on(const AutostartPlaces& places) {
    for (const auto& dir : places.config_dirs) {
        const auto state = entry_state(dir / "autostart" / places.file_name);
        if (state != EntryState::missing) return state == EntryState::on;  // the first found counts
    }
    return false;
}

std::string system_error(int err) { return std::error_code(err, std::generic_category()).message(); }

// Writes the file through a temporary beside it and a rename, so a reader sees the old or the new
// entry, never half of one.
std::optional<std::string> write_atomically(const fs::path& path, const std::string& text) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return "startup_failed: " + ec.message();
    // The temporary file lies in the same folder because rename cannot cross file systems. Its
    // name does not end in ".desktop", so a leftover is not taken for an entry. mkostemp fills in
    // the six X in place, so temp then holds the real name for the rename or the unlink.
    std::string temp = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return "startup_failed: " + system_error(errno);
    const char* data = text.data();
    std::size_t left = text.size();
    int err = 0;
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR) continue;
        // A short write is no error: the loop goes on with the rest. A return of 0 sets no errno,
        // so EIO is reported and the loop cannot spin forever.
        if (n <= 0) {
            err = n < 0 ? errno : EIO;
            break;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    // mkostemp creates the file with mode 0600; this gives it the usual mode of a configuration
    // file, readable by others.
    if (err == 0 && ::fchmod(fd, 0644) != 0) err = errno;
    // The data must be on disk before the rename, or a crash could leave the entry's name on an
    // empty file.
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    // The descriptor is closed after a failure too, but the first error is the one reported.
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(temp.c_str());
        return "startup_failed: " + system_error(err);
    }
    return std::nullopt;
}

// The exec text must already come from exec_value. The name goes in as it is, so it must not hold
// a line break.
std::string entry_text(const std::string& name, const std::string& exec) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" +
           name +
           "\n"
           "Exec=" +
           exec +
           "\n"
           "Terminal=false\n"
           "NoDisplay=true\n"
           "X-GNOME-Autostart-enabled=true\n";
}

// Exec=true runs the command called true; it is not a switch. Hidden=true is what makes
// entry_state read this entry as off.
std::string hidden_entry_text(const std::string& name) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" +
           name +
           "\n"
           "Exec=true\n"
           "Hidden=true\n";
}

// Null or empty input gives no folders, and parts that are not absolute are dropped: "/a:b::/c"
// gives /a and /c.
std::vector<fs::path> split_dirs(const char* value) {
    std::vector<fs::path> dirs;
    std::string_view rest = value ? value : "";
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const auto part = rest.substr(0, colon);
        if (!part.empty() && part.front() == '/') dirs.emplace_back(std::string(part));
        rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    }
    return dirs;
}

}  // namespace

AutostartPlaces session_autostart_places(std::string_view app_id, std::string_view app_name) {
    AutostartPlaces places;
    const char* config_home = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored and HOME is used instead. With neither, config_home
    // stays empty, which enabled() and set() test before they build a path.
    if (config_home && config_home[0] == '/') {
        places.config_home = config_home;
    } else if (const char* home = std::getenv("HOME")) {
        places.config_home = fs::path(home) / ".config";
    }
    places.config_dirs = split_dirs(std::getenv("XDG_CONFIG_DIRS"));
    if (places.config_dirs.empty()) places.config_dirs.emplace_back("/etc/xdg");
    places.file_name = std::string(app_id) + ".desktop";
    places.app_name = std::string(app_name);
    // Runs only when set(true) asks for the path, so a failure shows up as the error of that call
    // and not while the places are gathered.
    places.executable = []() -> Result<fs::path> {
        std::error_code ec;
        auto path = fs::read_symlink("/proc/self/exe", ec);
        if (ec) return Error("failed", ec.message());
        return path;
    };
    return places;
}

fs::path XdgAutostart::user_entry() const { return places_.config_home / "autostart" / places_.file_name; }

// The user's entry decides when it says on or off; the system folders are asked only when no user
// file exists at all.
bool XdgAutostart::enabled() {
    if (places_.config_home.empty()) return false;
    switch (entry_state(user_entry())) {
        case EntryState::on: return true;
        case EntryState::off: return false;
        case EntryState::missing: break;
    }
    // A user file that exists but is no entry still shadows the system's entry of that name.
    std::error_code ec;
    if (fs::exists(user_entry(), ec)) return false;
    return system_entry_on(places_);
}

std::optional<std::string> XdgAutostart::set(bool on) {
    if (places_.config_home.empty()) return std::string("startup_failed: no configuration folder (HOME is not set)");
    if (on) {
        // Turning on replaces whatever user entry is there, including a hidden one left by turning
        // off.
        auto exe = places_.executable();
        if (!exe) return exe.error().text();
        const auto exec = exec_value({exe.value().string(), "--background"});
        if (!exec) return std::string("failed: the program's path cannot be written into an autostart entry");
        return write_atomically(user_entry(), entry_text(places_.app_name, *exec));
    }
    // Removing the user's file would not be enough here, since the system's entry would then count
    // again.
    if (system_entry_on(places_)) return write_atomically(user_entry(), hidden_entry_text(places_.app_name));
    // ENOENT and ENOTDIR mean that there is no such file, so turning off twice succeeds both
    // times.
    if (::unlink(user_entry().c_str()) != 0 && errno != ENOENT && errno != ENOTDIR)
        return "startup_failed: " + system_error(errno);
    return std::nullopt;
}

}  // namespace ov::platform::autostart
