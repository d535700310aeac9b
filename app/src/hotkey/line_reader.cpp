/*
 * Hands out lines from a buffer that is refilled in blocks of up to 65536 bytes. Each call first
 * looks for a complete line in what is already buffered, and reads only when there is none.
 */
#include "hotkey/line_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace ov::hotkey {

bool LineReader::next(std::string& line) {
    for (;;) {
        // Starting at `scanned_` keeps a long line that arrives over many reads from being
        // searched again from its beginning.
        const auto nl = buffer_.find('\n', std::max(start_, scanned_));
        if (nl != std::string::npos) {
            std::size_t end = nl;
            if (end > start_ && buffer_[end - 1] == '\r') --end;
            line.assign(buffer_, start_, end - start_);
            start_ = nl + 1;
            scanned_ = start_;
            return true;
        }
        if (eof_) {
            if (start_ >= buffer_.size()) return false;
            line.assign(buffer_, start_, std::string::npos);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            start_ = buffer_.size();
            return true;
        }
        // Consumed text is dropped only before a read: "a\nbc" with `start_` 2 becomes "bc" with
        // `start_` 0.
        if (start_ > 0) {
            buffer_.erase(0, start_);
            start_ = 0;
        }
        const std::size_t old = buffer_.size();
        scanned_ = old;  // no line feed before here
        buffer_.resize(old + 65536);
        ssize_t n;
        do {
            n = ::read(fd_, buffer_.data() + old, 65536);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            buffer_.resize(old);
            return false;
        }
        buffer_.resize(old + static_cast<std::size_t>(n));
        if (n == 0) eof_ = true;
    }
}

}  // namespace ov::hotkey
