#pragma once
// The desktop application is a module beside the program: the executable itself holds only the
// program entry and the keyboard-hook host, so a host process maps none of the desktop libraries
// (GTK, WebKit, SDL, ...). The application role loads the module and calls its one entry.
//
//   <folder of the executable>/orvanta                  the entry and the hook host
//   <folder of the executable>/helpers/orvanta-app.so   the application (exports ov_app_main only)

#include <string>
#include <string_view>

namespace ov::shell {

inline constexpr std::string_view kAppModuleFile = "helpers/orvanta-app.so";
inline constexpr const char* kAppModuleEntry = "ov_app_main";

// The module's entry: the application role with the process's command line; returns its exit code.
using AppModuleEntry = int (*)(int argc, char** argv);

// The module of the program at `exe` (its resolved path): kAppModuleFile in the executable's folder.
std::string app_module_path(std::string_view exe);

}  // namespace ov::shell
