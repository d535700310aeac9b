// This file holds the support commands: the diagnostics the feedback form shows before sending.
#include "commands/support_cmds.h"

#include "commands/async_runtime.h"
#include "state/app_state.h"
#include "support/diagnostics.h"
#include "support/outbox.h"

namespace ov::commands {

Reply usage_recent(state::AppState& state) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    // Taken outside the try block, so the lock is held until the function returns, including while
    // the props are parsed.
    auto db = state.db.lock();
    try {
        // Descending id order makes the limit keep the newest rows. The last column is 0 or 1, not
        // the time of sending, and becomes the boolean "sent" below.
        auto st = db->prepare("SELECT name, at, props, sent_at IS NOT NULL FROM usage_queue ORDER BY id DESC LIMIT ?1");
        st.bind(1, static_cast<std::int64_t>(50));
        while (st.step()) {
            // Parsed with exceptions off, so a row whose props are not valid JSON gets an empty
            // object and the other rows are still listed.
            auto props = nlohmann::ordered_json::parse(st.column_text(2), nullptr, false);
            if (props.is_discarded()) props = nlohmann::ordered_json::object();
            list.push_back({{"name", st.column_text(0)},
                            {"at", st.column_text(1)},
                            {"props", std::move(props)},
                            {"sent", st.column_int64(3) != 0}});
        }
    } catch (const std::exception&) {
        // Rows gathered before the error are dropped too, so the answer is the complete result or
        // an empty list.
        list = nlohmann::ordered_json::array();  // the privacy tab shows that nothing was recorded
    }
    return Reply::success(std::move(list));
}

void register_support_commands(CommandTable& table) {
    table.add("usage_recent", Mode::sync,
              [](const Invocation& call) { return usage_recent(*call.state<state::AppState>("state")); });
    table.add("support_send", Mode::async, [](const Invocation& call) {
        auto state = call.state<state::AppState>("state");
        support::SupportRequest request{call.args.text("kind"), call.args.text("text"),
                                        call.args.optional_text("replyTo"), call.args.flag("diagnostics")};
        // Checked before any work goes to the blocking pool; a refused request is answered with
        // the bare error code.
        if (auto checked = support::check_support_request(request); !checked)
            return Reply::failure(checked.error().code);
        try {
            // The lambda captures copies of the state pointer and the request, so the work does
            // not depend on this handler's locals. get() waits for the outcome, and an exception
            // it throws becomes a failure reply below.
            auto sent =
                run_blocking([state, request] { return support::support_send_blocking(*state, request); }).get();
            if (!sent) return Reply::failure(sent.error().text());
            return Reply::success(nlohmann::ordered_json{{"sent", sent.value()}});
        } catch (const std::exception& e) {
            return Reply::failure(failed(e.what()));
        }
    });
    // Reads the day files and may wait for the system information: on the blocking pool.
    table.add("support_diagnostics", Mode::async, [](const Invocation& call) {
        auto state = call.state<state::AppState>("state");
        try {
            return Reply::success(
                run_blocking([state] { return support::diagnostics_json(support::diagnostics_text(*state)); }).get());
        } catch (const std::exception& e) {
            return Reply::failure(failed(e.what()));
        }
    });
}

}  // namespace ov::commands
