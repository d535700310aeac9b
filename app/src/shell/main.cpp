// The orvanta program. A write to a closed pipe (a standard stream, a child that ended) fails with
// EPIPE in every role: nothing may end the program through SIGPIPE.
#include <csignal>

#ifdef OV_HAVE_APP_ENTRY
#include "hotkey/app_entry.h"

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    return ov::hotkey::app_entry(argc, argv);
}
#else
#include <cstdio>
#include <cstring>

#include "shell/run.h"

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    if (argc > 1 && std::strcmp(argv[1], "--hotkey-host") == 0) {
        std::fprintf(stderr, "hotkey: the keyboard-hook host is not built into this program yet\n");
        return 0;
    }
    return ov::shell::run(argc, argv);
}
#endif
