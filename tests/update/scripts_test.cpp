// The release scripts: install.sh makes the installed form the updater recognises, and what
// package.sh signs and describes is accepted by the updater as it is.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/test_helpers.h"
#include "update/install_home.h"
#include "update/signing.h"
#include "update/updater.h"

namespace ov::update {
namespace {

// Runs install.sh and package.sh through the shell on a made-up bin folder, then hands the results
// to the updater's own code. The scripts come from the source tree named by OV_SOURCE_DIR, and a
// test skips itself when that is not set. The version is read from the same tree's app.json, so
// the expected paths follow it. Installed folders are compared as a whole with one list of names,
// so an extra file fails a test just as a missing one does.
std::string source_dir() {
    const char* d = std::getenv("OV_SOURCE_DIR");
    return d ? d : "";
}

// Call this only after checking that source_dir() is set, since without it the path would start at
// the root folder. parse() throws on text that is not JSON.
std::string app_version() {
    auto text = test::read_file(source_dir() + "/app/config/app.json");
    return nlohmann::json::parse(text)["identity"]["version"].get<std::string>();
}

// A built bin/ folder stand-in: the program and a helper, and what a build also puts there but
// an install must not hold (the benchmarks).
std::filesystem::path fake_bin(const test::TempDir& dir, const std::string& v) {
    const auto bin = dir / "bin";
    std::filesystem::create_directories(bin / "helpers");
    test::write_file(bin / "orvanta", test::stand_in_program(v));
    ::chmod((bin / "orvanta").c_str(), 0755);
    test::write_file(bin / "helpers/ov-whisper-cpu", "#!/bin/sh\n");
    test::write_file(bin / "helpers/orvanta-app.so", "the application module\n");
    std::filesystem::create_directories(bin / "bench");
    test::write_file(bin / "bench/worker_bench", "#!/bin/sh\n");
    return bin;
}

// Every name under `dir`, relative and sorted.
std::string tree_of(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        names.push_back(std::filesystem::relative(e.path(), dir).string());
    // Directory iteration has no fixed order, so the names are sorted before they are joined. A
    // file a and a folder b holding c give "a b b/c".
    std::sort(names.begin(), names.end());
    std::string out;
    for (auto& n : names) out += (out.empty() ? "" : " ") + n;
    return out;
}

// Written as tree_of() returns it: sorted, with the folder helpers listed as well as the files in
// it. A new shipped file has to be added at its sorted place.
constexpr const char* kShipped = "helpers helpers/orvanta-app.so helpers/ov-whisper-cpu orvanta";

TEST(ReleaseScripts, InstallMakesTheInstalledFormTwiceOver) {
    if (source_dir().empty()) GTEST_SKIP() << "OV_SOURCE_DIR is not set";
    test::TempDir home;
    const auto bin = fake_bin(home, app_version());
    // XDG_DATA_HOME is cleared for the script, so a value from the tester's own environment cannot
    // lead it out of the temporary home, and the checks below can look under .local/share. The
    // single quotes hold only while no path contains one.
    const std::string cmd = "HOME='" + home.path().string() + "' XDG_DATA_HOME= '" + source_dir() +
                            "/scripts/install.sh' --no-build --bin '" + bin.string() + "' >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // All the checks below look at the result of this second run, so they also cover installing
    // over folders and links that already exist.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << "a second install of the same version";
    const auto lib = home / ".local/lib/orvanta";
    // canonical() follows every link and throws if the target is missing, so this also proves that
    // the command in .local/bin leads to a real file.
    const auto exe = std::filesystem::canonical(home / ".local/bin/orvanta");
    EXPECT_EQ(exe, std::filesystem::canonical(lib / "versions" / app_version() / "orvanta"));
    auto layout = find_install(exe, app_version());
    ASSERT_TRUE(layout) << layout.error().text();
    // A path inside versions/ names one version and goes stale with the next update, so it is
    // exchanged for the one through current. A program outside an installed form keeps its path,
    // as the next line checks.
    EXPECT_EQ(stable_program_path(exe, app_version()), lib / "current/orvanta");
    EXPECT_EQ(stable_program_path("/work/build/bin/orvanta", app_version()), "/work/build/bin/orvanta");
    const auto entry = test::read_file(home / ".local/share/applications/com.kelbrook.orvanta.desktop");
    // The newline in the searched text pins the whole value: the entry starts the link in
    // .local/bin, with no arguments after it.
    EXPECT_NE(entry.find("Exec=" + (home / ".local/bin/orvanta").string() + "\n"), std::string::npos) << entry;
    EXPECT_TRUE(std::filesystem::exists(home / ".local/share/icons/hicolor/128x128/apps/com.kelbrook.orvanta.png"));
    EXPECT_EQ(tree_of(lib / "versions" / app_version()), kShipped) << "the program and its helpers, nothing else";
}

// A bin/ folder without the application module would make a program that cannot start: both
// scripts refuse it and say what is missing.
TEST(ReleaseScripts, NeitherScriptShipsAProgramWithoutItsModule) {
    if (source_dir().empty()) GTEST_SKIP() << "OV_SOURCE_DIR is not set";
    test::TempDir dir;
    const auto bin = fake_bin(dir, app_version());
    std::filesystem::remove(bin / "helpers/orvanta-app.so");
    const std::string install = "HOME='" + dir.path().string() + "' XDG_DATA_HOME= '" + source_dir() +
                                "/scripts/install.sh' --no-build --bin '" + bin.string() + "' 2>&1";
    // No key.sec is made in this test, so package.sh has to report the missing module before it
    // fails over the key.
    const std::string package = "'" + source_dir() + "/scripts/package.sh' --key '" + (dir / "key.sec").string() +
                                "' --url https://updates.example/files --bin '" + bin.string() + "' --out '" +
                                (dir / "out").string() + "' 2>&1";
    for (const auto& [name, cmd] : {std::pair{"install", install}, std::pair{"package", package}}) {
        SCOPED_TRACE(name);
        // The shell adds the exit status to the text as a last line, so one string carries both
        // the message and the result.
        const std::string out = test::output_of(cmd + "; echo status $?");
        EXPECT_NE(
            out.find(std::string(name) + ": no application module at " + (bin / "helpers/orvanta-app.so").string()),
            std::string::npos)
            << out;
        EXPECT_NE(out.find("status 1"), std::string::npos) << out;
    }
    // The refusal has to come before anything is written: no install folder and no output folder.
    EXPECT_FALSE(std::filesystem::exists(dir / ".local/lib/orvanta"));
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}

TEST(ReleaseScripts, PackageAndFeedAreAcceptedByTheUpdater) {
    if (source_dir().empty()) GTEST_SKIP() << "OV_SOURCE_DIR is not set";
    if (!test::have_minisign()) GTEST_SKIP() << "minisign is not installed (scripts/packages.txt)";
    test::TempDir dir;
    // Also leaves the secret key in dir as key.sec, the file --key names below. The returned
    // public key is in the form the updater's options take.
    const std::string pubkey = test::minisign_keygen(dir.path());
    ASSERT_FALSE(pubkey.empty());
    const auto bin = fake_bin(dir, app_version());
    const std::string cmd = "'" + source_dir() + "/scripts/package.sh' --key '" + (dir / "key.sec").string() +
                            "' --url https://updates.example/files --bin '" + bin.string() + "' --out '" +
                            (dir / "out").string() + "' >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    auto release = parse_feed(test::read_file(dir / "out/latest.json"));
    ASSERT_TRUE(release) << release.error().text();
    EXPECT_EQ(release->version, app_version());
    // The address is the --url value plus the package's file name, so the file has to be served
    // under the name it has in out/.
    EXPECT_EQ(release->url, "https://updates.example/files/orvanta-" + app_version() + "-linux-x86_64.tar.gz");

    test::InstallHome home("0.0.1");
    UpdaterOptions options;
    options.endpoints = {"https://updates.example/updates/latest.json"};
    options.pubkey = pubkey;
    options.current_version = "0.0.1";
    options.layout = home.layout();
    auto updater = Updater::build(options);
    ASSERT_TRUE(updater) << updater.error().text();
    const auto copy = dir / "downloaded.tar.gz";
    std::filesystem::copy_file(dir / ("out/orvanta-" + app_version() + "-linux-x86_64.tar.gz"), copy);
    // The parsed release and a local file take the place of the check and the download, so nothing
    // is fetched from the endpoint above. A signature in a form the updater does not accept would
    // fail here.
    auto program = updater->install(UpdateHandle{*release}, std::make_shared<PackageFile>(copy));
    ASSERT_TRUE(program) << program.error().text();
    EXPECT_EQ(home.current(), app_version());
    EXPECT_TRUE(home.current_program_runs());
    EXPECT_EQ(tree_of(home.layout().versions() / app_version()), kShipped)
        << "the program and its helpers, nothing else";
}

}  // namespace
}  // namespace ov::update
