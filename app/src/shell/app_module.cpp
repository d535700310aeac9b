// The application module's one exported symbol (app_module.map hides everything else): the
// executable's application role calls it after loading the module.
#include "shell/app_module.h"
#include "shell/run.h"

#include <type_traits>

extern "C" __attribute__((visibility("default"))) int ov_app_main(int argc, char** argv) {
    return ov::shell::run(argc, argv);
}

static_assert(std::is_same_v<decltype(&ov_app_main), ov::shell::AppModuleEntry>);
