// This file holds the diagnostics reader of the log: the 24-hour extract from the day files and
// the masking of paths and user names.
#include "applog/log_extract.h"

// Collects the log lines of the last 24 hours and masks private parts of them. raw_log_extract
// joins the day files, keeps lines by comparing their time stamps as text and cuts the result to
// size; diagnostics_logs then sends each line through redact_with, using one compiled pattern and
// one match block for all of them. The masks come from the caller, normally from
// session_redaction_masks, and the home folder among them becomes part of the pattern. This width
// must be defined before pcre2.h is included, since it selects the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>

#include "applog/log.h"
#include "common/unicode.h"

namespace ov::applog {

namespace fs = std::filesystem;

namespace {

// Month counts from 1 and year is the full year, unlike std::tm, so callers add 1 and 1900 when
// they fill it.
struct Civil {
    int year, month, day;
};

// Days since 1970-01-01 of a civil date and back (proleptic Gregorian).
long days_from_civil(Civil c) {
    // Years are counted from March, which puts the leap day at the very end; January and February
    // therefore belong to the year before. 1970-01-01 gives y = 1969, era 4, yoe 369 and doy 306.
    const int y = c.year - (c.month <= 2);
    const long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (c.month + (c.month > 2 ? -3 : 9)) + 2) / 5 + c.day - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 is the number of days in 400 years, and 719468 shifts day 0 from 0000-03-01 to
    // 1970-01-01. For that date, 4 * 146097 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<long>(doe) - 719468;
}
// Undoes days_from_civil step by step. Day 0 becomes 719468, so era 4, doe 135080, yoe 369, doy
// 306 and mp 10, which gives day 1, month 1 and, with the March shift undone, year 1970.
Civil civil_from_days(long z) {
    z += 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return {static_cast<int>(yoe) + static_cast<int>(era) * 400 + (m <= 2), m, d};
}

std::tm local_tm(std::chrono::system_clock::time_point t) {
    const std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    return tm;
}

std::optional<std::string> read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), {});
    if (in.bad()) return std::nullopt;
    return text;
}

// A head line starts with a 19-byte time stamp "YYYY-MM-DD HH:MM:SS".
bool is_head_line(std::string_view line) {
    // A loose test is enough: continuation lines are written with 21 leading spaces, so their
    // fifth byte is a space and not a dash.
    if (line.size() < 19 || line[4] != '-') return false;
    // Byte 19 must not continue a UTF-8 character, so that taking the first 19 bytes does not
    // split one.
    return line.size() == 19 || (static_cast<unsigned char>(line[19]) & 0xC0) != 0x80;
}

// Passes views into text, without the line end and a "\r" before it. A final newline adds no empty
// line, but blank lines in between are passed on: "a\n\nb\n" gives "a", "" and "b".
template <class F>
void for_each_line(std::string_view text, F&& f) {
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        f(line);
        if (end == std::string_view::npos) break;
        text = text.substr(end + 1);
    }
}

struct CodeDeleter {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};

// Makes the home folder match literally: "/srv/a.b" becomes "/srv/a\.b", whose dot no longer
// stands for other characters.
std::string escape_for_pattern(std::string_view literal) {
    std::string out;
    for (const char c : literal) {
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

// The path pattern; the home folder's own alternative is added when there is one.
std::unique_ptr<pcre2_code, CodeDeleter> compile_path_pattern(const std::string& home) {
    std::string pattern = R"((?i)(?:\b[a-z]:[\\/]|\\\\|/home/[^/"'<>|\r\n]+|/run/user/[0-9]+)";
    // A home of "/" is left out because it would match at ordinary slashes. The lookahead demands
    // that the folder name ends there: "/srv/ann" matches in "/srv/ann/x" but not in
    // "/srv/anna/x".
    if (home.size() > 1) pattern += "|" + escape_for_pattern(home) + "(?=/|$|[^/\\w])";
    // The tail runs across spaces, since file names may contain them: "open /home/ann/a b.txt
    // failed" becomes "open <path>", losing the last word too.
    pattern += R"()[^"'<>|\r\n]*)";
    int error = 0;
    PCRE2_SIZE offset = 0;
    // PCRE2_UTF demands valid UTF-8 in the pattern, so home must be valid before it gets here;
    // otherwise compiling fails and the program aborts.
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_UTF, &error,
                                     &offset, nullptr);
    if (!code) std::abort();  // the pattern is ours: it always compiles
    return std::unique_ptr<pcre2_code, CodeDeleter>(code);
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    // An empty search text is found at every position, so the loop below would not end.
    if (from.empty()) return text;
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        // Continues behind the inserted text; a name such as "use" would otherwise be found again
        // inside "<user>" for ever.
        at += to.size();
    }
    return text;
}

}  // namespace

RedactionMasks session_redaction_masks() {
    RedactionMasks masks;
    if (const char* home = std::getenv("HOME"); home && is_valid_utf8(home)) masks.home = home;
    std::vector<std::string> names;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_name) names.emplace_back(pw->pw_name);
    for (const char* var : {"USER", "LOGNAME", "USERNAME"})
        if (const char* v = std::getenv(var)) names.emplace_back(v);
    for (auto& name : names) {
        // Very short names would also hit pieces of ordinary words all over the log.
        if (name.size() <= 2 || !is_valid_utf8(name)) continue;
        if (std::find(masks.users.begin(), masks.users.end(), name) == masks.users.end())
            masks.users.push_back(std::move(name));
    }
    // Longer names first, so a name inside another is not masked half.
    std::sort(masks.users.begin(), masks.users.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    while (masks.home.size() > 1 && masks.home.back() == '/') masks.home.pop_back();
    return masks;
}

