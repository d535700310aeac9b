#pragma once
// The keyboard-hook host: the process the executable becomes with --hotkey-host. It reads the
// application's messages on standard input, runs the keyboard hook on the main thread and writes
// key events and typing notices to standard output. Its own notices go to standard error only.

namespace ov::hotkey {

// Runs the host. Returns 0 when the hook cannot be installed; otherwise the process ends from the
// reader thread (end of input) or the writer thread (output closed), also with exit code 0.
int run_hotkey_host();

}  // namespace ov::hotkey
