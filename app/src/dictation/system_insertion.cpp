// The Insertion interface over ov::insert: window descriptions and outcomes converted both ways,
// the clipboard restore handed on as a function the pipeline runs after reporting.

#include "dictation/system_insertion.h"

#include "insert/follower.h"
#include "insert/system_insert.h"

namespace ov::dictation {
namespace {

// A successful insertion carries either the application's name or, when there is none, the
// setup_window flag; a failed one sets neither.
InsertOutcome convert(const insert::InsertOutcome& o) {
    InsertOutcome out;
    out.inserted = o.inserted;
    out.reason = o.reason;
    if (o.inserted) {
        if (o.app) out.app = *o.app;
        else out.setup_window = true;
    }
    return out;
}

InsertResult converted(insert::InsertResult r) {
    InsertResult out;
    out.outcome = convert(r.outcome);
    if (r.restore.pending()) {
        // The restore moves into shared ownership, so copies of the function refer to the same
        // one.
        auto restore = std::make_shared<insert::ClipboardRestore>(std::move(r.restore));
        out.deferred_restore = [restore] { restore->run(); };
    }
    return out;
}

class SystemInsertion final : public Insertion {
public:
    std::optional<TargetWindow> describe_foreground() override {
        auto t = insert::system_inserter().describe_foreground();
        if (!t) return std::nullopt;
        TargetWindow w;
        w.window = t->window;
        w.exe = t->exe_name;
        w.app_name = t->app_name;
        // A copy of the whole native description travels with the result, so insert_text can hand
        // back what was seen here instead of rebuilding it.
        w.native = std::make_shared<const insert::TargetWindow>(*t);
        return w;
    }

    InsertResult insert_text(const std::string& text, const std::optional<TargetWindow>& target) override {
        std::optional<insert::TargetWindow> t;
        if (target) {
            // The cast is unchecked: native must be null or point to an insert::TargetWindow, as
            // describe_foreground makes it. When it is null, the target is rebuilt from the
            // window, exe and app_name fields alone.
            if (auto native = std::static_pointer_cast<const insert::TargetWindow>(target->native)) {
                t = *native;
            } else {
                insert::TargetWindow plain;
                plain.window = target->window;
                plain.exe_name = target->exe;
                plain.app_name = target->app_name;
                t = plain;
            }
        }
        return converted(insert::system_inserter().insert_text(text, t));
    }

    // The target is looked up at the time of the call, from the window the inserter last
    // remembered.
    InsertResult paste_text(const std::string& text) override {
        return converted(insert::system_inserter().paste_into_remembered(text, insert::last_target_window()));
    }

    bool keep_on_clipboard(const std::string& text) override {
        return insert::system_inserter().copy_to_clipboard(text).ok();
    }
};

}  // namespace

std::shared_ptr<Insertion> system_insertion() {
    // Built on the first call; if several threads arrive together, one builds it and the others
    // wait.
    static auto one = std::make_shared<SystemInsertion>();
    return one;
}

}  // namespace ov::dictation
