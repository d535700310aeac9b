// Installing updates in a temporary home from a local HTTPS feed: a good update switches
// `current` and starts the new version; unsafe packages, a full disk and a process killed on the
// way leave the old version in place and working.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "common/time_scale.h"
#include "update/service_fixture.h"

namespace ov::update {
namespace {

using test::Entry;

// Polls every 10 ms until the file holds exactly `text`; a file that is still missing or only
// partly written does not match and is read again. The started program is a separate process that
// records itself in its own time, so a single read right after install_update() could come too
// early. Gives up with false after 10 seconds times the time scale.
bool wait_for_file_text(const std::filesystem::path& p, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10) * test::time_scale();
    while (std::chrono::steady_clock::now() < deadline) {
        if (test::read_file(p) == text) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(UpdateInstall, GoodUpdateSwitchesCurrentKeepsThePreviousAndStartsTheNewVersion) {
    // The flag decides how the new program is started: hidden records "0.2.0 --background", shown
    // records "0.2.0 " with nothing after the space. Each round builds its own fixture, so the
    // home, the logs and the recorded steps start empty.
    for (bool hidden : {true, false}) {
        test::ServiceFixture f;
        f.home.add_version("0.0.9");  // older than the running one: removed
        f.hidden = hidden;
        f.publish("0.2.0", test::good_entries("0.2.0"));
        UpdateService service(f.deps());
        service.check_for_update(false);
        ASSERT_EQ(service.snapshot().state, UpdateState::ready) << f.log_text();
        EXPECT_EQ(service.snapshot().version, "0.2.0");
        ASSERT_TRUE(service.install_update());
        // Comparing the whole vector pins the order too: children are stopped and the instance is
        // released before the exit, and no step may be missing or repeated.
        EXPECT_EQ(f.restart_steps, (std::vector<std::string>{"stop children", "release instance", "exit"}));
        EXPECT_EQ(f.exit_code, 0);
        EXPECT_TRUE(wait_for_file_text(f.home.started_file(), hidden ? "0.2.0 --background\n" : "0.2.0 \n"))
            << "the new program records its start";
        EXPECT_EQ(f.home.current(), "0.2.0");
        // After the switch 0.1.0 is the previous version and stays for going back; 0.0.9 is one
        // step further back and goes.
        EXPECT_EQ(f.home.versions(), "0.1.0 0.2.0");
        EXPECT_TRUE(std::filesystem::is_symlink(f.home.layout().versions() / "0.2.0/helpers/latest"));
        // canonical() resolves the links on both sides, so this holds by whatever chain `worker`
        // reaches the helper. It throws when either path leads nowhere, so a dangling link fails
        // the test as well.
        EXPECT_EQ(std::filesystem::canonical(f.home.layout().versions() / "0.2.0/worker"),
                  std::filesystem::canonical(f.home.layout().versions() / "0.2.0/helpers/ov-whisper-cpu"));
        EXPECT_EQ(test::read_file(f.home.layout().versions() / "0.2.0/readme"), "hello");
        ASSERT_EQ(f.stored_start_hidden.size(), 1u);
        // The hidden flag is stored together with the version it is meant for. A successful
        // install stores it once; a failed one stores a second value, as the refused packages
        // below show.
        EXPECT_EQ(f.stored_start_hidden[0], (nlohmann::json{{"hidden", hidden}, {"version", "0.2.0"}}));
        EXPECT_TRUE(f.logged("update: installing version 0.2.0"));
        EXPECT_FALSE(std::filesystem::exists(f.home.layout().root / "downloads"))
            << "the downloaded package and its folder are removed once installed";
    }
}

TEST(UpdateInstall, NewVersionThatDoesNotComeUpIsSwitchedBackAndNotInstalledAgainOnItsOwn) {
    struct Case {
        const char* what;
        test::StandIn how;
        std::chrono::milliseconds bound;  // times the time scale
        std::string why;
    };
    // The bounds differ because the ends differ. A program that exits is noticed by its exit, so
    // 30 seconds is just room to spare; one that hangs has to use up its whole bound, so it gets 5
    // seconds. `why` is only the start of the reason: the second text breaks off where the time
    // would follow.
    const std::vector<Case> cases = {
        {"exits at once", test::StandIn::exits_at_once, std::chrono::milliseconds(30000), "it exited with status 3"},
        {"never answers", test::StandIn::hangs, std::chrono::milliseconds(5000), "it did not answer within "},
    };
    for (const auto& c : cases) {
        test::ServiceFixture f;
        f.start_bound = c.bound;
        f.publish("0.2.0", test::good_entries("0.2.0", c.how));
        UpdateService service(f.deps());
        service.check_for_update(false);
        ASSERT_EQ(service.snapshot().state, UpdateState::ready) << c.what << "\n" << f.log_text();
        // The call succeeds although 0.2.0 never came up. Switching `current` back and starting
        // 0.1.0 happen inside it, and this process still hands over and exits with 0, now to the
        // old version.
        ASSERT_TRUE(service.install_update()) << c.what;
        EXPECT_EQ(f.restart_steps, (std::vector<std::string>{"stop children", "release instance", "exit"})) << c.what;
        EXPECT_EQ(f.exit_code, 0) << c.what;
        EXPECT_EQ(f.home.current(), "0.1.0") << c.what << ": switched back";
        // Both started, the previous one last, and it answered on the instance socket.
        EXPECT_EQ(test::read_file(f.home.started_file()), "0.2.0 --background\n0.1.0 --background\n") << c.what;
        EXPECT_NE(f.log_text().find("update: version 0.2.0 did not come up: " + c.why), std::string::npos)
            << c.what << "\n"
            << f.log_text();
        EXPECT_TRUE(f.logged("update: version 0.1.0 is running again")) << c.what << "\n" << f.log_text();
        // With exceptions turned off, a malformed record gives a discarded value here; the value()
        // calls below then throw, because they need an object, and the test still fails.
        auto record =
            nlohmann::json::parse(test::read_file(f.home.layout().root / "failed-update.json"), nullptr, false);
        EXPECT_EQ(record.value("version", ""), "0.2.0") << c.what;
        // rfind with position 0 looks only at the very start, so this means "begins with" and
        // allows for the varying rest of the reason.
        EXPECT_EQ(record.value("reason", "").rfind(c.why, 0), 0u) << c.what << ": " << record.dump();
        // This deletes the started file and runs the program again with "check", so it has to come
        // after the comparison of that file above.
        EXPECT_TRUE(f.home.current_program_runs()) << c.what;

        // The version switched back to finds the same release: it shows it, but neither downloads
        // nor installs it on its own, and the failed version's folder goes.
        UpdateService back(f.deps());
        // A second service on the same home plays the old version after its restart. Nothing held
        // inside the first service object carries over to it.
        back.check_for_update(false);
        EXPECT_EQ(back.snapshot().state, UpdateState::available) << c.what << "\n" << f.log_text();
        // The one request is the first service's download. A second download of the failed version
        // would make it 2.
        EXPECT_EQ(f.server.hits("/pkg/0.2.0.tar.gz"), 1) << c.what;
        EXPECT_EQ(f.home.versions(), "0.1.0") << c.what;
    }
}

TEST(UpdateInstall, ACheckClearsWhatAnEarlierAttemptLeft) {
    test::ServiceFixture f;
    f.home.add_version("0.0.9");  // the previous version, kept for going back
    const auto root = f.home.layout().root;
    // A download cut short, a half-unpacked folder, a half-made link and a version unpacked but
    // never switched to.
    std::filesystem::create_directories(root / "downloads");
    test::write_file(root / "downloads/0.2.0.tar.gz", std::string(4096, 'x'));
    std::filesystem::create_directories(f.home.layout().versions() / "0.2.0.partial/helpers");
    test::write_file(f.home.layout().versions() / "0.2.0.partial/orvanta", "x");
    // Unlike the .partial folder this one is complete and has a proper version name. It is only
    // recognisable as a leftover because it is newer than the running version and `current` does
    // not name it.
    f.home.add_version("0.2.0");
    std::filesystem::create_symlink("versions/0.2.0", root / ".current.new");
    // The feed offers the version that is already running, so the check has nothing to download or
    // install, and whatever disappears was removed by the check itself.
    f.server.put(
        "/updates/latest.json",
        nlohmann::json{{"version", "0.1.0"}, {"url", f.server.url("/p")}, {"size", 1}, {"signature", "x"}}.dump());
    UpdateService service(f.deps());
    service.check_for_update(false);
    EXPECT_EQ(service.snapshot().state, UpdateState::up_to_date) << f.log_text();
    EXPECT_FALSE(std::filesystem::exists(root / "downloads"));
    // symlink_status looks at the link itself. A plain exists(path) would follow it to
    // versions/0.2.0, which is gone by now, and would answer false even if the link were still
    // there.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(root / ".current.new")));
    // 0.0.9 survives here because no newer version was installed; it is still the one to go back
    // to.
    EXPECT_EQ(f.home.versions(), "0.0.9 0.1.0");
    EXPECT_EQ(f.home.current(), "0.1.0");
    EXPECT_TRUE(f.home.current_program_runs());
}

TEST(UpdateInstall, UnsafePackagesAreRefusedAndTheOldVersionKeepsWorking) {
    const std::vector<Entry> base = test::good_entries("0.2.0");
    // Copies the good entries and appends the extra ones, so each package would be acceptable
    // without its addition. The order counts: the extra entries are unpacked last, and a link
    // among them can affect only what is resolved after it exists.
    auto with = [&](std::vector<Entry> extra) {
        auto e = base;
        e.insert(e.end(), extra.begin(), extra.end());
        return e;
    };
    struct Case {
        const char* what;
        std::vector<Entry> entries;
    };
    // The chained links look harmless as text. From 0.2.0, "helpers/up/../0.1.0" reads as
    // helpers/0.1.0; on disk helpers/up is 0.2.0 itself, so the next ".." is versions/ and the end
    // is versions/0.1.0. Likewise "lib/here/../.." reads as 0.2.0, but once here is "." it stays
    // in lib, and two steps up from there is versions/.
    const std::vector<Case> cases = {
        {"a ../ path", with({{"0.2.0/../../../evil", Entry::file, "x"}})},
        {"an absolute path", with({{"/tmp/ov-update-evil", Entry::file, "x"}})},
        {"a link that leaves the folder", with({{"0.2.0/out", Entry::symlink, "../../../.."}})},
        {"a link to an absolute path", with({{"0.2.0/etc", Entry::symlink, "/etc"}})},
        {"a hard link", with({{"0.2.0/hard", Entry::hardlink, "/etc/passwd"}})},
        {"a named pipe", with({{"0.2.0/pipe", Entry::fifo, ""}})},
        {"an entry beside the version folder", with({{"0.3.0/orvanta", Entry::file, "x"}})},
        {"no program", {{"0.2.0", Entry::dir, "", 0755}, {"0.2.0/readme", Entry::file, "x"}}},
        {"a link that leaves from a subfolder", with({{"0.2.0/helpers/up", Entry::symlink, "../../x"}})},
        // Each link alone stays inside; the second one, read through the first, leads to the
        // running version's folder.
        {"a link through an earlier link",
         with({{"0.2.0/helpers/up", Entry::symlink, ".."}, {"0.2.0/old", Entry::symlink, "helpers/up/../0.1.0"}})},
        {"a link through a folder that a later link takes", with({{"0.2.0/old", Entry::symlink, "lib/here/../.."},
                                                                  {"0.2.0/lib", Entry::dir, "", 0755},
                                                                  {"0.2.0/lib/here", Entry::symlink, "."}})},
        {"a file written through a link",
         with({{"0.2.0/up", Entry::symlink, "helpers"}, {"0.2.0/up/evil", Entry::file, "x"}})},
    };
    for (const auto& c : cases) {
        test::ServiceFixture f;
        f.publish("0.2.0", c.entries);
        UpdateService service(f.deps());
        service.check_for_update(false);
        // The check gets as far as ready even for these packages: size and signature fit the feed,
        // and the entries are not judged until the install.
        ASSERT_EQ(service.snapshot().state, UpdateState::ready) << c.what << "\n" << f.log_text();
        auto done = service.install_update();
        ASSERT_FALSE(done) << c.what;
        EXPECT_EQ(done.error().code, "update_failed") << c.what;
        EXPECT_EQ(service.snapshot().state, UpdateState::failed) << c.what;
        EXPECT_EQ(f.home.current(), "0.1.0") << c.what;
        EXPECT_EQ(f.home.versions(), "0.1.0") << c.what << ": nothing left of the refused package";
        EXPECT_TRUE(f.home.current_program_runs()) << c.what;
        EXPECT_TRUE(f.restart_steps.empty()) << c.what;
        // This path lies outside the temporary home, so nothing removes it between runs; a file
        // left there by anything else would fail the check too.
        EXPECT_FALSE(std::filesystem::exists("/tmp/ov-update-evil")) << c.what;
        // The first store is made for the coming start; when the install fails, a second one
        // replaces it with a plain false, without a version.
        ASSERT_EQ(f.stored_start_hidden.size(), 2u) << c.what;
        EXPECT_EQ(f.stored_start_hidden[1], nlohmann::json(false)) << c.what;
        EXPECT_NE(f.log_text().find("update: install failed: bad_package: "), std::string::npos) << c.what << "\n"
                                                                                                 << f.log_text();
    }
}

// Runs the install of a good 0.2.0 package in a child process with `setup` applied there first
// (a file size limit, a kill at a stage); answers how the child ended.
struct ChildEnd {
    // Decides how `code` is read: {true, 9} is a child ended by SIGKILL, {false, 3} one that
    // reported a failed unpack.
    bool signalled = false;
    int code = 0;  // exit code, or signal number
};
// A separate process is needed because a file size limit and a SIGKILL hit a whole process and
// would take the test down. The child's memory is a copy, but its changes in the home are on disk,
// where the parent examines them afterwards.
ChildEnd install_in_child(test::InstallHome& home, const std::filesystem::path& package,
                          const std::function<void()>& setup, const std::function<void(InstallStage)>& on_stage) {
    const pid_t pid = ::fork();
    // The child must leave through _exit. Returning would run the rest of the test a second time,
    // and a normal exit would run the exit handlers copied from the parent. Its codes are 0 for
    // success, 3 for unpack_failed and 4 for any other error.
    if (pid == 0) {
        setup();
        auto done = install_version(home.layout(), "0.2.0", "0.1.0", package, on_stage);
        ::_exit(done ? 0 : (done.error().code == "unpack_failed" ? 3 : 4));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // WTERMSIG means something only when a signal ended the child, and WEXITSTATUS only when it
    // exited, so the kind of end is tested first.
    if (WIFSIGNALED(status)) return {true, WTERMSIG(status)};
    return {false, WEXITSTATUS(status)};
}

std::filesystem::path big_package(test::InstallHome& home) {
    auto entries = test::good_entries("0.2.0");
    // 1 MiB is four times the 256 KiB limit the tests set, so unpacking this entry cannot finish
    // under it. The loop then varies every seventh byte: offset 0 gets 'a', 7 gets 'h', 28 gets
    // 'f' (28 % 23 = 5).
    std::string big(1 << 20, 'z');
    for (std::size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 23);
    entries.push_back({"0.2.0/share/model.bin", Entry::file, big});
    const auto file = home.path() / "big.tar.gz";
    test::write_package(file, entries);
    return file;
}

TEST(UpdateInstall, DiskFillingUpMidUnpackLeavesTheOldVersion) {
    test::InstallHome home;
    const auto package = big_package(home);
    // The kernel refuses writes past 256 KiB in the child, as a full disk refuses them.
    auto end = install_in_child(home, package,
                                [] {
                                    ::signal(SIGXFSZ, SIG_IGN);
                                    // With SIGXFSZ ignored, a write past the limit fails with
                                    // EFBIG instead of ending the process, so install_version gets
                                    // the chance to report the error and clean up. The limit
                                    // counts for each file, not for their sum.
                                    rlimit lim{256 * 1024, 256 * 1024};
                                    ::setrlimit(RLIMIT_FSIZE, &lim);
                                },
                                {});
    EXPECT_FALSE(end.signalled);
    EXPECT_EQ(end.code, 3) << "reported as a failed unpack";
    EXPECT_EQ(home.current(), "0.1.0");
    EXPECT_EQ(home.versions(), "0.1.0") << "the half-unpacked folder is removed";
    EXPECT_TRUE(home.current_program_runs());
}

TEST(UpdateInstall, ProcessKilledMidInstallLeavesAWorkingVersion) {
    struct Case {
        const char* what;
        std::optional<InstallStage> kill_at;  // none: killed inside a file write
        // `current` may change only at the switch: a death at any stage before it leaves 0.1.0,
        // one after it leaves 0.2.0. There is no third outcome, such as a missing link.
        std::string current_after;
    };
    const std::vector<Case> cases = {
        {"killed while writing a file", std::nullopt, "0.1.0"},
        {"killed before unpacking", InstallStage::cleaned, "0.1.0"},
        {"killed once unpacked", InstallStage::unpacked, "0.1.0"},
        {"killed after the rename", InstallStage::renamed, "0.1.0"},
        {"killed after the switch", InstallStage::swapped, "0.2.0"},
    };
    for (const auto& c : cases) {
        test::InstallHome home;
        const auto package = big_package(home);
        auto end = install_in_child(
            home, package,
            [&] {
                // SIGXFSZ dumps core by default; a limit of 0 keeps the child from leaving a core
                // file behind.
                rlimit no_core{0, 0};
                ::setrlimit(RLIMIT_CORE, &no_core);
                // SIGXFSZ keeps its default action here, unlike in the full disk test, which
                // ignored it in its own child only. So the same limit now kills the process in the
                // middle of a write.
                if (!c.kill_at) {
                    rlimit lim{256 * 1024, 256 * 1024};  // SIGXFSZ ends the process mid-write
                    ::setrlimit(RLIMIT_FSIZE, &lim);
                }
            },
            [&](InstallStage s) {
                // SIGKILL cannot be caught, so no destructor or error path runs and the disk stays
                // exactly as it was at this stage.
                if (c.kill_at && s == *c.kill_at) ::raise(SIGKILL);
            });
        // Without this, a case whose stage was never reached would pass for a kill although the
        // install simply ran to its end.
        EXPECT_TRUE(end.signalled) << c.what;
        EXPECT_EQ(home.current(), c.current_after) << c.what;
        EXPECT_TRUE(home.current_program_runs()) << c.what;
        // The next install cleans up what the killed one left and succeeds.
        auto again = install_version(home.layout(), "0.2.0", "0.1.0", package);
        // In the last case `current` already names 0.2.0 while 0.1.0 is still passed as the
        // running version; installing over the version in place must work too, and must keep
        // 0.1.0.
        ASSERT_TRUE(again) << c.what << ": " << again.error().text();
        EXPECT_EQ(home.current(), "0.2.0") << c.what;
        EXPECT_EQ(home.versions(), "0.1.0 0.2.0") << c.what;
        EXPECT_TRUE(home.current_program_runs()) << c.what;
    }
}

TEST(UpdateInstall, RefusedBeforeAnyDownloadWithoutAKeyOrOutsideTheInstalledForm) {
    struct Case {
        const char* what;
        // Applied to the finished dependencies before the service is built, so everything but this
        // one setting is as in a working install.
        std::function<void(UpdateDeps&)> change;
        std::string log_start;
    };
    const std::vector<Case> cases = {
        {"no configured key", [](UpdateDeps& d) { d.options.pubkey.clear(); },
         "update: couldn't check: no_update_key: "},
        {"running from the build tree",
         [](UpdateDeps& d) { d.options.layout = find_install("/work/build/app/orvanta", "0.1.0"); },
         "update: couldn't check: not_installed: updates need the installed program (scripts/install.sh)"},
    };
    for (const auto& c : cases) {
        test::ServiceFixture f;
        f.publish("0.2.0", test::good_entries("0.2.0"));
        auto deps = f.deps();
        c.change(deps);
        UpdateService service(deps);
        service.check_for_update(false);
        EXPECT_EQ(service.snapshot().state, UpdateState::failed) << c.what;
        // The total covers every path, so neither the feed nor the package was asked for.
        EXPECT_EQ(f.server.total_hits(), 0) << c.what << ": nothing fetched";
        // The message must stand at the very start of the log: nothing else may be logged before
        // the refusal.
        EXPECT_EQ(f.log_text().rfind(c.log_start, 0), 0u) << c.what << "\n" << f.log_text();
        // The command meets the same refusal, still without a request, and answers no_update; the
        // actual cause is what the check logged.
        auto install = service.update_install();
        EXPECT_EQ(install.error().code, "no_update") << c.what;
        EXPECT_EQ(f.server.total_hits(), 0) << c.what;
        EXPECT_EQ(f.home.versions(), "0.1.0") << c.what;
    }
}

TEST(UpdateInstall, FeedAddressOverride) {
    struct Case {
        const char* what;
        // An optional, so that a value that is set but empty can be told from no value at all.
        std::optional<std::string> value;
        std::string log;  // empty: the check reaches the feed
    };
    const std::vector<Case> cases = {
        {"empty text keeps the configured feed", std::string(), ""},
        {"not an address", std::string("no address"),
         "update: couldn't check: ORVANTA_UPDATE_URL: relative URL without a base"},
        {"plain http", std::string("http://127.0.0.1:1/updates/latest.json"),
         "update: couldn't check: insecure_endpoint: only https feed addresses are allowed"},
    };
    for (const auto& c : cases) {
        test::ServiceFixture f;
        f.override_url = c.value;
        UpdateService service(f.deps());
        service.check_for_update(false);
        if (c.log.empty()) {
            // The server counts a request before it looks for the file, so a hit proves that the
            // configured address was asked, whatever the answer was.
            EXPECT_EQ(f.server.hits("/updates/latest.json"), 1) << c.what;
        } else {
            EXPECT_TRUE(f.logged(c.log)) << c.what << "\n" << f.log_text();
            EXPECT_EQ(service.snapshot().state, UpdateState::failed);
            // A check refused before any request still records when it was made.
            EXPECT_EQ(service.snapshot().checked_at, "2026-12-19T05:00:00.000Z");
        }
    }
    test::ServiceFixture f;
    f.publish("0.2.0", test::good_entries("0.2.0"));
    // The configured address offers a good release and the override an object without a version.
    // The bad_feed error therefore shows that the override replaces the configured feed and that
    // there is no falling back to it.
    f.server.put("/other/latest.json", "{}");
    f.override_url = f.server.url("/other/latest.json");
    UpdateService service(f.deps());
    service.check_for_update(false);
    EXPECT_EQ(f.server.hits("/other/latest.json"), 1);
    EXPECT_EQ(f.server.hits("/updates/latest.json"), 0);
    EXPECT_TRUE(f.logged("update: couldn't check: bad_feed: \"version\" must be text")) << f.log_text();
}

TEST(UpdateInstall, CommandBodyChecksAgainDownloadsAndAfterAFailureDownloadsAgain) {
    test::ServiceFixture f;
    UpdateService service(f.deps());
    // Nothing newer: up to date, and nothing to install.
    f.server.put(
        "/updates/latest.json",
        nlohmann::json{{"version", "0.1.0"}, {"url", f.server.url("/p")}, {"size", 1}, {"signature", "x"}}.dump());
    // No check came before this, so the command has to make its own to learn that nothing is
    // newer.
    EXPECT_EQ(service.update_install().error().code, "no_update");
    EXPECT_EQ(service.snapshot().state, UpdateState::up_to_date);

    // With automatic updates off the check stops at "available"; the command downloads anyway.
    f.auto_update = false;
    const auto file = f.home.path() / "bad.tar.gz";
    test::write_package(file, {{"0.2.0", Entry::dir, "", 0755}});  // signed, but has no program
    f.publish_bytes("0.2.0", test::read_file(file));
    service.check_for_update(false);
    // auto_update was switched off after the service was built, so the setting has to be read when
    // the check runs, not once at construction.
    EXPECT_EQ(service.snapshot().state, UpdateState::available);
    EXPECT_EQ(f.server.hits("/pkg/0.2.0.tar.gz"), 0);
    // update_install() fetches the package itself when none is there, while install_update() below
    // only installs one that is already downloaded. The failure here comes from the install, after
    // a complete download.
    EXPECT_EQ(service.update_install().error().code, "update_failed");
    EXPECT_EQ(f.server.hits("/pkg/0.2.0.tar.gz"), 1);
    EXPECT_EQ(service.snapshot().version, "0.2.0") << "kept after a failed install";
    EXPECT_EQ(service.install_update().error().code, "no_update") << "the package went with the failed install";

    // Replaces both the package and its feed entry under the same version, so the bytes from the
    // failed try would no longer do. The count of 2 shows that they were fetched anew.
    f.publish("0.2.0", test::good_entries("0.2.0"));
    ASSERT_TRUE(service.update_install());
    EXPECT_EQ(f.server.hits("/pkg/0.2.0.tar.gz"), 2);
    EXPECT_EQ(f.home.current(), "0.2.0");
}

TEST(UpdateInstall, DownloadThatDoesNotMatchTheFeedFails) {
    struct Case {
        const char* what;
        std::function<void(test::ServiceFixture&)> publish;
    };
    const std::vector<Case> cases = {
        {"more bytes than announced",
         [](test::ServiceFixture& f) {
             f.publish("0.2.0", test::good_entries("0.2.0"));
             // publish() has already written the feed entry for the real package; replacing only
             // the served bytes makes them 4 longer than the feed says.
             f.server.put("/pkg/0.2.0.tar.gz", test::read_file(f.home.path() / "published-0.2.0.tar.gz") + "tail");
         }},
        {"fewer bytes than announced",
         [](test::ServiceFixture& f) {
             f.publish("0.2.0", test::good_entries("0.2.0"));
             // Only 5 bytes are served, while the feed still announces the size of the whole
             // package.
             f.server.put("/pkg/0.2.0.tar.gz", "short");
         }},
        {"no package at the address",
         [](test::ServiceFixture& f) {
             f.publish("0.2.0", test::good_entries("0.2.0"));
             f.server.put("/pkg/0.2.0.tar.gz", "");
         }},
    };
    for (const auto& c : cases) {
        test::ServiceFixture f;
        c.publish(f);
        UpdateService service(f.deps());
        service.check_for_update(false);
        const auto s = service.snapshot();
        EXPECT_EQ(s.state, UpdateState::failed) << c.what;
        // The version stays known after the failure, but the progress is cleared, so no half-done
        // download is shown.
        EXPECT_EQ(s.version, "0.2.0") << c.what;
        EXPECT_EQ(s.progress, std::nullopt) << c.what;
        EXPECT_NE(f.log_text().find("update: download failed: "), std::string::npos) << c.what << f.log_text();
        EXPECT_FALSE(std::filesystem::exists(f.home.layout().root / "downloads")) << c.what;
    }
}

TEST(UpdateInstall, PackageRedirectsStayOnHttps) {
    struct Case {
        const char* what;
        bool plain;  // the redirect leads to plain http
    };
    for (const Case c : {Case{"to https", false}, Case{"to plain http", true}}) {
        test::ServiceFixture f;
        test::FeedServer plain(false);
        f.publish("0.2.0", test::good_entries("0.2.0"));
        // Both targets serve the very bytes that were published, so size and signature fit either
        // way and only the scheme of the redirect decides the outcome.
        const std::string bytes = test::read_file(f.home.path() / "published-0.2.0.tar.gz");
        plain.put("/moved.tar.gz", bytes);
        f.server.put("/moved.tar.gz", bytes);
        // The server looks at redirects before files, so the package path answers 302 although its
        // file is still there.
        f.server.redirect("/pkg/0.2.0.tar.gz", c.plain ? plain.url("/moved.tar.gz") : f.server.url("/moved.tar.gz"));
        UpdateService service(f.deps());
        service.check_for_update(false);
        EXPECT_EQ(f.server.hits("/pkg/0.2.0.tar.gz"), 1) << c.what;
        if (c.plain) {
            EXPECT_EQ(service.snapshot().state, UpdateState::failed) << c.what << "\n" << f.log_text();
            // A failed state alone could also mean fetched and then rejected; zero requests show
            // that the redirect was refused before it was followed.
            EXPECT_EQ(plain.total_hits(), 0) << c.what << ": nothing asked over plain http";
            EXPECT_TRUE(
                f.logged("update: download failed: insecure_endpoint: the package address redirects to an "
                         "address that is not https"))
                << f.log_text();
        } else {
            EXPECT_EQ(service.snapshot().state, UpdateState::ready) << c.what << "\n" << f.log_text();
        }
    }
}

}  // namespace
}  // namespace ov::update
