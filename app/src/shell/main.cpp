// The orvanta program. A write to a closed pipe (a standard stream, a child that ended) fails with
// EPIPE in every role: nothing may end the program through SIGPIPE.
#include <csignal>

#include "hotkey/app_entry.h"

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    return ov::hotkey::app_entry(argc, argv);
}
