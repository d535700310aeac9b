// The program entry with an application role that does nothing: lets the tests and the benchmark
// start the real keyboard-hook host ("--hotkey-host") without the desktop shell.

#include <cstdio>

#include "hotkey/app_entry.h"

namespace ov::shell {
int run(int, char**) {
    std::fputs("this test program only runs as the hotkey host (--hotkey-host)\n", stderr);
    return 2;
}
}  // namespace ov::shell

int main(int argc, char** argv) { return ov::hotkey::app_entry(argc, argv); }
