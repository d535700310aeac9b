// The program's two files from outside: bin/orvanta starts the keyboard-hook host on its own, and
// its application role loads bin/helpers/orvanta-app.so from the executable's own folder or stops
// with a message that names the file. Copies of the built program in temporary folders stand for
// broken installations. No desktop is needed: no case gets as far as the desktop application.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/exec_program.h"
#include "common/temp_dir.h"
#include "common/test_helpers.h"

namespace ov::test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path built_bin() { return fs::path(std::getenv("OV_BUILD_DIR")) / "bin"; }

struct Outcome {
    int status = -1;     // exit status, 128 + signal, or -1 when it had to be killed
    std::string output;  // standard output and error
};

// Runs `program` with `args` in the folder `cwd`, without a display (so that no role could open
// a window), and waits for it to end. Its input stays open meanwhile: the host ends at the end of
// its input, which would race with what it reports.
Outcome run(const fs::path& program, std::vector<std::string> args, const fs::path& cwd, const fs::path& log) {
    int input[2];
    if (pipe2(input, O_CLOEXEC) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        // A module found anyway must not touch the test's own folders.
        setenv("XDG_RUNTIME_DIR", (log.parent_path() / "run").c_str(), 1);
        setenv("XDG_DATA_HOME", (log.parent_path() / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (log.parent_path() / "config").c_str(), 1);
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(input[0], 0);
        dup2(fd, 1);
        dup2(fd, 2);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        exec_program(program.string(), args);
    }
    close(input[0]);
    Outcome out;
    int st = 0;
    if (!wait_until([&] { return waitpid(pid, &st, WNOHANG) == pid; }, 30s)) {
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
    } else {
        out.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    close(input[1]);
    out.output = read_file(log);
    return out;
}

class AppModule : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* d : {"run", "data", "config", "cwd"}) fs::create_directories(dir / d);
        fs::permissions(dir / "run", fs::perms::owner_all);
    }
    // A copy of the built executable in <dir>/<folder>/orvanta, without anything beside it.
    fs::path program_in(const std::string& folder) {
        fs::create_directories(dir / folder);
        fs::copy_file(built_bin() / "orvanta", dir / folder / "orvanta");
        return dir / folder / "orvanta";
    }
    Outcome run_app(const fs::path& program) { return run(program, {"--background"}, dir / "cwd", dir / "out.log"); }

    TempDir dir;
};

