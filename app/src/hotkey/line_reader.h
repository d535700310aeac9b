#pragma once
// Reads lines from a file descriptor: a line ends at a line feed, one carriage return right
// before it is dropped, and a line has no length limit.

#include <string>

namespace ov::hotkey {

class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}
    // The next line without its ending; false at the end of input or on a read error. Text after
    // the last line feed at the end of input counts as a last line.
    bool next(std::string& line);

private:
    int fd_;
    std::string buffer_;
    std::size_t start_ = 0;
    std::size_t scanned_ = 0;  // searched for a line feed up to here
    bool eof_ = false;
};

}  // namespace ov::hotkey
