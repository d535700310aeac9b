// Start at sign-in through XDG autostart entries, in a temporary configuration home.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "common/temp_dir.h"
#include "platform/autostart/desktop_entry.h"
#include "platform/autostart/xdg_autostart.h"

namespace ov::platform::autostart {
namespace {

namespace fs = std::filesystem;
using ov::test::read_file;
using ov::test::TempDir;

// Exercises the autostart code on real files in a temporary folder: quoting a command line for an
// entry, parsing an entry's text, and switching the start at sign-in on and off. The XdgAutostart
// tests build a Places, plant entries where needed with write() at the user or system path, and
// hand its AutostartPlaces to an XdgAutostart. They then compare what enabled() and set() return
// with what lies on disk. set() answers nullopt on success and otherwise a text that begins with
// the kind of failure.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

struct Places {
    TempDir dir;
    fs::path exe = "/opt/Orvanta/orvanta";

    AutostartPlaces places() {
        AutostartPlaces p;
        p.config_home = dir / "home-config";
        p.config_dirs = {dir / "xdg-a", dir / "xdg-b"};
        p.file_name = "com.kelbrook.orvanta.desktop";
        p.app_name = "Orvanta";
        // The callback captures this, so it reads exe when it is called, not when places() runs.
        // The Places object must therefore outlive whatever holds the callback.
        p.executable = [this]() -> Result<fs::path> { return exe; };
        return p;
    }
    // Repeats config_home and file_name from places(); if one changes without the other, the tests
    // plant and look for the wrong file.
    fs::path user() { return dir / "home-config/autostart/com.kelbrook.orvanta.desktop"; }
    fs::path system(const char* which = "xdg-a") { return dir / which / "autostart/com.kelbrook.orvanta.desktop"; }
};

// Two layers of escaping add up here. Quoting turns a double quote into \" and the entry's string
// escaping then doubles the backslash, giving \\". A single backslash becomes two and then four. A
// percent sign is doubled because a lone one starts a field code, and a line break has no valid
// form, so there is no value.
TEST(ExecQuoting, FollowsTheDesktopEntryRules) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> value;
    } cases[] = {
        {{"/usr/bin/orvanta", "--background"}, R"("/usr/bin/orvanta" --background)"},
        {{"/home/a b/orvanta", "--background"}, R"("/home/a b/orvanta" --background)"},
        {{"/x/say \"hi\"/o", "--background"}, R"("/x/say \\"hi\\"/o" --background)"},
        {{"/x/100%/o", "--background"}, R"("/x/100%%/o" --background)"},
        {{"/x/$HOME/`o`", "--background"}, R"("/x/\\$HOME/\\`o\\`" --background)"},
        {{"/x/back\\slash", "--background"}, R"("/x/back\\\\slash" --background)"},
        {{"/x/line\nbreak", "--background"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        EXPECT_EQ(exec_value(c.args), c.value);
    }
}

TEST(DesktopEntry, ReadsOnlyTheMainGroupAndItsUnlocalisedKeys) {
    const auto keys = read_desktop_entry(
        "# comment\n[Other]\nExec=no\n[Desktop Entry]\r\nName[de]=X\nName = Orvanta\nExec=a\nExec=b\n[Desktop Action "
        "x]\nHidden=true\n");
    // The first of two equal keys wins, blanks around the equals sign are dropped, and the
    // carriage return after the group header does no harm.
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys->at("Name"), "Orvanta");
    EXPECT_EQ(keys->at("Exec"), "a");
    EXPECT_EQ(keys->count("Name[de]"), 0u);
    EXPECT_EQ(keys->count("Hidden"), 0u);
    EXPECT_FALSE(read_desktop_entry("Exec=a\n"));
}

TEST(XdgAutostart, EnableWritesAnEntryThatStartsTheProgramInTheBackground) {
    Places t;
    t.exe = "/home/user name/it's 100%/orvanta";
    XdgAutostart autostart(t.places());
    EXPECT_FALSE(autostart.enabled());
    EXPECT_EQ(autostart.set(true), std::nullopt);
    EXPECT_TRUE(autostart.enabled());
    const auto text = read_file(t.user());
    EXPECT_NE(text.find("Exec=\"/home/user name/it's 100%%/orvanta\" --background\n"), std::string::npos) << text;
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(t.user().parent_path()), fs::directory_iterator{}), 1);

    EXPECT_EQ(autostart.set(false), std::nullopt);
    EXPECT_FALSE(autostart.enabled());
    // With no system-wide entry to hide, switching off removes the user's file instead of leaving
    // a hidden one.
    EXPECT_FALSE(fs::exists(t.user()));
    EXPECT_EQ(autostart.set(false), std::nullopt);  // nothing there is no failure
}

