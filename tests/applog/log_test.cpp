/*
 * Pins the text and the files of the application log: line format, day files, size cap, pruning
 * and the trace of a fatal error. Most tests pass in a fixed local time and compare a file in
 * their own temporary folder with the output of format_log_line, which is itself pinned to literal
 * text first. The time zone test changes the environment of the whole process and has to restore
 * it. The death test differs: a child process writes the log by the real clock, and the parent
 * reads it afterwards.
 */
#include "applog/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <set>

#include "common/fatal.h"
#include "common/temp_dir.h"
#include "common/thread_name.h"

namespace ov::applog {
namespace {

using std::chrono::hours;
using Clock = std::chrono::system_clock;
using test::read_file;
using test::TempDir;

// Noon local time on a fixed day, so a test never straddles midnight.
Clock::time_point local_noon(int year, int month, int day) {
    // The fields are read in the machine's own zone, the one the log writes in, so the expected
    // texts hold in any zone.
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    return Clock::from_time_t(std::mktime(&tm));
}

// As wide as the 19-character stamp and its two spaces, so continuation lines align with the
// message.
const std::string kIndent(21, ' ');

// The end of a file from `offset` on (the capped files are 20 MiB; only their tail matters).
std::string read_from(const std::filesystem::path& p, std::uint64_t offset) {
    // Binary mode, so that the offset counts the bytes of the file.
    std::ifstream in(p, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(LogFormat, StampsTrimsAndIndentsContinuationLines) {
    const auto t = local_noon(2025, 3, 7) + std::chrono::minutes(5) + std::chrono::seconds(2);
    struct Case {
        std::string message, line;
    };
    // Only the end of a message is trimmed, including the no-break space (C2 A0); leading spaces
    // stay. An empty line inside keeps its indent, a blank message still gets its stamp, and an
    // invalid byte becomes U+FFFD.
    const Case cases[] = {
        {"speech: ready", "2025-03-07 12:05:02  speech: ready\n"},
        {"a\nb\n", "2025-03-07 12:05:02  a\n" + kIndent + "b\n"},
        {"   ", "2025-03-07 12:05:02  \n"},
        {"  lead stays\t \xC2\xA0", "2025-03-07 12:05:02    lead stays\n"},
        {"x\n\ny", "2025-03-07 12:05:02  x\n" + kIndent + "\n" + kIndent + "y\n"},
        {"bad \xff byte", "2025-03-07 12:05:02  bad \xEF\xBF\xBD byte\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(format_log_line(c.message, t), c.line);
    EXPECT_EQ(log_file_name(t), "orvanta-2025-03-07.log");
}

// Fault pinned: the log's local time kept the time zone the program started in.
TEST(LogFormat, FollowsATimeZoneChangeWhileRunning) {
    const char* saved = std::getenv("TZ");
    // A copy, as setenv may invalidate the pointer. After that the pointer only tells whether TZ
    // was set.
    const std::string before = saved ? saved : "";
    const auto t = Clock::from_time_t(12 * 3600);
    ::setenv("TZ", "UTC0", 1);
    EXPECT_EQ(format_log_line("x", t), "1970-01-01 12:00:00  x\n");
    ::setenv("TZ", "XST-3", 1);
    // POSIX zones count westward, so "XST-3" is three hours ahead of UTC and noon becomes 15:00.
    // The test does not call tzset between the changes, so the formatter has to notice the new
    // zone itself.
    EXPECT_EQ(format_log_line("x", t), "1970-01-01 15:00:00  x\n");
    // 13 hours earlier is 23:00 on 31 December 1969 in UTC but 02:00 on 1 January in the new zone,
    // so the name shows which zone was used.
    EXPECT_EQ(log_file_name(t - hours(13)), "orvanta-1970-01-01.log");
    if (saved) {
        ::setenv("TZ", before.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

TEST(AppLog, WritesNothingToFilesUntilItHasAFolderAndEchoesAlways) {
    TempDir dir;
    AppLog log(true);
    const auto t = local_noon(2025, 3, 7);
    testing::internal::CaptureStderr();
    // With no folder yet, this line reaches stderr only.
    log.write("early", t);
    ASSERT_TRUE(log.set_folder(dir.path()));
    EXPECT_FALSE(log.set_folder(dir / "elsewhere"));  // only the first folder counts
    log.write("later", t);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("  early\n"), std::string::npos);
    EXPECT_NE(err.find("  later\n"), std::string::npos);
    const std::string file = read_file(dir / "orvanta-2025-03-07.log");
    // Comparing the whole file shows that "early" is not added once the folder is known.
    EXPECT_EQ(file, "2025-03-07 12:00:00  later\n");
    EXPECT_EQ(test::file_mode(dir / "orvanta-2025-03-07.log"), 0600u);
}

TEST(AppLog, DayCapWritesTheCrossingLineThenOneNoticeThenNothingUntilTheNextDay) {
    TempDir dir;
    const auto day1 = local_noon(2025, 3, 7);
    const auto file = dir / "orvanta-2025-03-07.log";
    // A day file one byte short of the cap (sparse, so cheap).
    test::write_file(file, "");
    // Extending with truncate leaves a hole, so the file has its size without its data being
    // written.
    ASSERT_EQ(::truncate(file.c_str(), kLogCapBytes - 1), 0);

    AppLog log(false);
    log.set_folder(dir.path());
    // The size before the write decides: one byte is still free, so this line is written whole
    // beyond the cap. The next one finds the file full and the notice takes its place.
    log.write("crossing", day1);
    log.write("replaced by the notice", day1);
    log.write("dropped", day1);
    log.write("dropped too", day1);
    const std::string line = format_log_line("crossing", day1);
    const std::uint64_t size = std::filesystem::file_size(file);
    ASSERT_EQ(size, kLogCapBytes - 1 + line.size() + kLogFullNotice.size());
    EXPECT_EQ(read_from(file, kLogCapBytes - 1), line + std::string(kLogFullNotice));

    // The date of the line picks the file, so the same log object writes again on the next day.
    log.write("new day", day1 + hours(24));
    EXPECT_EQ(read_file(dir / "orvanta-2025-03-08.log"), format_log_line("new day", day1 + hours(24)));

    // A later run on the same full day writes the notice once more, and nothing else.
    AppLog restarted(false);
    // A new object does not know that the notice is already there; it sees a full file and adds
    // exactly one more.
    restarted.set_folder(dir.path());
    restarted.write("after restart", day1);
    restarted.write("after restart 2", day1);
    EXPECT_EQ(std::filesystem::file_size(file), size + kLogFullNotice.size());
    EXPECT_EQ(read_from(file, size), kLogFullNotice);
}

TEST(AppLog, FileThatCannotBeOpenedIsRetriedOnTheNextLine) {
    TempDir dir;
    const auto logs = dir / "logs";
    AppLog log(false);
    log.set_folder(logs);  // does not exist yet
    const auto t = local_noon(2025, 3, 7);
    // The folder is missing, so this line is gone for good: it is not held back for the later
    // file. The failure must not stop the next attempt.
    log.write("lost", t);
    std::filesystem::create_directory(logs);
    log.write("kept", t);
    EXPECT_EQ(read_file(logs / "orvanta-2025-03-07.log"), format_log_line("kept", t));
}

TEST(PruneLogs, KeepsTodayAndTheSevenDaysBeforeAndNothingElseIsTouched) {
    TempDir dir;
    const auto now = local_noon(2025, 3, 10);
    // Seven days before 10 March is 3 March, which stays; 2 March goes. "orvanta-.log" is removed
    // too, even with no date in its name, while "orvanta-notes.txt" stays.
    const char* names[] = {"orvanta-2025-03-10.log",
                           "orvanta-2025-03-03.log",
                           "orvanta-2025-03-02.log",
                           "orvanta-2024-12-31.log",
                           "whisper.log",
                           "whisper.old.log",
                           "orvanta-notes.txt",
                           "orvanta-.log",
                           "other-2020-01-01.log"};
    for (const char* n : names) test::write_file(dir / n, "x");
    prune_old_logs_at(dir.path(), now);
    std::set<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) left.insert(e.path().filename());
    EXPECT_EQ(left, (std::set<std::string>{"orvanta-2025-03-10.log", "orvanta-2025-03-03.log", "whisper.log",
                                           "whisper.old.log", "orvanta-notes.txt", "other-2020-01-01.log"}));
}

TEST(PruneLogs, CreatesAMissingPrivateFolder) {
    TempDir dir;
    // The parent folder "a" is missing as well, so the whole path has to be created.
    prune_old_logs(dir / "a" / "logs");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "a" / "logs"));
    EXPECT_EQ(test::file_mode(dir / "a" / "logs"), 0700u);
}

// The death-test child is a fresh run of this program, so it finds the folder by its parent's id.
std::filesystem::path panic_dir(pid_t parent) {
    return std::filesystem::temp_directory_path() / ("ov-panic-test-" + std::to_string(parent));
}

TEST(LogPanicDeathTest, FatalErrorOnANamedThreadIsLoggedThenReported) {
    // This style starts the test program afresh for the child, whose getppid() then equals the
    // getpid() used here.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto dir = panic_dir(::getpid());
    // Clears what an earlier run with the same process id may have left.
    std::filesystem::remove_all(dir);
    // Must stay directly above EXPECT_DEATH: a line inserted between them makes the expected
    // number wrong.
    const int line = __LINE__ + 1;  // the abort site as the compiler records it: the macro's line
    EXPECT_DEATH(
        {
            std::filesystem::create_directories(panic_dir(::getppid()));
            init_app_log(panic_dir(::getppid()));
            spawn_named("dictation", [] { fatal_error("boom"); }).join();
        },
        "panic: thread dictation: boom at .*log_test.cpp:[0-9]+\n(.|\n)*thread 'dictation' panicked at");
    // Written by the child and read here after its death, so the line has to be in the file before
    // the process ends.
    const std::string text = read_file(dir / log_file_name(Clock::now()));
    std::filesystem::remove_all(dir);
    EXPECT_NE(text.find("  panic: thread dictation: boom at "), std::string::npos) << text;
    EXPECT_NE(text.find("log_test.cpp:" + std::to_string(line) + "\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace ov::applog
