#pragma once
// The log as a user may attach it to a support message: the lines of the last 24 hours, at most
// 400000 bytes, with paths and the user's name masked.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ov::applog {

inline constexpr std::size_t kExtractMaxBytes = 400000;
inline constexpr std::string_view kOlderLinesNotice = "(older lines left out)";
inline constexpr std::string_view kNoRecentLines = "No log lines in the last 24 hours.";

// What is masked besides drive and network paths: the home folder, and the user's names.
struct RedactionMasks {
    std::string home;                // "/home/ann"; empty for none
    std::vector<std::string> users;  // names replaced by "<user>" wherever they stand
};

// The masks of this session: $HOME, and the names from the password database, USER, LOGNAME and
// USERNAME that are valid UTF-8 and longer than 2 bytes.
RedactionMasks session_redaction_masks();

// One line with every path (from its start to the end of the line, or to the first quote, "<",
// ">" or "|") replaced by "<path>", then every user name by "<user>". Paths are drive paths
// ("C:\", "d:/"), network paths ("\\server"), /home/<user>, /run/user/<uid> and the home folder.
std::string redact_log_line(std::string_view line, const RedactionMasks& masks);

// The raw lines of the day files from the day of (now - 24 h) through today, each day once, that
// were written at or after that moment, with their continuation lines; cut to the last 400000
// bytes at a line start behind the notice line. Blocking file reads.
std::string raw_log_extract(const std::filesystem::path& logs_dir, std::chrono::system_clock::time_point now);

// raw_log_extract redacted line by line, or the no-lines text when nothing is left.
std::string diagnostics_logs(const std::filesystem::path& logs_dir, std::chrono::system_clock::time_point now,
                             const RedactionMasks& masks);

}  // namespace ov::applog
