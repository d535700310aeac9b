// Application names from desktop files: which key finds which entry, and which folder wins.

#include "platform/insertion/desktop_entries.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/temp_dir.h"

namespace ov::platform::insertion {
namespace {

// The parent folders come first because an ofstream cannot create them and would fail without a
// word. The temporary stream closes at the end of its statement, so the text is on disk before any
// lookup.
void write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

TEST(DesktopEntries, FindsNamesByWindowClassFileNameAndExecutable) {
    test::TempDir dir;
    const auto user = dir / "user/applications";
    const auto system = dir / "system/applications";
    write(user / "org.example.Editor.desktop",
          "[Desktop Entry]\nName=Example Editor\nName[de]=Beispiel\nStartupWMClass=Exedit\n");
    write(system / "org.example.Editor.desktop", "[Desktop Entry]\nName=Older Name\n");
    write(system / "firefox-esr.desktop", "[Desktop Entry]\nName=Firefox ESR\nStartupWMClass=Firefox-esr\n");
    // The action group stands first, so a reader that took the first Name line would answer "New
    // window".
    write(system / "tool.desktop", "# comment\n[Desktop Action new]\nName=New window\n[Desktop Entry]\nName=Tool\n");
    write(system / "gone.desktop", "[Desktop Entry]\nName=Gone\nHidden=true\n");
    // Looked up below by its bare file name, without the "sub" folder.
    write(system / "sub/nested.desktop", "[Desktop Entry]\nName=Nested\n");
    // Order sets precedence: with the user's folder first, org.example.Editor gives "Example
    // Editor", not "Older Name".
    DesktopEntries entries({user, system});
    struct Case {
        std::vector<std::string> keys;
        std::string name;
    };
    // An empty name means no entry may match; empty or unknown keys must not stop later ones from
    // matching.
    const Case cases[] = {
        {{"", "exedit"}, "Example Editor"},          // StartupWMClass, any case
        {{"org.example.Editor"}, "Example Editor"},  // application id as file name; the user's folder wins
        {{"nothing", "Firefox-esr", "firefox"}, "Firefox ESR"},
        {{"tool"}, "Tool"},  // the entry's Name, not an action's
        {{"gone"}, ""},
        {{"nested"}, "Nested"},
        {{"unknown", ""}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(entries.name_for(c.keys), c.name);
    }
}

TEST(DesktopEntries, MissingFoldersGiveNoNames) {
    // A missing folder must count as empty, not throw.
    DesktopEntries entries({"/nonexistent/applications"});
    EXPECT_EQ(entries.name_for({"anything"}), "");
}

}  // namespace
}  // namespace ov::platform::insertion
