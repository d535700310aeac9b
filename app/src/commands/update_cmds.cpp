// The update commands: the status at once, the check and the install on the blocking pool.
#include "commands/update_cmds.h"

#include "commands/async_runtime.h"
#include "update/update_service.h"

namespace ov::commands {

Reply update_status(update::UpdateService* service) {
    // Without a service a default-built status is serialized, so the page receives the same record
    // shape in both cases.
    return Reply::success(update::serialize_update_status(service ? service->snapshot() : update::UpdateStatus{}));
}

Reply update_check(update::UpdateService* service) {
    if (!service) return update_status(nullptr);
    service->check_for_update(false);
    // The snapshot is taken after the check has returned, so the reply shows the state the check
    // left behind.
    return update_status(service);
}

Reply update_install(update::UpdateService* service) {
    // With no updater the answer is the kNoUpdate code, in the same failure form as an error from
    // the install itself.
    if (!service) return Reply::failure(std::string(update::kNoUpdate));
    auto done = service->update_install();
    if (!done) return Reply::failure(done.error().code);
    return Reply::success(nullptr);
}

void register_update_commands(CommandTable& table, std::function<update::UpdateService*()> service) {
    // The function is captured, not its result, so every call asks for the updater anew and finds
    // one that was built after registration.
    table.add("update_status", Mode::sync, [service](const Invocation&) { return update_status(service()); });
    table.add("update_check", Mode::async, [service](const Invocation&) {
        try {
            auto* s = service();
            return run_blocking([s] { return update_check(s); }).get();
        } catch (const std::exception& e) {
            return Reply::failure(failed(e.what()));
        }
    });
    table.add("update_install", Mode::async, [service](const Invocation&) {
        try {
            auto* s = service();
            return run_blocking([s] { return update_install(s); }).get();
        } catch (const std::exception& e) {
            return Reply::failure(failed(e.what()));
        }
    });
}

}  // namespace ov::commands
