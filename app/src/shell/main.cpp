// The orvanta program.
#ifdef OV_HAVE_APP_ENTRY
#include "hotkey/app_entry.h"

int main(int argc, char** argv) { return ov::hotkey::app_entry(argc, argv); }
#else
#include <cstdio>
#include <cstring>

#include "shell/run.h"

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--hotkey-host") == 0) {
        std::fprintf(stderr, "hotkey: the keyboard-hook host is not built into this program yet\n");
        return 0;
    }
    return ov::shell::run(argc, argv);
}
#endif
