#pragma once
// SDL2 names a device that appears while an entry of the same name is still in its list "Name (2)"
// ("Name (3)", ...). Its list keeps a removed device until the list is next read, so a microphone
// unplugged and plugged back in can come back as "Microphone (2)" although no other "Microphone"
// is left: the saved choice and the sound server's default would no longer find it. These undo
// that numbering where nothing else carries the plain name. No SDL here, so it is tested alone.

#include <string>
#include <vector>

namespace ov::platform::audio::sdl {

// The names to show for SDL's list, in its order: an entry "Name (n)" (n >= 2) stands for "Name"
// when no entry is called "Name" and no earlier entry already stands for it.
std::vector<std::string> shown_device_names(const std::vector<std::string>& sdl_names);

// The index into SDL's list of the device shown under `name`, or -1.
int index_of_shown_name(const std::vector<std::string>& sdl_names, const std::string& name);

}  // namespace ov::platform::audio::sdl
