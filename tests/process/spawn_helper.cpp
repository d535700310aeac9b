// Started by the process tests: spawns `sleep 300` through the child-process facility from a
// thread that ends at once, prints the child's pid and waits to be killed.
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "platform/process/process.h"

int main() {
    std::unique_ptr<ov::platform::process::Child> child;
    std::thread([&] {
        ov::platform::process::ChildSpec spec;
        spec.program = "/bin/sleep";
        spec.args = {"300"};
        auto r = ov::platform::process::spawn_child_in_job(spec);
        if (r) child = std::move(r).value();
    }).join();
    if (!child) return 2;
    std::printf("%d\n", child->pid());
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
