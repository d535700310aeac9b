#pragma once
// Where a call came from, for fatal-error reports. std::source_location where the standard
// library offers it; otherwise (clang 14 with GCC 12's library, the fuzz build) the compiler's
// own builtins, which every compiler we build with has.

#include <version>

#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

namespace ov {

#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
struct SourceLocation {
    static constexpr SourceLocation current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE()) {
        return SourceLocation(file, line);
    }
    constexpr const char* file_name() const { return file_; }
    constexpr unsigned line() const { return line_; }

private:
    constexpr SourceLocation(const char* file, unsigned line) : file_(file), line_(line) {}
    const char* file_;
    unsigned line_;
};
#endif

}  // namespace ov
