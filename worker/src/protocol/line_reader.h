#pragma once
// Reads a byte stream as lines ended by a line feed, without any length limit. One trailing line
// feed and then one trailing carriage return are removed, so CR LF endings read like LF. A last
// line without a line feed is still returned before the end of the stream.

#include <string>
#include <string_view>

namespace ov::protocol {

// Removes one trailing "\n" and then one trailing "\r".
void strip_line_ending(std::string& line);

class LineReader {
public:
    enum class Status { line, end, error };

    // Reads from the file descriptor `fd` (not owned, never closed here).
    explicit LineReader(int fd);

    // Fills `line` with the next line (ending removed). `end` at the end of the stream,
    // `error` when reading fails (EINTR is retried).
    Status next(std::string& line);

private:
    int fd_;
    std::string buffer_;
    std::size_t scan_from_ = 0;  // bytes of buffer_ already known to hold no line feed
    bool eof_ = false;
};

}  // namespace ov::protocol