TEST(XdgAutostart, AnEntryTheUserSwitchedOffReadsAsOffAndEnablingOverridesIt) {
    for (const char* off : {"Hidden=true\n", "X-GNOME-Autostart-enabled=false\n"}) {
        SCOPED_TRACE(off);
        Places t;
        write(t.user(), std::string("[Desktop Entry]\nType=Application\nExec=/opt/o --background\n") + off);
        XdgAutostart autostart(t.places());
        EXPECT_FALSE(autostart.enabled());
        EXPECT_EQ(autostart.set(true), std::nullopt);
        EXPECT_TRUE(autostart.enabled());
    }
}

TEST(XdgAutostart, ASystemWideEntryCountsAndDisablingHidesItForThisUser) {
    Places t;
    write(t.system("xdg-b"), "[Desktop Entry]\nType=Application\nExec=/usr/bin/orvanta --background\n");
    XdgAutostart autostart(t.places());
    EXPECT_TRUE(autostart.enabled());
    EXPECT_EQ(autostart.set(false), std::nullopt);
    EXPECT_FALSE(autostart.enabled());  // the session would not start it now
    // Deleting the user's file would let the system entry count again, so switching off has to
    // leave an entry that hides it.
    EXPECT_NE(read_file(t.user()).find("Hidden=true"), std::string::npos);
    EXPECT_TRUE(fs::exists(t.system("xdg-b")));  // the system's file is not ours to touch
    EXPECT_EQ(autostart.set(true), std::nullopt);
    EXPECT_TRUE(autostart.enabled());
}

TEST(XdgAutostart, EntriesThatAreNotEntriesReadAsOff) {
    const char* texts[] = {"", "not an entry\n", "[Desktop Entry]\nType=Application\n", "[Desktop Entry]\nExec=\n"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        Places t;
        write(t.user(), text);
        // This valid system entry makes the check meaningful: falling through to it would read as
        // on.
        write(t.system(), "[Desktop Entry]\nExec=/usr/bin/orvanta\n");
        XdgAutostart autostart(t.places());
        EXPECT_FALSE(autostart.enabled());  // the user's file shadows the system's
    }
    Places t;  // a folder where the file should be cannot be read
    // Creates a directory at the entry's own path, so it can be neither read as a file nor
    // replaced by one.
    fs::create_directories(t.user());
    XdgAutostart autostart(t.places());
    EXPECT_FALSE(autostart.enabled());
    const auto err = autostart.set(true);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->rfind("startup_failed: ", 0), 0u) << *err;
}

TEST(XdgAutostart, FailuresNameTheirKind) {
    Places t;
    auto places = t.places();
    places.executable = []() -> Result<fs::path> { return Error("failed", "no such file"); };
    EXPECT_EQ(XdgAutostart(places).set(true), "failed: no such file");

    t.exe = "/odd/line\nbreak";
    const auto err = XdgAutostart(t.places()).set(true);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->rfind("failed: ", 0), 0u);
    EXPECT_FALSE(fs::exists(t.user()));
}

TEST(XdgAutostart, TheEntryPassesTheDesktopFileValidator) {
    Places t;
    XdgAutostart autostart(t.places());
    ASSERT_EQ(autostart.set(true), std::nullopt);
    // Needs desktop-file-validate on the PATH; without it the shell's status is not zero and the
    // test fails.
    const std::string cmd = "desktop-file-validate '" + t.user().string() + "' >&2";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

}  // namespace
}  // namespace ov::platform::autostart
