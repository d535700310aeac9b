// The exec step of a test's forked child: a program with its arguments.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

namespace ov::test {

// In a forked child: runs `program` with `args` (argv[0] is the program's path); ends the child
// with status 127 when it cannot.
[[noreturn]] inline void exec_program(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

}  // namespace ov::test
