#pragma once
// The application log: one sink for every area. Each line is the local time
// ("%Y-%m-%d %H:%M:%S"), two spaces and the message (continuation lines indented by 21 spaces),
// echoed to standard error and, once init_app_log has given the sink its folder, appended to the
// day's file "orvanta-YYYY-MM-DD.log" (at most 20 MiB a day, then one notice line).
// Callers put their area's name in front: log_line("speech: worker started").

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace ov::applog {

// Formats, echoes and appends one line. Never fails, never throws; any thread.
void log_line(std::string_view message);

// Creates the logs folder (mode 0700) and deletes day files older than today and the 7 days
// before it. Other files in the folder are never touched.
void prune_old_logs(const std::filesystem::path& logs_dir);

// Gives the process log its folder and routes fatal errors through it ("panic: thread ...").
// Only the first call in the process has an effect.
void init_app_log(const std::filesystem::path& logs_dir);

// The folder given to init_app_log, empty before.
std::filesystem::path app_log_dir();

// ---- The pieces, for tests and for the diagnostics reader ------------------------------------

inline constexpr std::uint64_t kLogCapBytes = 20971520;  // 20 MiB per day file
inline constexpr std::string_view kLogFullNotice = "(log full for today: nothing more is written until tomorrow)\n";

// "orvanta-" + date + ".log" for the local date of `t`.
std::string log_file_name(std::chrono::system_clock::time_point t);

// One line as written: local time of `t`, two spaces, the message with trailing White_Space
// removed and every "\n" followed by 21 spaces, then "\n".
std::string format_log_line(std::string_view message, std::chrono::system_clock::time_point t);

// prune_old_logs with an explicit "now".
void prune_old_logs_at(const std::filesystem::path& logs_dir, std::chrono::system_clock::time_point now);

// One log sink. The process has one (behind log_line); tests make their own.
class AppLog {
public:
    explicit AppLog(bool echo_to_stderr = true) : echo_(echo_to_stderr) {}
    ~AppLog();
    AppLog(const AppLog&) = delete;
    AppLog& operator=(const AppLog&) = delete;

    // Sets the folder once; returns false (and changes nothing) when it was already set.
    bool set_folder(const std::filesystem::path& dir);
    bool has_folder() const;
    std::filesystem::path folder() const;

    void write(std::string_view message, std::chrono::system_clock::time_point t);
    void write(std::string_view message) { write(message, std::chrono::system_clock::now()); }

private:
    bool echo_;
    mutable std::mutex mutex_;
    std::filesystem::path folder_;
    std::atomic<bool> has_folder_{false};
    int fd_ = -1;
    std::string date_;
    std::uint64_t bytes_ = 0;
    bool full_ = false;
};

}  // namespace ov::applog
