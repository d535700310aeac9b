#pragma once
// ggml's compute backends as run-time modules: the CPU backend is built once per x86-64
// instruction-set level (libggml-cpu-<variant>.so) and the best one this processor runs is loaded;
// the GPU build adds the Vulkan module (libggml-vulkan.so). The modules are taken only from the
// folder of the loaded speech library, which the workers' run path ($ORIGIN) makes their own
// folder: never from the current folder or a folder named by the environment.

#include <filesystem>
#include <optional>
#include <string>

namespace ov::worker {

// What loading the modules gave.
struct Backends {
    std::filesystem::path dir;  // the folder the modules were looked for in (empty when unknown)
    std::string cpu_variant;    // e.g. "haswell"; empty when no CPU module could be loaded
    std::string cpu_fault;      // why there is no CPU backend (empty when there is one)
};

// Loads the modules on the first call and returns what that call gave; later calls return the
// same (the `gpu` of the first call counts). With `gpu`, the Vulkan module is loaded first, so
// its devices come before the CPU in the registry; GGML_DISABLE_VULKAN set in the environment
// skips it. Missing or unusable modules are reported on standard error through the library's
// log; the library logs the CPU module it loads. Before it opens any module it sets how long the
// CPU module's OpenMP threads spin before they sleep (GOMP_SPINCOUNT in this process's
// environment, replacing any value there). Call from one thread at a time, after the log callback
// is installed.
const Backends& load_backends(bool gpu);

// The reason no CPU backend is there, for the detail of a failed load: none when there is one.
// After load_backends; same thread.
std::optional<std::string> cpu_backend_fault();

}  // namespace ov::worker
