// The diagnostics extract of the log: the 24-hour window across day files, the size cut, and the
// masking of paths and user names.
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "applog/log_extract.h"
#include "common/temp_dir.h"

namespace ov::applog {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

// Sets TZ for one test and puts the old value back.
class ScopedTimeZone {
public:
    // The old value is copied before setenv, which may invalidate the pointer from getenv. The
    // tzset call makes the C library take up the new zone.
    explicit ScopedTimeZone(const char* tz) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    // A variable that was not set is removed again rather than set to an empty text, which would
    // be a different state.
    ~ScopedTimeZone() {
        if (old_) {
            ::setenv("TZ", old_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

private:
    // Empty when TZ was not set at all.
    std::optional<std::string> old_;
};

// Reads the fields in the zone in force at the call, so a test sets its ScopedTimeZone first. The
// month counts from 1 here but from 0 in tm: May 2026 becomes month 4, year 126.
Clock::time_point local_time(int y, int mo, int d, int h, int mi, int s) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // A negative value lets mktime work out whether summer time applies on that date.
    tm.tm_isdst = -1;
    return Clock::from_time_t(std::mktime(&tm));
}

// Binary mode writes the bytes as given, and the temporary stream closes at the end of the
// statement, so the file is complete before the extract reads it.
void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

const RedactionMasks kNoMasks{};

// The cut-off is noon on 1 May and belongs to the window. A continuation line has no stamp and
// shares the fate of the stamped line above it: one is dropped here, the other kept.
TEST(LogExtract, KeepsTheLast24HoursAcrossTwoDayFilesInOrder) {
    ScopedTimeZone tz("UTC");
    ov::test::TempDir dir;
    write(dir / "orvanta-2026-05-01.log",
          "2026-05-01 11:59:59  too old\n                     its continuation\n"
          "2026-05-01 12:00:00  at the cut-off\n                     continued\n"
          "2026-05-01 23:00:00  late yesterday\n");
    // The carriage return must be gone from the extract, which also ends without a line feed.
    write(dir / "orvanta-2026-05-02.log", "2026-05-02 08:00:00  this morning\r\n");
    write(dir / "orvanta-2026-04-30.log", "2026-04-30 23:00:00  two days ago\n");
    const auto now = local_time(2026, 5, 2, 12, 0, 0);
    EXPECT_EQ(diagnostics_logs(dir.path(), now, kNoMasks),
              "2026-05-01 12:00:00  at the cut-off\n                     continued\n"
              "2026-05-01 23:00:00  late yesterday\n2026-05-02 08:00:00  this morning");
}

TEST(LogExtract, NothingRecentGivesTheNoLinesText) {
    ScopedTimeZone tz("UTC");
    ov::test::TempDir dir;
    const auto now = local_time(2026, 5, 2, 12, 0, 0);
    EXPECT_EQ(diagnostics_logs(dir.path(), now, kNoMasks), "No log lines in the last 24 hours.");
    write(dir / "orvanta-2026-05-01.log", "2026-05-01 01:00:00  old\n");
    // At 11 hours old this line lies within the window, so only the invalid byte keeps it out.
    write(dir / "orvanta-2026-05-02.log", std::string("2026-05-02 01:00:00  bad \xff utf-8\n"));  // skipped whole
    EXPECT_EQ(diagnostics_logs(dir.path(), now, kNoMasks), "No log lines in the last 24 hours.");
    // An empty folder path gives the same text as a folder with nothing recent.
    EXPECT_EQ(diagnostics_logs({}, now, kNoMasks), "No log lines in the last 24 hours.");
}

// Fault pinned: reading "the cut-off's date, then today's" reads one file twice on a 25-hour day.
TEST(LogExtract, ADayWithAClockChangeIsReadOnce) {
    ScopedTimeZone tz("Europe/Berlin");
    ov::test::TempDir dir;
    write(dir / "orvanta-2026-10-25.log", "2026-10-25 01:30:00  after midnight\n2026-10-25 12:00:00  midday\n");
    // 23:30 on the day the clocks go back: 24 hours earlier is 00:30 on the same date.
    const auto now = local_time(2026, 10, 25, 23, 30, 0);
    // Both lines are later than the 00:30 cut-off; a second read of the file would show them
    // twice.
    EXPECT_EQ(diagnostics_logs(dir.path(), now, kNoMasks),
              "2026-10-25 01:30:00  after midnight\n2026-10-25 12:00:00  midday");
}

TEST(LogExtract, ALongExtractIsCutAtALineStartBehindTheNotice) {
    ScopedTimeZone tz("UTC");
    ov::test::TempDir dir;
    const std::string first = "2026-05-02 08:00:00  " + std::string(9, 'a') + "\n";  // 31 bytes
    std::string text = first;
    const std::string line = "2026-05-02 08:00:01  " + std::string(79, 'b') + "\n";  // 101 bytes
    while (text.size() + line.size() + 30 <= 400010) text += line;
    // Fills up to exactly 400010 bytes; 22 is the 21-byte stamp plus the line feed. The loop stops
    // at 31 + 3959 * 101 = 399890 bytes, so 98 letters go in here. The 30 bytes it keeps free
    // ensure that the count cannot go below zero.
    text += std::string("2026-05-02 08:00:02  ") + std::string(400010 - text.size() - 22, 'c') + "\n";
    ASSERT_EQ(text.size(), 400010u);
    write(dir / "orvanta-2026-05-02.log", text);
    const std::string raw = raw_log_extract(dir.path(), local_time(2026, 5, 2, 12, 0, 0));
    // The first line goes as a whole, leaving 399979 bytes behind the notice, with no torn line at
    // the front.
    EXPECT_EQ(raw, "(older lines left out)\n" + text.substr(first.size()));
}

// A masked run goes on over spaces, so " (ok)" disappears with its path, and stops at a quote or a
// bar. A drive letter needs a slash after its colon, and the home folder matches only as a whole
// name, so "annex" is left alone.
TEST(Redaction, MasksPathsToTheEndOfTheirRun) {
    RedactionMasks masks{"/srv/homes/ann", {}};
    struct {
        const char* line;
        const char* redacted;
    } cases[] = {
        {"2026-05-02 08:00:00  speech: loading C:\\Models\\ggml-base.bin (ok)",
         "2026-05-02 08:00:00  speech: loading <path>"},
        {"copy \\\\server\\share\\x \"quoted\"", "copy <path>\"quoted\""},
        {"open d:/folder/file", "open <path>"},
        {"drive C: alone", "drive C: alone"},
        {"model /home/bob/.local/share/Orvanta/models/x.bin|rest", "model <path>|rest"},
        {"bus /run/user/1000/bus", "bus <path>"},
        {"home /srv/homes/ann/notes.txt", "home <path>"},
        {"other /srv/homes/annex stays", "other /srv/homes/annex stays"},
        {"/usr/share/misc/pci.ids stays", "/usr/share/misc/pci.ids stays"},
    };
    for (const auto& c : cases) EXPECT_EQ(redact_log_line(c.line, masks), c.redacted) << c.line;
}

TEST(Redaction, MasksTheUsersNamesEvenInsideWords) {
    ::setenv("USERNAME", "ann", 1);
    ::setenv("USER", "annabel", 1);
    ::setenv("LOGNAME", "al", 1);  // too short to mask
    // The variables must be set before this call, which collects the names.
    const RedactionMasks masks = session_redaction_masks();
    // "annabel" must become one mask, not "<user>abel", so the shorter name may not win. Matching
    // is case-sensitive: "Ann" stays.
    EXPECT_EQ(redact_log_line("annabel and ann met Ann and al in hannah's", masks),
              "<user> and <user> met Ann and al in h<user>ah's");
    ::unsetenv("USERNAME");
}

}  // namespace
}  // namespace ov::applog