namespace {

std::string redact_with(const pcre2_code* code, pcre2_match_data* match, std::string_view line,
                        const RedactionMasks& masks) {
    // The day files are checked to be UTF-8; anything else is made so before matching.
    std::string copy;
    std::string_view text = line;
    // In UTF mode a match on invalid text returns an error, which the loop below treats like no
    // match, leaving the paths readable.
    if (!is_valid_utf8(line)) {
        copy = sanitize_utf8(line);
        text = copy;
    }
    const auto subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // The whole text is passed with a start offset, not a shortened view, so \b still sees the
        // character before pos.
        if (pcre2_match(code, subject, text.size(), pos, 0, match, nullptr) < 0) break;
        const PCRE2_SIZE* found = pcre2_get_ovector_pointer(match);
        out.append(text.substr(pos, found[0] - pos));
        out += "<path>";
        pos = found[1] > found[0] ? found[1] : found[1] + 1;  // the pattern never matches empty
    }
    if (pos < text.size()) out.append(text.substr(pos));
    // Names are replaced after the paths, so this catches the ones standing outside a path.
    for (const auto& user : masks.users) out = replace_all(std::move(out), user, "<user>");
    return out;
}

using MatchData = std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)>;

}  // namespace

std::string redact_log_line(std::string_view line, const RedactionMasks& masks) {
    const auto code = compile_path_pattern(masks.home);
    MatchData match(pcre2_match_data_create_from_pattern(code.get(), nullptr), &pcre2_match_data_free);
    return redact_with(code.get(), match.get(), line, masks);
}

std::string raw_log_extract(const fs::path& logs_dir, std::chrono::system_clock::time_point now) {
    if (logs_dir.empty()) return {};
    const auto cutoff = now - std::chrono::seconds(86400);
    const std::tm cut_tm = local_tm(cutoff);
    const std::tm now_tm = local_tm(now);
    char cut_text[32];
    std::strftime(cut_text, sizeof cut_text, "%Y-%m-%d %H:%M:%S", &cut_tm);
    // Stamps have fixed width with the largest unit first, so text order is time order. With now
    // at 2025-03-10 14:00:00, a line stamped "2025-03-09 13:59:59" falls out and one at "14:00:00"
    // stays.
    const std::string_view cut(cut_text, 19);

    // Every date from the cut-off's through today's, each once (a clock change can make the two
    // one, two or three days apart).
    std::string raw;
    const long first = days_from_civil({cut_tm.tm_year + 1900, cut_tm.tm_mon + 1, cut_tm.tm_mday});
    const long last = days_from_civil({now_tm.tm_year + 1900, now_tm.tm_mon + 1, now_tm.tm_mday});
    // Walking day numbers gets month and year ends right. The limit of four files holds even if
    // the two dates lie far apart.
    for (long day = first; day <= last && day - first < 4; ++day) {
        const Civil c = civil_from_days(day);
        char name[40];
        std::snprintf(name, sizeof name, "orvanta-%04d-%02d-%02d.log", c.year, c.month, c.day);
        auto text = read_whole(logs_dir / name);
        // A day whose file is absent or is not UTF-8 is skipped whole; the other days still count.
        if (!text || !is_valid_utf8(*text)) continue;
        raw += *text;
        // Without this, a file that ends mid-line would swallow the first stamp of the next day's
        // file.
        if (!raw.empty() && raw.back() != '\n') raw += '\n';
    }

    std::string kept;
    bool keeping = false;
    for_each_line(raw, [&](std::string_view line) {
        // Lines without a stamp share the fate of the stamped line before them; those ahead of the
        // first stamp are dropped.
        if (is_head_line(line)) keeping = line.substr(0, 19) >= cut;
        if (!keeping) return;
        kept.append(line);
        kept += '\n';
    });

    if (kept.size() > kExtractMaxBytes) {
        std::size_t start = kept.size() - kExtractMaxBytes;
        while (start < kept.size() && (static_cast<unsigned char>(kept[start]) & 0xC0) == 0x80) ++start;
        // Moves on to the next full line. With 400100 bytes kept, start is 100; a newline at 130
        // makes it 131, leaving 399969 bytes, and the notice comes on top.
        const auto newline = kept.find('\n', start);
        if (newline != std::string::npos) start = newline + 1;
        kept = std::string(kOlderLinesNotice) + "\n" + kept.substr(start);
    }
    return kept;
}

std::string diagnostics_logs(const fs::path& logs_dir, std::chrono::system_clock::time_point now,
                             const RedactionMasks& masks) {
    // The size limit is applied to this raw text, before masking changes the length of lines.
    const std::string raw = raw_log_extract(logs_dir, now);
    if (trim_white_space(raw).empty()) return std::string(kNoRecentLines);
    const auto code = compile_path_pattern(masks.home);
    MatchData match(pcre2_match_data_create_from_pattern(code.get(), nullptr), &pcre2_match_data_free);
    std::string out;
    bool first = true;
    for_each_line(raw, [&](std::string_view line) {
        if (!first) out += '\n';
        first = false;
        out += redact_with(code.get(), match.get(), line, masks);
    });
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

}  // namespace ov::applog
