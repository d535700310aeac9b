// Loading ggml's backend modules from the folder of the loaded speech library: the best CPU
// variant by the score each module gives for this processor, and for the GPU build the Vulkan
// module.

#include "backends.h"

#include <cstdlib>
#include <dlfcn.h>
#include <sstream>
#include <system_error>
#include <unistd.h>
#include <vector>

#include <ggml-backend.h>

#include "core/vulkan_drivers.h"

#ifndef OV_WHISPER_CPU_VARIANTS
#error "OV_WHISPER_CPU_VARIANTS must list the CPU variants the build makes"
#endif

namespace ov::worker {
namespace {

namespace fs = std::filesystem;

using ScoreFn = int (*)();

void warn(const std::string& text) {
    const std::string line = "ov-whisper: " + text + "\n";
    [[maybe_unused]] const ssize_t w = ::write(2, line.data(), line.size());
}

std::vector<std::string> variant_names() {
    std::vector<std::string> out;
    std::istringstream in(OV_WHISPER_CPU_VARIANTS);
    for (std::string v; in >> v;) out.push_back(v);
    return out;
}

// The folder of the shared library that holds ggml's registry (libggml.so), as the dynamic
// loader found it. Empty when that path is unknown or not absolute.
fs::path library_dir() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&ggml_backend_load), &info) == 0 || !info.dli_fname) return {};
    const fs::path lib(info.dli_fname);
    if (!lib.is_absolute()) return {};
    return lib.parent_path();
}

// The score a CPU module gives for this processor: 0 when it does not run here, -1 when the
// module cannot be opened or gives no score.
int module_score(const fs::path& path) {
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        warn("cannot open the CPU module " + path.string() + ": " + (why ? why : "unknown error"));
        return -1;
    }
    const auto score = reinterpret_cast<ScoreFn>(::dlsym(handle, "ggml_backend_score"));
    const int s = score ? score() : -1;
    if (!score) warn("the CPU module " + path.string() + " gives no score");
    ::dlclose(handle);
    return s;
}

void load_cpu(Backends& b) {
    fs::path best;
    std::string best_name;
    int best_score = 0;
    std::vector<std::string> missing;
    bool any_present = false;
    for (const std::string& v : variant_names()) {
        const fs::path path = b.dir / ("libggml-cpu-" + v + ".so");
        std::error_code ec;
        if (!fs::is_regular_file(path, ec)) {
            missing.push_back(path.filename().string());
            continue;
        }
        any_present = true;
        const int s = module_score(path);
        if (s > best_score) {
            best_score = s;
            best = path;
            best_name = v;
        }
    }
    if (!missing.empty()) {
        std::string list;
        for (const auto& m : missing) list += (list.empty() ? "" : ", ") + m;
        warn("CPU modules missing in " + b.dir.string() + ": " + list);
    }
    if (best.empty()) {
        b.cpu_fault = any_present ? "none of the CPU backend modules in " + b.dir.string() + " runs on this processor"
                                  : "no CPU backend module (libggml-cpu-*.so) in " + b.dir.string();
        return;
    }
    if (!ggml_backend_load(best.c_str())) {
        b.cpu_fault = "cannot load the CPU backend module " + best.string();
        return;
    }
    b.cpu_variant = best_name;
}

void load_vulkan(const Backends& b) {
    if (std::getenv("GGML_DISABLE_VULKAN")) return;
    const fs::path path = b.dir / "libggml-vulkan.so";
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        warn("the Vulkan module is missing: " + path.string());
        return;
    }
    // Drivers for hardware this machine lacks stay unloaded (core/vulkan_drivers.h). Devices chosen
    // by hand (GGML_VK_VISIBLE_DEVICES) and a filter of the user's own environment are left alone.
    if (!std::getenv("GGML_VK_VISIBLE_DEVICES"))
        ::setenv("VK_LOADER_DRIVERS_DISABLE", vulkan_drivers_to_skip("/sys/bus/pci/devices").c_str(), 0);
    ggml_backend_load(path.c_str());  // the library logs why it could not
}

// How long an OpenMP thread of the CPU module spins before it sleeps when it waits, at a barrier
// between two steps of a computation or for the next computation, in libgomp's spin count (about a
// tenth of a millisecond). Spinning for libgomp's default of about 3 ms keeps every thread on a
// processor that a busy machine's other programs need, and a thread that has to wait for one of
// them then slows every step: requests took ten times longer with every core busy. Set here,
// whatever the environment says, so that the worker behaves the same however it is started;
// libgomp reads it once, when the first CPU module loads it (the speech library itself does not
// link it: patches/ggml-base-without-openmp.patch).
constexpr const char* k_omp_spin_count = "10000";

void set_thread_wait() {
    if (void* gomp = ::dlopen("libgomp.so.1", RTLD_LAZY | RTLD_NOLOAD)) {
        warn("OpenMP was loaded before the CPU module: its threads wait as the environment says");
        ::dlclose(gomp);
    }
    ::setenv("GOMP_SPINCOUNT", k_omp_spin_count, 1);
}

}  // namespace

const Backends& load_backends(bool gpu) {
    static const Backends loaded = [gpu] {
        set_thread_wait();
        Backends b;
        b.dir = library_dir();
        if (b.dir.empty()) {
            b.cpu_fault = "cannot tell the folder of the speech library, which holds the CPU backend modules";
            return b;
        }
        if (gpu) load_vulkan(b);
        load_cpu(b);
        return b;
    }();
    return loaded;
}

std::optional<std::string> cpu_backend_fault() {
    const Backends& b = load_backends(false);
    if (b.cpu_fault.empty() && ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU)) return std::nullopt;
    return b.cpu_fault.empty() ? "no CPU backend is registered" : b.cpu_fault;
}

}  // namespace ov::worker
