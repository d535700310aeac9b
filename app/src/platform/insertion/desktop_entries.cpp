// Reading Name and StartupWMClass from desktop files.

#include "platform/insertion/desktop_entries.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace ov::platform::insertion {
namespace {

std::string lower(std::string s) {
    // std::tolower is undefined for negative values, and bytes of non-ASCII names can be negative
    // as char, hence the cast to unsigned char.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    // At least one other character exists here, so the second search cannot fail. For "  a b " the
    // first is at 2 and the last at 4, which gives 3 characters: "a b".
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

}  // namespace

// Builds both name tables once; later changes on disk are not seen. The order of dirs sets the
// precedence, and a folder that is missing or cannot be opened sets ec and is skipped.
DesktopEntries::DesktopEntries(const std::vector<std::filesystem::path>& dirs) {
    for (const auto& dir : dirs) {
        std::error_code ec;
        std::filesystem::recursive_directory_iterator it(dir, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            const auto& path = it->path();
            if (path.extension() != ".desktop" || !it->is_regular_file(ec)) continue;
            std::ifstream in(path);
            std::string line, name, wm_class;
            bool in_entry = false, hidden = false;
            while (std::getline(in, line)) {
                line = trim(line);
                if (line.empty() || line[0] == '#') continue;
                if (line[0] == '[') {
                    in_entry = line == "[Desktop Entry]";
                    continue;
                }
                if (!in_entry) continue;
                const auto eq = line.find('=');
                if (eq == std::string::npos) continue;
                const std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
                // Only the plain key matches, so a translated "Name[de]" is ignored. If a key is
                // repeated within a file, the last one counts.
                if (key == "Name") name = value;
                else if (key == "StartupWMClass") wm_class = value;
                else if (key == "Hidden" && value == "true") hidden = true;
            }
            if (name.empty() || hidden) continue;
            if (!wm_class.empty()) by_wm_class_.emplace(lower(wm_class), name);  // earlier folders win
            // The file name without ".desktop" is the second way to find a name: "Org.App.desktop"
            // is filed under "org.app". Keys are stored in lower case because name_for lowers what
            // it looks up.
            by_file_.emplace(lower(path.stem().string()), name);
        }
    }
}

// The order of the keys counts first: a file-name match for the first key beats a window-class
// match for the second. Empty text means that no key matched.
std::string DesktopEntries::name_for(const std::vector<std::string>& keys) const {
    for (const auto& key : keys) {
        if (key.empty()) continue;
        const std::string k = lower(key);
        if (auto it = by_wm_class_.find(k); it != by_wm_class_.end()) return it->second;
        if (auto it = by_file_.find(k); it != by_file_.end()) return it->second;
    }
    return {};
}

// The user's folder comes first, so that its entries win over the system's in the constructor. The
// folders are not checked for existence.
std::vector<std::filesystem::path> DesktopEntries::xdg_application_dirs() {
    std::vector<std::filesystem::path> out;
    const char* data_home = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    if (data_home && *data_home) {
        out.emplace_back(std::filesystem::path(data_home) / "applications");
    } else if (home && *home) {
        out.emplace_back(std::filesystem::path(home) / ".local/share/applications");
    }
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    // An unset and an empty XDG_DATA_DIRS both give the default, which leads to
    // /usr/local/share/applications and /usr/share/applications.
    std::stringstream list(dirs && *dirs ? dirs : "/usr/local/share:/usr/share");
    std::string dir;
    while (std::getline(list, dir, ':')) {
        if (!dir.empty()) out.emplace_back(std::filesystem::path(dir) / "applications");
    }
    return out;
}

}  // namespace ov::platform::insertion
