// The application role as the executable sees it: load the application module from the helpers
// folder beside the executable and hand over to its entry. The executable's own code does nothing
// else in this role, so every library state the application uses (the log, the settings, ...) is
// the module's.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "shell/app_module.h"
#include "shell/run.h"

namespace ov::shell {

std::string app_module_path(std::string_view exe) {
    const auto slash = exe.rfind('/');
    std::string path(slash == std::string_view::npos ? std::string_view() : exe.substr(0, slash + 1));
    path += kAppModuleFile;
    return path;
}

namespace {

int cannot_start(const std::string& what, const char* why) {
    std::fprintf(stderr, "error while running Orvanta: cannot load the application module %s: %s\n", what.c_str(),
                 why ? why : "unknown error");
    std::fflush(stderr);
    return 1;
}

// The executable's resolved path; never the working directory or the environment.
std::string own_executable() {
    std::string buf(4096, '\0');
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return {};
    buf.resize(static_cast<std::size_t>(n));
    return buf;
}

}  // namespace

int run(int argc, char** argv) {
    const std::string exe = own_executable();
    if (exe.empty() || exe.front() != '/')
        return cannot_start(std::string(kAppModuleFile), "cannot read /proc/self/exe");
    const std::string path = app_module_path(exe);
    // Never unloaded: the application ends the process from inside the module. Bound at once, so
    // that a library lacking a symbol fails here with its name rather than in the middle of a run
    // (measured, it starts no slower than lazy binding).
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) return cannot_start(path, ::dlerror());
    ::dlerror();
    auto entry = reinterpret_cast<AppModuleEntry>(::dlsym(module, kAppModuleEntry));
    if (!entry) return cannot_start(path, ::dlerror());
    return entry(argc, argv);
}

}  // namespace ov::shell
