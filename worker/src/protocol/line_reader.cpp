/*
 * Cuts a byte stream into lines with a buffer that outlives each call: whatever was read past one
 * line feed serves the following calls before the descriptor is read again.
 */
#include "protocol/line_reader.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace ov::protocol {

// The two endings are tested independently, so a last line without a line feed still loses a
// trailing carriage return.
void strip_line_ending(std::string& line) {
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
}

LineReader::LineReader(int fd) : fd_(fd) {}

LineReader::Status LineReader::next(std::string& line) {
    for (;;) {
        const std::size_t nl = buffer_.find('\n', scan_from_);
        if (nl != std::string::npos) {
            line.assign(buffer_, 0, nl + 1);
            buffer_.erase(0, nl + 1);
            scan_from_ = 0;
            strip_line_ending(line);
            return Status::line;
        }
        scan_from_ = buffer_.size();
        if (eof_) {
            if (buffer_.empty()) return Status::end;
            // Hands out the unfinished last line once; the buffer is then empty, so the next call
            // returns `end`.
            line.swap(buffer_);
            buffer_.clear();
            scan_from_ = 0;
            strip_line_ending(line);
            return Status::line;
        }
        // Appending keeps the string's geometric growth: a multi-megabyte line costs amortised
        // linear time (a pipe hands over at most 64 KiB per read).
        char chunk[65536];
        ssize_t n;
        do {
            n = ::read(fd_, chunk, sizeof chunk);
        } while (n < 0 && errno == EINTR);
        if (n < 0) return Status::error;
        buffer_.append(chunk, static_cast<std::size_t>(n));
        if (n == 0) eof_ = true;
    }
}

}  // namespace ov::protocol
