#pragma once
// Application names from desktop files (XDG_DATA_HOME and XDG_DATA_DIRS, "applications" folders):
// the Name of the entry whose StartupWMClass or file name matches a window's class, application
// id or executable. Read once, on first use. Any thread.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace ov::platform::insertion {

class DesktopEntries {
public:
    // Reads every "*.desktop" under `dirs` (each an "applications" folder, earlier ones win).
    explicit DesktopEntries(const std::vector<std::filesystem::path>& dirs);

    // The first name found for the keys in order, each tried as StartupWMClass (ignoring ASCII
    // case) and as the file name without ".desktop" (ignoring case); empty when none matches.
    std::string name_for(const std::vector<std::string>& keys) const;

    // The applications folders of the XDG base directories, user's first.
    static std::vector<std::filesystem::path> xdg_application_dirs();

private:
    std::map<std::string, std::string> by_wm_class_;  // lower-cased StartupWMClass -> Name
    std::map<std::string, std::string> by_file_;      // lower-cased file stem -> Name
};

}  // namespace ov::platform::insertion
