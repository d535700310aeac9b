#pragma once
// The application role: assembles the shell (single instance, window-state persistence, the
// snap-layout facility, the page bridge, the setup sequence, the window-event handler), runs the
// event loop and ends the process.
namespace ov::shell {

// The application role (above). Called once, on the main thread, by the program entry.
int run(int argc, char** argv);

// Ends the program: saves the main window's state, runs the registered stop steps (child
// processes first), closes the database and leaves with _exit, since detached threads make an
// ordinary exit unsafe. Main thread.
[[noreturn]] void quit_app(int code);
// Stop steps run by quit_app in the order they were added (for example: stop the speech worker).
void add_quit_step(void (*step)());

}  // namespace ov::shell
