/*
 * Turns messages into time-stamped lines and sends them to standard error and to one file per
 * local day. log_line goes through a single process-wide AppLog, which echoes from the start but
 * writes to disk only after init_app_log has set its folder; the fatal hook installed there feeds
 * the same sink. The descriptor, its date, the byte count and the full flag belong together and
 * change under one mutex when the day turns. Pruning decides by file name and touches none of that
 * state.
 */
#include "applog/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <system_error>

#include "common/fatal.h"
#include "common/unicode.h"

namespace ov::applog {

namespace {

std::tm local_tm(std::chrono::system_clock::time_point t) {
    const std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    ::tzset();  // localtime_r reads the time zone only once: a change would wait for a restart
    ::localtime_r(&secs, &tm);
    return tm;
}

std::string format_tm(const std::tm& tm, const char* fmt) {
    char buf[64];
    // strftime returns 0 when the text does not fit, which gives an empty string here.
    const std::size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
    return std::string(buf, n);
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            // A signal can interrupt the call before a byte is written, so that case is retried;
            // other errors give up the rest of the data.
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

AppLog& process_log() {
    // Never destroyed: threads may still log while the process exits.
    static AppLog* log = new AppLog(true);
    return *log;
}

// The hook that was in place before log_panic, which calls it after logging so that earlier fatal
// handling still runs.
FatalHook g_previous_hook = nullptr;

void log_panic(const FatalInfo& info) {
    log_line("panic: thread " + std::string(info.thread) + ": " + std::string(info.message) + " at " +
             std::string(info.file) + ":" + std::to_string(info.line));
    if (g_previous_hook) g_previous_hook(info);
}

}  // namespace

std::string log_file_name(std::chrono::system_clock::time_point t) {
    return "orvanta-" + format_tm(local_tm(t), "%Y-%m-%d") + ".log";
}

std::string format_log_line(std::string_view message, std::chrono::system_clock::time_point t) {
    // Lines are UTF-8 text: stray bytes become U+FFFD rather than reach the file.
    const std::string clean = is_valid_utf8(message) ? std::string() : sanitize_utf8(message);
    const std::string_view trimmed = trim_end_white_space(clean.empty() ? message : std::string_view(clean));
    std::string line = format_tm(local_tm(t), "%Y-%m-%d %H:%M:%S");
    line.reserve(line.size() + trimmed.size() + 4);
    line += "  ";
    for (const char c : trimmed) {
        line.push_back(c);
        // The stamp's 19 bytes plus 2 spaces make 21, so continuation text lines up under the
        // message and does not look like a new stamped line.
        if (c == '\n') line.append(21, ' ');
    }
    line.push_back('\n');
    return line;
}

AppLog::~AppLog() {
    if (fd_ >= 0) ::close(fd_);
}

bool AppLog::set_folder(const std::filesystem::path& dir) {
    std::lock_guard lock(mutex_);
    if (has_folder_) return false;
    folder_ = dir;
    fd_ = -1;
    date_.clear();
    bytes_ = 0;
    full_ = false;
    // write tests this flag before it takes the lock, so it is set after the other fields are
    // ready, and it never goes back to false.
    has_folder_ = true;
    return true;
}

bool AppLog::has_folder() const { return has_folder_; }

std::filesystem::path AppLog::folder() const {
    std::lock_guard lock(mutex_);
    return folder_;
}

void AppLog::write(std::string_view message, std::chrono::system_clock::time_point t) {
    const std::string line = format_log_line(message, t);
    if (echo_) {
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }
    if (!has_folder_) return;

    std::lock_guard lock(mutex_);
    const std::string date = format_tm(local_tm(t), "%Y-%m-%d");
    // Covers the first line and the change of day. The old file is closed after the new one has
    // opened; if opening fails, date_ keeps its old value, which is what makes the following call
    // try again.
    if (fd_ < 0 || date != date_) {
        const std::filesystem::path file = folder_ / ("orvanta-" + date + ".log");
        const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return;  // the next line tries again
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
        date_ = date;
        struct stat st {};
        // Starts from what the day's file already holds, so a restarted program continues towards
        // the same cap.
        bytes_ = ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
        full_ = false;
    }
    // The size is tested before the line is added, so the last line may carry the file past the
    // cap. After that comes the notice, and full_ silences the rest until another file is opened.
    if (bytes_ < kLogCapBytes) {
        // One write call per line, so lines from other processes appending never interleave.
        const ssize_t n = ::write(fd_, line.data(), line.size());
        if (n > 0) bytes_ += static_cast<std::uint64_t>(n);
        if (n >= 0 && static_cast<std::size_t>(n) < line.size()) {
            // A short write: finish the line rather than leave half of it.
            if (write_all(fd_, std::string_view(line).substr(static_cast<std::size_t>(n))))
                bytes_ += line.size() - static_cast<std::size_t>(n);
        }
    } else if (!full_) {
        full_ = true;
        write_all(fd_, kLogFullNotice);
    }
}

void log_line(std::string_view message) { process_log().write(message); }

void prune_old_logs_at(const std::filesystem::path& logs_dir, std::chrono::system_clock::time_point now) {
    std::error_code ec;
    std::filesystem::create_directories(logs_dir, ec);
    ::chmod(logs_dir.c_str(), 0700);
    // The fixed-width date makes text order equal date order. On 2025-03-10 the cut-off is
    // "orvanta-2025-03-03.log": that file stays, and the one for 03-02 is smaller and goes.
    const std::string cutoff = log_file_name(now - std::chrono::seconds(604800));
    std::filesystem::directory_iterator it(logs_dir, ec);
    if (ec) return;
    // Step with an error code: a folder that fails to read part-way ends the pruning, not the start.
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        const std::string name = sanitize_utf8(it->path().filename().string());
        if (name.size() < 12 || name.rfind("orvanta-", 0) != 0 || !name.ends_with(".log")) continue;
        std::error_code remove_ec;
        if (name < cutoff) std::filesystem::remove(it->path(), remove_ec);
    }
}

void prune_old_logs(const std::filesystem::path& logs_dir) {
    prune_old_logs_at(logs_dir, std::chrono::system_clock::now());
}

void init_app_log(const std::filesystem::path& logs_dir) {
    // A second call must stop here: installing the hook again could make log_panic its own
    // predecessor and recurse without end.
    if (!process_log().set_folder(logs_dir)) return;
    install_terminate_handler();
    g_previous_hook = set_fatal_hook(&log_panic);
}

std::filesystem::path app_log_dir() { return process_log().folder(); }

}  // namespace ov::applog
