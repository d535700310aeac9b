// This file holds the support messages' checks, their outbox and the "support" thread.
#include "support/outbox.h"

#include <mutex>

#include "app_config.h"
#include "applog/log.h"
#include "common/json_util.h"
#include "common/unicode.h"
#include "platform/sysinfo/system_info.h"
#include "state/app_state.h"
#include "state/settings.h"
#include "support/data_service.h"
#include "support/diagnostics.h"
#include "usage/usage.h"

namespace ov::support {

namespace {

// Checks support messages, stores them as finished JSON in the outbox table and posts them from
// there. support_send_blocking inserts a row and then runs send_outbox, which takes one row at a
// time until none is left or a failure stops it; run_outbox_loop starts the same pass at
// intervals. check_support_request is separate and is not called by the sending code. The passes
// share this mutex, while the table is reached under the database lock, which is released during
// each post.
std::mutex g_pass;  // one pass at a time; tried, never waited for

// The first `max` scalar values of a valid UTF-8 text.
std::string first_scalars(std::string_view text, std::size_t max) {
    // decode_utf8 moves pos past one whole character, so the cut never splits one: with max 2,
    // "aéb" stops at byte 3, after the two-byte "é". This relies on valid UTF-8.
    std::size_t pos = 0, count = 0;
    while (pos < text.size() && count < max) {
        decode_utf8(text, pos);
        ++count;
    }
    return std::string(text.substr(0, pos));
}

}  // namespace

Result<void> check_support_request(const SupportRequest& r) {
    if (r.kind != "problem" && r.kind != "feedback") return Error("bad_message");
    // A blank text is accepted when diagnostics are attached, as they are content enough.
    if (!r.diagnostics && trim_white_space(r.text).empty()) return Error("empty_message");
    if (!is_valid_utf8(r.text)) return Error("bad_message");
    // The limit counts scalar values, not bytes: 5000 two-byte letters are 10000 bytes and still
    // pass. The count comes after the UTF-8 check for that reason.
    if (scalar_count(r.text) > kMessageMaxChars) return Error("message_too_long");
    if (r.reply_to) {
        // A blank address passes as no address; support_send_blocking stores it as null in the
        // same way.
        const auto address = trim_white_space(*r.reply_to);
        if (!address.empty() && (address.size() > kReplyToMaxBytes || address.find('@') == std::string_view::npos ||
                                 contains_white_space(address) || !is_valid_utf8(address)))
            return Error("bad_email");
    }
    return {};
}

Result<bool> support_send_blocking(state::AppState& state, const SupportRequest& r) {
    // Everything slow is gathered before the database lock is taken.
    json diagnostics = nullptr;
    if (r.diagnostics) {
        const Diagnostics d = diagnostics_text(state);
        json summary = json::object();
        for (const auto& [label, value] : d.summary) summary[label] = value;
        diagnostics = {{"logs", d.logs}, {"summary", std::move(summary)}};
    }
    const std::string os = platform::sysinfo::system_info().os;
    json reply_to = nullptr;
    if (r.reply_to) {
        const auto address = trim_white_space(*r.reply_to);
        if (!address.empty()) reply_to = std::string(address);
    }
    {
        auto db = state.db.lock();
        const json body = {{"appVersion", std::string(config::identity().version)},
                           {"diagnostics", std::move(diagnostics)},
                           {"installId", usage::ensure_install_id(*db)},
                           {"kind", r.kind},
                           {"os", os},
                           {"replyTo", std::move(reply_to)},
                           {"text", first_scalars(trim_white_space(r.text), kMessageMaxChars)}};
        try {
            auto st = db->prepare("INSERT INTO outbox (body, created_at) VALUES (?1, ?2)");
            st.bind(1, body.dump());
            st.bind(2, state::iso_timestamp_now());
            st.run();
        } catch (const std::exception& e) {
            return Error("failed", e.what());
        }
    }
    // The row is stored by now, so a temporary failure gives false here and leaves the message for
    // a later pass. The scope above has to end first, because send_outbox takes the database lock
    // itself.
    return !send_outbox(state);
}

bool outbox_has_rows(state::AppState& state) {
    auto db = state.db.lock();
    try {
        auto st = db->prepare("SELECT COUNT(*) FROM outbox");
        return st.step() && st.column_int64(0) > 0;
    } catch (const std::exception&) {
        return false;
    }
}

bool send_outbox(state::AppState& state) {
    std::unique_lock pass(g_pass, std::try_to_lock);
    // Another pass is at work, so this one posts nothing and only reports whether rows are
    // waiting. Two passes at once could read the same row and send it twice.
    if (!pass.owns_lock()) return outbox_has_rows(state);
    for (;;) {
        std::int64_t id = 0;
        std::string body;
        {
            auto db = state.db.lock();
            try {
                // Oldest first; one that failed many times waits behind the newer ones.
                auto st = db->prepare("SELECT id, body FROM outbox ORDER BY attempts >= ?1, id LIMIT 1");
                // The comparison sorts as 0 or 1 before the id does: row 3 with 20 attempts comes
                // after row 7 with none, while row 3 with 19 attempts still goes first.
                st.bind(1, static_cast<std::int64_t>(kStuckAttempts));
                if (!st.step()) return false;
                id = st.column_int64(0);
                body = st.column_text(1);
            } catch (const std::exception&) {
                return false;
            }
        }
        // The post runs on copies of id and body without the database lock, so a slow network does
        // not hold up other users of the database.
        const PostOutcome outcome = post_json("/v1/messages", body);
        // A temporary failure ends the whole pass, leaving the remaining rows for the next one;
        // after a taken or refused message the loop goes on.
        bool stop = outcome == PostOutcome::temporary;
        {
            auto db = state.db.lock();
            try {
                if (outcome == PostOutcome::temporary) {
                    auto st = db->prepare("UPDATE outbox SET attempts = attempts + 1 WHERE id = ?1");
                    st.bind(1, id);
                    st.run();
                } else {
                    if (outcome == PostOutcome::refused)
                        applog::log_line("support: the server refused message " + std::to_string(id) + "; dropped");
                    auto st = db->prepare("DELETE FROM outbox WHERE id = ?1");
                    st.bind(1, id);
                    st.run();
                }
            } catch (const std::exception&) {
                stop = true;  // a row that cannot be updated or deleted would come back at once
            }
        }
        if (stop) return outbox_has_rows(state);
    }
}

void run_outbox_loop(const std::shared_ptr<state::AppState>& state, const Sleeper& sleep) {
    // A false from sleep ends the loop, here before the first pass and below between two passes.
    if (!sleep(std::chrono::seconds(20))) return;
    do {
        if (outbox_has_rows(*state)) send_outbox(*state);
    } while (sleep(std::chrono::seconds(600)));
}

}  // namespace ov::support