TEST_F(AppModule, AMissingOrBrokenModuleStopsTheStartNamingTheFile) {
    struct Case {
        std::string name;
        std::string module;  // what helpers/orvanta-app.so is: "" none, "text", or a file to copy
        std::string reason;  // what the loader's reason says
    };
    const char* without_entry = std::getenv("OV_MODULE_WITHOUT_ENTRY");
    ASSERT_NE(without_entry, nullptr);
    const std::vector<Case> cases = {
        {"missing", "", "No such file or directory"},
        {"not_a_library", "text", "invalid ELF header"},
        {"without_entry", without_entry, "undefined symbol: ov_app_main"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path program = program_in(c.name);
        const fs::path module = program.parent_path() / "helpers" / "orvanta-app.so";
        if (c.module == "text") {
            fs::create_directories(module.parent_path());
            write_file(module, "this is not a shared library, but long enough to be read as one .........\n");
        } else if (!c.module.empty()) {
            fs::create_directories(module.parent_path());
            fs::copy_file(c.module, module);
        }
        const Outcome out = run_app(program);
        EXPECT_EQ(out.status, 1) << out.output;
        EXPECT_NE(out.output.find("error while running Orvanta: cannot load the application module " + module.string() +
                                  ": "),
                  std::string::npos)
            << out.output;
        EXPECT_NE(out.output.find(c.reason), std::string::npos) << out.output;
        EXPECT_EQ(count_of(out.output, "\n"), 1) << "one line and nothing else: " << out.output;
    }
}

// The module is looked up beside the executable itself: not beside a link that leads to it (the
// installed form starts through ~/.local/bin/orvanta), and not in the working folder.
TEST_F(AppModule, TheModuleIsTakenFromTheExecutablesFolderOnly) {
    const fs::path program = program_in("real");
    fs::create_directories(dir / "linked" / "helpers");
    fs::create_symlink(program, dir / "linked" / "orvanta");
    fs::create_directories(dir / "cwd" / "helpers");
    for (const fs::path& decoy :
         {dir / "linked" / "helpers" / "orvanta-app.so", dir / "cwd" / "helpers" / "orvanta-app.so"})
        write_file(decoy, "a decoy that would be refused as not a shared library\n");

    const Outcome out = run(dir / "linked" / "orvanta", {}, dir / "cwd", dir / "out.log");
    EXPECT_EQ(out.status, 1) << out.output;
    EXPECT_NE(out.output.find("cannot load the application module " + (dir / "real/helpers/orvanta-app.so").string()),
              std::string::npos)
        << out.output;
    EXPECT_NE(out.output.find("No such file or directory"), std::string::npos) << out.output;
}

// The host role needs nothing but the executable: without a display it reports that it cannot
// install its hook and ends with 0, as the built program's host does; no module is looked for.
TEST_F(AppModule, TheHostRoleRunsWithoutTheModule) {
    const fs::path program = program_in("alone");
    const Outcome alone = run(program, {"--hotkey-host"}, dir / "cwd", dir / "out.log");
    const Outcome built = run(built_bin() / "orvanta", {"--hotkey-host"}, dir / "cwd", dir / "built.log");
    EXPECT_EQ(alone.status, 0) << alone.output;
    EXPECT_EQ(built.status, 0) << built.output;
    EXPECT_NE(alone.output.find("hotkey host: cannot install the keyboard hook"), std::string::npos) << alone.output;
    EXPECT_EQ(alone.output.find("application module"), std::string::npos) << alone.output;
}

// What the dynamic loader maps for the executable (its own list, as ldd shows it) holds none of
// the desktop libraries; the module holds them and exports its entry and nothing else, so none of
// its copies of the shared code can be bound from outside or bind to the executable's.
TEST_F(AppModule, OnlyTheModuleCarriesTheDesktopLibraries) {
    const std::vector<std::string> desktop = {"libgtk-3",  "libwebkit2gtk", "libjavascriptcoregtk", "libSDL2",
                                              "libsecret", "libcurl",       "libsqlite3",           "libsoup"};
    const std::string exe_libs = output_of("LD_TRACE_LOADED_OBJECTS=1 '" + (built_bin() / "orvanta").string() + "'");
    const std::string module = (built_bin() / "helpers" / "orvanta-app.so").string();
    const std::string module_libs = output_of("ldd '" + module + "'");
    ASSERT_NE(exe_libs.find("libX11"), std::string::npos) << exe_libs;
    for (const auto& lib : desktop) {
        SCOPED_TRACE(lib);
        EXPECT_EQ(exe_libs.find(lib), std::string::npos) << exe_libs;
    }
    EXPECT_NE(module_libs.find("libgtk-3"), std::string::npos) << module_libs;
    EXPECT_NE(module_libs.find("libwebkit2gtk"), std::string::npos) << module_libs;

    const std::string exported =
        output_of("nm -D --defined-only '" + module + "' | awk '$2 ~ /[TtDdBbWwVvi]/ {print $3}'");
    EXPECT_EQ(exported, "ov_app_main\n");
    const std::string exe_exported =
        output_of("nm -D --defined-only '" + (built_bin() / "orvanta").string() + "' | grep -c _ZN2ov");
    EXPECT_EQ(exe_exported, "0\n");
}

// A start waits for every library the module brings. Those only recording, cue sounds, network
// requests and update packages need (with their TLS, codec and compression dependencies) are
// opened when that work first begins, so none of them is in the module's list.
TEST_F(AppModule, TheModuleLeavesTheLibrariesOfLaterWorkForLater) {
    const std::string module_libs = output_of("ldd '" + (built_bin() / "helpers" / "orvanta-app.so").string() + "'");
    ASSERT_NE(module_libs.find("libwebkit2gtk"), std::string::npos) << module_libs;
    for (const char* lib : {"libSDL2", "libpulse.so", "libsndfile", "libcurl", "libssh2", "libldap", "libarchive"}) {
        SCOPED_TRACE(lib);
        EXPECT_EQ(module_libs.find(lib), std::string::npos) << module_libs;
    }
}

}  // namespace
}  // namespace ov::test
