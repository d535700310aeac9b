// The selection owner thread and the saving of another owner's data.

#include "platform/insertion/x11_selection.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xfixes.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <system_error>
#include <utility>

#include "applog/log.h"
#include "common/thread_name.h"
#include "platform/insertion/x11_util.h"

namespace ov::platform::insertion {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kIncrChunkBytes = 256 * 1024;         // larger answers go in INCR pieces
constexpr std::chrono::milliseconds kTransferIdleMs{5000};  // a requestor that stops reading
// Saving another owner's data: the owner must answer (or send the next piece) within the idle
// bound, and all of it must be read within the save's bound; else nothing is saved (the paste
// does not take the clipboard then).
constexpr std::chrono::milliseconds kIdleBoundMs{1000};
constexpr std::chrono::milliseconds kSaveBoundMs{10000};
constexpr std::size_t kSaveCapBytes = 64u << 20;
constexpr std::chrono::milliseconds kManagerBoundMs{3000};

// Asked for together with the target list (the usual text targets; large ones would come in pieces).
constexpr const char* kCommonTargets[] = {
    "UTF8_STRING", "text/plain;charset=utf-8", "STRING", "TEXT", "COMPOUND_TEXT", "text/plain", "text/html"};

// Targets that are requests with side effects or about the selection itself, never data.
constexpr const char* kNotData[] = {"TARGETS", "MULTIPLE",         "TIMESTAMP",       "SAVE_TARGETS",
                                    "DELETE",  "INSERT_SELECTION", "INSERT_PROPERTY", "_OV_NONE"};

// The targets that keep a text out of clipboard managers' history, with their values.
constexpr std::pair<const char*, const char*> kNotForHistory[] = {
    {"x-kde-passwordManagerHint", "secret"},
    {"application/x-copyq-hidden", "1"},
    {"application/x-copyq-secret", "1"},
};

bool is_history_marker(const std::string& target) {
    for (const auto& [name, value] : kNotForHistory) {
        if (target == name) return true;
    }
    return false;
}

std::string to_latin1(const std::string& utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
            const unsigned cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
            out.push_back(cp < 0x100 ? static_cast<char>(cp) : '?');
            i += 2;
            continue;
        }
        out.push_back('?');
        ++i;
        while (i < utf8.size() && (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) ++i;
    }
    return out;
}

std::shared_ptr<const std::vector<SavedTarget>> text_targets(const std::string& text) {
    auto t = std::make_shared<std::vector<SavedTarget>>();
    t->push_back({"UTF8_STRING", "UTF8_STRING", 8, text});
    t->push_back({"text/plain;charset=utf-8", "text/plain;charset=utf-8", 8, text});
    t->push_back({"TEXT", "UTF8_STRING", 8, text});
    t->push_back({"STRING", "STRING", 8, to_latin1(text)});
    // Clipboard managers keep no copy of a dictated text: Klipper, GNOME extensions and newer
    // CopyQ read the password manager's hint; CopyQ before 8 reads only its own markers.
    for (const auto& [name, value] : kNotForHistory) t->push_back({name, name, 8, value});
    return t;
}

Bool is_requestor_event(Display*, XEvent* ev, XPointer) {
    return ev->type == SelectionNotify || ev->type == PropertyNotify ? True : False;
}

}  // namespace

struct X11Selections::Transfer {
    Window requestor = None;
    Atom property = None;
    Atom type = None;
    int format = 8;
    int index = 0;
    std::uint64_t generation = 0;                          // the ownership it serves; a later one does not count it
    std::shared_ptr<const std::vector<SavedTarget>> keep;  // holds `data` alive
    const std::string* data = nullptr;
    std::size_t offset = 0;
    bool sent_end = false;
    Clock::time_point deadline;
};

std::unique_ptr<X11Selections> X11Selections::open() {
    std::unique_ptr<X11Selections> s(new X11Selections());
    s->odpy_ = open_quiet_display();
    s->rdpy_ = open_quiet_display();
    if (!s->odpy_ || !s->rdpy_) return nullptr;
    s->wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (s->wake_fd_ < 0) return nullptr;
    Display* d = s->odpy_;
    s->clipboard_ = XInternAtom(d, "CLIPBOARD", False);
    s->primary_ = XA_PRIMARY;
    s->targets_ = XInternAtom(d, "TARGETS", False);
    s->timestamp_ = XInternAtom(d, "TIMESTAMP", False);
    s->incr_ = XInternAtom(d, "INCR", False);
    s->multiple_ = XInternAtom(d, "MULTIPLE", False);
    s->save_targets_ = XInternAtom(d, "SAVE_TARGETS", False);
    s->manager_ = XInternAtom(d, "CLIPBOARD_MANAGER", False);
    s->atom_pair_ = XInternAtom(d, "ATOM_PAIR", False);
    s->owin_ = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(d, s->owin_, PropertyChangeMask);
    int error_base = 0;
    s->xfixes_ = XFixesQueryExtension(d, &s->xfixes_event_base_, &error_base);
    if (s->xfixes_) {
        for (Atom a : {s->clipboard_, s->primary_}) {
            XFixesSelectSelectionInput(d, s->owin_, a, XFixesSetSelectionOwnerNotifyMask);
        }
    }
    XFlush(d);
    s->save_property_ = XInternAtom(s->rdpy_, "_OV_SAVE", False);
    try {
        s->thread_ = spawn_thread([p = s.get()] { p->owner_loop(); });
    } catch (const std::system_error&) {
        return nullptr;
    }
    return s;
}

X11Selections::~X11Selections() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        prefetch_stop_ = true;
    }
    cv_.notify_all();
    if (prefetcher_.joinable()) prefetcher_.join();
    if (thread_.joinable()) {
        run_on_owner([this] { stop_ = true; });
        thread_.join();
    }
    close_display(odpy_);
    close_display(rdpy_);
    if (wake_fd_ >= 0) close(wake_fd_);
}

void X11Selections::run_on_owner(std::function<void()> task) {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    {
        std::lock_guard<std::mutex> guard(mutex_);
        tasks_.push_back([task = std::move(task), done] {
            task();
            done->set_value();
        });
    }
    const std::uint64_t one = 1;
    (void)!write(wake_fd_, &one, sizeof one);
    finished.wait();
}

void X11Selections::owner_loop() {
    while (!stop_) {
        std::deque<std::function<void()>> tasks;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            tasks.swap(tasks_);
        }
        for (auto& t : tasks) t();
        if (stop_) break;
        while (XPending(odpy_) > 0) {
            XEvent ev;
            XNextEvent(odpy_, &ev);
            handle(ev);
        }
        // Requestors that stopped reading an INCR transfer are given up.
        const auto now = Clock::now();
        int timeout_ms = -1;
        for (auto it = transfers_.begin(); it != transfers_.end();) {
            if ((*it)->deadline <= now) {
                applog::log_line("insert: a window stopped fetching a large selection, giving up on it");
                XSelectInput(odpy_, (*it)->requestor, NoEventMask);
                {
                    std::lock_guard<std::mutex> guard(mutex_);
                    transfer_ended(**it);
                }
                cv_.notify_all();
                it = transfers_.erase(it);
                continue;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>((*it)->deadline - now).count() + 1;
            timeout_ms = timeout_ms < 0 ? static_cast<int>(left) : std::min(timeout_ms, static_cast<int>(left));
            ++it;
        }
        XFlush(odpy_);
        wait_readable(odpy_, timeout_ms, wake_fd_);
        std::uint64_t drained = 0;
        (void)!read(wake_fd_, &drained, sizeof drained);
    }
}

void X11Selections::handle(XEvent& ev) {
    if (ev.type == SelectionRequest) {
        serve(ev.xselectionrequest);
        return;
    }
    if (ev.type == PropertyNotify) {
        continue_transfers(ev.xproperty);
        return;
    }
    if (ev.type == DestroyNotify) {
        drop_transfers_of(ev.xdestroywindow.window);
        return;
    }
    if (ev.type == SelectionClear) {
        const int i = index_of(ev.xselectionclear.selection);
        if (i >= 0) lost_if_not_owner(i);
        return;
    }
    if (ev.type == SelectionNotify && ev.xselection.selection == manager_) {
        std::lock_guard<std::mutex> guard(mutex_);
        awaiting_manager_ = false;
        cv_.notify_all();
        return;
    }
    if (xfixes_ && ev.type == xfixes_event_base_ + XFixesSelectionNotify) {
        const auto& n = reinterpret_cast<const XFixesSelectionNotifyEvent&>(ev);
        const int i = index_of(n.selection);
        if (i < 0) return;
        {
            // Every change of owner (ours too) makes a prefetched copy stale.
            std::lock_guard<std::mutex> guard(mutex_);
            ++owner_changes_[i];
            cache_[i] = Cache{};
        }
        if (n.owner == owin_) return;
        lost_if_not_owner(i);
    }
}

void X11Selections::lost_if_not_owner(int i) {
    // The notice may be older than an ownership taken since: the server knows who owns it now.
    if (XGetSelectionOwner(odpy_, i == 0 ? clipboard_ : primary_) == owin_) return;
    std::lock_guard<std::mutex> guard(mutex_);
    served_[i].owned = false;
    cv_.notify_all();
}

void X11Selections::serve(const XSelectionRequestEvent& req) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.send_event = True;
    reply.xselection.display = req.display;
    reply.xselection.requestor = req.requestor;
    reply.xselection.selection = req.selection;
    reply.xselection.target = req.target;
    reply.xselection.property = None;
    reply.xselection.time = req.time;
    const Atom property = req.property == None ? req.target : req.property;
    const int i = index_of(req.selection);

    std::shared_ptr<const std::vector<SavedTarget>> targets;
    std::vector<Atom> target_atoms, type_atoms;
    Time since = 0;
    bool text = false;
    std::uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        const Served* s = i >= 0 && served_[i].owned && req.owner == owin_ ? &served_[i] : nullptr;
        if (s && s->text && req.time != CurrentTime && s->since != CurrentTime &&
            static_cast<std::int32_t>(req.time - s->since) < 0) {
            // Dated before the text was offered: a reader that has not seen the change yet (a
            // clipboard manager polling what it read before) gets what was offered then, never
            // the text without its markers.
            s = previous_[i].owned && previous_[i].targets ? &previous_[i] : nullptr;
        }
        if (s) {
            generation = s->generation;
            targets = s->targets;
            target_atoms = s->target_atoms;
            type_atoms = s->type_atoms;
            since = s->since;
            text = s->text;
        }
    }
    if (targets) {
        if (req.target == targets_) {
            std::vector<long> list{static_cast<long>(targets_), static_cast<long>(timestamp_)};
            for (Atom a : target_atoms) list.push_back(static_cast<long>(a));
            XChangeProperty(odpy_, req.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
            reply.xselection.property = property;
        } else if (req.target == timestamp_) {
            long t = static_cast<long>(since);
            XChangeProperty(odpy_, req.requestor, property, XA_INTEGER, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&t), 1);
            reply.xselection.property = property;
        } else {
            for (std::size_t k = 0; k < target_atoms.size(); ++k) {
                if (target_atoms[k] != req.target) continue;
                const SavedTarget& t = (*targets)[k];
                const std::size_t per = bytes_per_item(t.format);
                if (t.data.size() > kIncrChunkBytes) {
                    auto tr = std::make_unique<Transfer>();
                    tr->requestor = req.requestor;
                    tr->property = property;
                    tr->type = type_atoms[k];
                    tr->format = t.format;
                    tr->index = i;
                    tr->generation = generation;
                    tr->keep = targets;
                    tr->data = &t.data;
                    tr->deadline = Clock::now() + kTransferIdleMs;
                    XSelectInput(odpy_, req.requestor, PropertyChangeMask | StructureNotifyMask);
                    long size = static_cast<long>(t.data.size());
                    XChangeProperty(odpy_, req.requestor, property, incr_, 32, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(&size), 1);
                    transfers_.push_back(std::move(tr));
                    std::lock_guard<std::mutex> guard(mutex_);
                    if (served_[i].generation == generation) ++served_[i].transfers;
                } else {
                    XChangeProperty(odpy_, req.requestor, property, type_atoms[k], t.format, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(t.data.data()),
                                    static_cast<int>(per ? t.data.size() / per : 0));
                }
                reply.xselection.property = property;
                // Our own reads (saving, reading ahead) are not the target fetching the text.
                if (text && !is_history_marker(t.target)) {
                    std::lock_guard<std::mutex> guard(mutex_);
                    if (served_[i].generation != generation || own_requestors_.count(req.requestor)) break;
                    ++served_[i].fetches;
                    served_[i].last_fetch = Clock::now();
                }
                cv_.notify_all();
                break;
            }
        }
    }
    XSendEvent(odpy_, req.requestor, False, NoEventMask, &reply);
    XFlush(odpy_);
}

void X11Selections::transfer_ended(const Transfer& t) {
    // Under mutex_. A transfer of an earlier ownership was never counted by the current one.
    Served& s = served_[t.index];
    if (s.generation == t.generation && s.transfers > 0) --s.transfers;
}

void X11Selections::continue_transfers(const XPropertyEvent& ev) {
    if (ev.state != PropertyDelete) return;
    for (auto it = transfers_.begin(); it != transfers_.end(); ++it) {
        Transfer& t = **it;
        if (t.requestor != ev.window || t.property != ev.atom) continue;
        t.deadline = Clock::now() + kTransferIdleMs;
        const std::size_t per = bytes_per_item(t.format);
        if (t.offset < t.data->size()) {
            std::size_t n = std::min(kIncrChunkBytes, t.data->size() - t.offset);
            n -= n % per;
            if (n == 0) n = t.data->size() - t.offset;
            XChangeProperty(odpy_, t.requestor, t.property, t.type, t.format, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(t.data->data() + t.offset),
                            static_cast<int>(n / per));
            t.offset += n;
        } else {
            // The end: a zero-length piece.
            XChangeProperty(odpy_, t.requestor, t.property, t.type, t.format, PropModeReplace, nullptr, 0);
            XSelectInput(odpy_, t.requestor, NoEventMask);
            {
                std::lock_guard<std::mutex> guard(mutex_);
                transfer_ended(t);
                if (served_[t.index].generation == t.generation) served_[t.index].last_fetch = Clock::now();
            }
            cv_.notify_all();
            transfers_.erase(it);
        }
        XFlush(odpy_);
        return;
    }
}

void X11Selections::drop_transfers_of(Window requestor) {
    for (auto it = transfers_.begin(); it != transfers_.end();) {
        if ((*it)->requestor != requestor) {
            ++it;
            continue;
        }
        {
            std::lock_guard<std::mutex> guard(mutex_);
            transfer_ended(**it);
        }
        cv_.notify_all();
        it = transfers_.erase(it);
    }
}

Result<std::uint64_t> X11Selections::take(Selection which, std::shared_ptr<const std::vector<SavedTarget>> targets,
                                          bool text, bool give_up) {
    Result<std::uint64_t> result = Error("clipboard_busy", "not run");
    run_on_owner([&] {
        const Atom sel = selection_atom(which);
        const int i = which == Selection::clipboard ? 0 : 1;
        const Time now = server_time(odpy_, owin_);
        if (give_up) {
            if (XGetSelectionOwner(odpy_, sel) == owin_) XSetSelectionOwner(odpy_, sel, None, now);
            XFlush(odpy_);
            std::lock_guard<std::mutex> guard(mutex_);
            served_[i] = Served{};
            served_[i].generation = ++next_generation_;
            result = served_[i].generation;
            cv_.notify_all();
            return;
        }
        std::vector<Atom> target_atoms, type_atoms;
        for (const auto& t : *targets) {
            target_atoms.push_back(XInternAtom(odpy_, t.target.c_str(), False));
            type_atoms.push_back(XInternAtom(odpy_, t.type.c_str(), False));
        }
        {
            // Serve the new data from the moment we ask for ownership.
            std::lock_guard<std::mutex> guard(mutex_);
            Served s;
            s.owned = true;
            s.generation = ++next_generation_;
            s.text = text;
            s.targets = std::move(targets);
            s.target_atoms = std::move(target_atoms);
            s.type_atoms = std::move(type_atoms);
            s.since = now;
            previous_[i] = served_[i].owned ? served_[i] : Served{};
            served_[i] = std::move(s);
        }
        XSetSelectionOwner(odpy_, sel, owin_, now);
        const bool owned = XGetSelectionOwner(odpy_, sel) == owin_;
        std::lock_guard<std::mutex> guard(mutex_);
        if (!owned) {
            served_[i].owned = false;
            result = Error("clipboard_busy", "the selection could not be taken");
        } else {
            result = served_[i].generation;
        }
        cv_.notify_all();
    });
    return result;
}

Result<std::uint64_t> X11Selections::own_text(Selection which, const std::string& text) {
    return take(which, text_targets(text), true, false);
}

Result<void> X11Selections::own_saved(Selection which, SavedSelection saved) {
    auto targets = std::make_shared<const std::vector<SavedTarget>>(std::move(saved.targets));
    auto r = take(which, targets, false, !saved.had_owner);
    if (!r) return r.error();
    return {};
}

bool X11Selections::still_owner(Selection which, std::uint64_t generation) {
    std::lock_guard<std::mutex> guard(mutex_);
    const Served& s = served_[which == Selection::clipboard ? 0 : 1];
    return s.owned && s.generation == generation;
}

bool X11Selections::wait_fetched(Selection which, std::uint64_t generation, std::chrono::milliseconds bound,
                                 std::chrono::milliseconds grace) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto deadline = Clock::now() + bound;
    const int i = which == Selection::clipboard ? 0 : 1;
    for (;;) {
        const Served& s = served_[i];
        if (!s.owned || s.generation != generation) return false;
        const auto now = Clock::now();
        const bool quiet = s.fetches > 0 && s.transfers == 0;
        if (quiet && now - s.last_fetch >= grace) return true;
        if (now >= deadline) return false;
        auto until = deadline;
        if (quiet) until = std::min(deadline, s.last_fetch + grace);
        cv_.wait_until(lock, until);
    }
}

void X11Selections::forget_fetches() {
    std::lock_guard<std::mutex> guard(mutex_);
    for (auto& s : served_) s.fetches = 0;
}

void X11Selections::sync_owner_events() {
    run_on_owner([this] {
        XSync(odpy_, False);  // every owner change before this point is in the queue now
        while (XPending(odpy_) > 0) {
            XEvent ev;
            XNextEvent(odpy_, &ev);
            handle(ev);
        }
    });
}

std::optional<SavedSelection> X11Selections::cached(int i) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (cache_[i].valid && cache_[i].changes == owner_changes_[i]) return cache_[i].data;
    return std::nullopt;
}

Result<SavedSelection> X11Selections::save(Selection which) {
    const int i = which == Selection::clipboard ? 0 : 1;
    {
        // Our own data: no round trip through the server.
        std::lock_guard<std::mutex> guard(mutex_);
        const Served& s = served_[i];
        if (s.owned && s.targets) return SavedSelection{true, *s.targets};
    }
    if (xfixes_) {
        sync_owner_events();
        if (auto hit = cached(i)) return std::move(*hit);
    }
    std::lock_guard<std::mutex> guard(request_mutex_);
    if (xfixes_) {
        if (auto hit = cached(i)) return std::move(*hit);  // a prefetch finished meanwhile
    }
    return fetch_locked(which);
}

void X11Selections::prefetch(Selection which) {
    if (!xfixes_) return;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (served_[which == Selection::clipboard ? 0 : 1].owned) return;
        prefetch_wanted_[which == Selection::clipboard ? 0 : 1] = true;
        if (!prefetcher_.joinable() && !prefetch_stop_) {
            try {
                prefetcher_ = spawn_thread([this] { prefetch_loop(); });
            } catch (const std::system_error&) {
                return;  // no prefetch: the save asks the owner when the paste comes
            }
        }
    }
    cv_.notify_all();
}

void X11Selections::prefetch_loop() {
    for (;;) {
        int i = 0;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            cv_.wait(lock, [&] { return prefetch_stop_ || prefetch_wanted_[0] || prefetch_wanted_[1]; });
            if (prefetch_stop_) return;
            i = prefetch_wanted_[0] ? 0 : 1;
            prefetch_wanted_[i] = false;
        }
        sync_owner_events();
        std::uint64_t before = 0;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (served_[i].owned || (cache_[i].valid && cache_[i].changes == owner_changes_[i])) continue;
            before = owner_changes_[i];
        }
        std::optional<SavedSelection> data;
        {
            std::lock_guard<std::mutex> guard(request_mutex_);
            auto fetched = fetch_locked(i == 0 ? Selection::clipboard : Selection::primary);
            if (fetched) data = std::move(*fetched);
        }
        if (!data) continue;
        sync_owner_events();
        std::lock_guard<std::mutex> guard(mutex_);
        // Kept only when no other program took the selection while it was read.
        if (owner_changes_[i] == before) cache_[i] = Cache{true, before, std::move(*data)};
    }
}

Result<SavedSelection> X11Selections::fetch_locked(Selection which) {
    Display* d = rdpy_;
    const Atom sel = which == Selection::clipboard ? XInternAtom(d, "CLIPBOARD", False) : XA_PRIMARY;
    const Window owner = XGetSelectionOwner(d, sel);
    if (owner == None) return SavedSelection{false, {}};
    if (owner == owin_) {
        // Ours (taken since the caller looked): what we serve, without asking ourselves.
        std::lock_guard<std::mutex> guard(mutex_);
        const Served& s = served_[which == Selection::clipboard ? 0 : 1];
        if (s.owned && s.targets) return SavedSelection{true, *s.targets};
    }
    const Atom incr = XInternAtom(d, "INCR", False);
    const auto save_deadline = Clock::now() + kSaveBoundMs;

    // Every target is asked for at once, each into a requestor window of its own, and the answers are
    // taken in the order they come: plain ones whole, INCR ones piece by piece (each deleted piece
    // brings the next, a zero-length one ends it). Owners that serve one requestor at a time (xclip
    // answers nothing else during an INCR transfer) thus go on to the next answer as soon as a
    // transfer ends.
    struct Ask {
        Atom target = None;
        Window window = None;  // a requestor window per target: see window_for
        enum State { waiting, incremental, done, refused } state = waiting;
        bool needed = true;  // false: not on the owner's target list, its answer is not waited for
        Property data;
    };
    const Atom property = save_property_;
    std::size_t total = 0;
    bool over_cap = false;
    auto handle_event = [&](std::vector<Ask>& asks, XEvent& ev) {
        if (ev.type == SelectionNotify) {
            if (ev.xselection.selection != sel) return;
            for (auto& a : asks) {
                if (a.state != Ask::waiting || a.window != ev.xselection.requestor) continue;
                if (a.target != ev.xselection.target) return;
                if (ev.xselection.property == None) {
                    a.state = Ask::refused;
                    return;
                }
                auto p = read_property(d, a.window, property, true);  // deleting an INCR header starts the transfer
                if (!p || p->type == None || p->format == 0) {
                    a.state = Ask::refused;  // answered without data
                } else if (p->type == incr) {
                    a.state = Ask::incremental;
                } else {
                    total += p->bytes.size();
                    a.data = std::move(*p);
                    a.state = Ask::done;
                }
                return;
            }
            return;
        }
        if (ev.type != PropertyNotify || ev.xproperty.state != PropertyNewValue || ev.xproperty.atom != property)
            return;
        for (auto& a : asks) {
            if (a.state != Ask::incremental || a.window != ev.xproperty.window) continue;
            auto piece = read_property(d, a.window, property, true);
            if (!piece) return;  // a notice of a value already taken
            if (piece->bytes.empty()) {
                if (a.data.type == None) a.data.type = piece->type, a.data.format = piece->format;
                a.state = Ask::done;
                return;
            }
            if (!a.needed) return;  // read only so that the owner goes on
            a.data.type = piece->type;
            a.data.format = piece->format;
            a.data.items += piece->items;
            a.data.bytes += piece->bytes;
            total += piece->bytes.size();
            if (total > kSaveCapBytes) over_cap = true;
            return;
        }
    };
    // Waits until every answer is complete: also those not needed, since an owner that serves one
    // request at a time would otherwise wait for us to read them. False when the owner stops
    // answering (nothing came for the idle bound), the save's bound passed, or the data passed the cap.
    auto unfinished = [](const Ask& a) { return a.state == Ask::waiting || a.state == Ask::incremental; };
    auto collect = [&](std::vector<Ask>& asks, const std::function<void(std::vector<Ask>&)>& after_event) {
        auto last = Clock::now();
        for (;;) {
            if (over_cap) return false;
            if (std::none_of(asks.begin(), asks.end(), unfinished)) return true;
            XEvent ev;
            if (XCheckIfEvent(d, &ev, &is_requestor_event, nullptr)) {
                handle_event(asks, ev);
                if (after_event) after_event(asks);
                last = Clock::now();
                continue;
            }
            const auto deadline = std::min(save_deadline, last + kIdleBoundMs);
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return false;
            wait_readable(d, static_cast<int>(left));
        }
    };
    // A transfer given up on must not keep the owner waiting for us: new requestor windows (the
    // owner's next piece goes to a window that is gone).
    auto give_up = [&](const char* why) -> Result<SavedSelection> {
        drop_save_windows();
        return Error("clipboard_busy", why);
    };
    // Each target is asked for into a window of its own: some owners (xclip) take any deleted
    // property of the requestor window as the go-ahead for the next piece of an INCR transfer, so
    // reading another answer from the same window would skip a piece.
    auto window_for = [&](std::size_t k) {
        while (save_windows_.size() <= k) {
            const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
            XSelectInput(d, w, PropertyChangeMask);
            save_windows_.push_back(w);
            std::lock_guard<std::mutex> guard(mutex_);
            own_requestors_.insert(w);
        }
        return save_windows_[k];
    };
    auto ask_all = [&](std::vector<Ask>& asks) {
        for (auto& a : asks) {
            XDeleteProperty(d, a.window, property);
            XConvertSelection(d, sel, a.target, property, a.window, CurrentTime);
        }
        XFlush(d);
    };
    XSync(d, True);  // forget events of earlier, abandoned conversions

    // The target list and, in the same round, the usual text targets: for a plain text clipboard
    // the owner is asked only once.
    if (common_atoms_.empty()) {
        std::vector<char*> names;
        for (const char* n : kCommonTargets) names.push_back(const_cast<char*>(n));
        common_atoms_.resize(names.size());
        XInternAtoms(d, names.data(), static_cast<int>(names.size()), False, common_atoms_.data());
    }
    std::vector<Ask> first{{XInternAtom(d, "TARGETS", False), window_for(0)}};
    for (Atom a : common_atoms_) first.push_back({a, window_for(first.size())});
    std::vector<Atom> atoms;
    bool listed = false;
    auto read_list = [&](std::vector<Ask>& asks) {
        if (listed || asks[0].state == Ask::waiting || asks[0].state == Ask::incremental) return;
        listed = true;
        const Property& list = asks[0].data;
        if (asks[0].state == Ask::done && list.format == 32) {
            atoms.resize(list.items);
            for (unsigned long k = 0; k < list.items; ++k) {
                long value = 0;
                std::memcpy(&value, list.bytes.data() + k * sizeof(long), sizeof(long));
                atoms[k] = static_cast<Atom>(value);
            }
        }
        for (std::size_t k = 1; k < asks.size(); ++k) {
            Ask& a = asks[k];
            a.needed = std::find(atoms.begin(), atoms.end(), a.target) != atoms.end();
            if (!a.needed && !a.data.bytes.empty()) {
                total -= a.data.bytes.size();
                a.data = Property{};
            }
        }
    };
    ask_all(first);
    const bool first_complete = collect(first, read_list);
    if (first[0].state != Ask::done || first[0].data.format != 32) {
        return give_up("the clipboard owner did not answer");
    }
    if (!first_complete) {
        // An owner may ignore targets it does not list; what it lists must be complete.
        if (over_cap) return give_up("the clipboard holds more than can be saved");
        if (std::any_of(first.begin(), first.end(), [&](const Ask& a) { return a.needed && unfinished(a); })) {
            return give_up("the clipboard owner stopped answering before all of its data was read");
        }
        drop_save_windows();  // late answers to what was not waited for go nowhere
    }

    if (!name_atoms(atoms)) return Error("clipboard_busy", "the clipboard's target names cannot be read");
    std::vector<std::string> wanted;
    std::vector<Ask> asks;  // in the owner's order
    std::vector<Ask> second;
    std::vector<std::size_t> second_at;
    for (std::size_t k = 0; k < atoms.size(); ++k) {
        const std::string& name = atom_names_[atoms[k]];
        if (name.empty()) continue;
        if (std::any_of(std::begin(kNotData), std::end(kNotData), [&](const char* n) { return name == n; })) continue;
        if (std::find(wanted.begin(), wanted.end(), name) != wanted.end()) continue;
        wanted.push_back(name);
        auto asked = std::find_if(first.begin() + 1, first.end(), [&](const Ask& f) { return f.target == atoms[k]; });
        if (asked != first.end()) {
            asks.push_back(std::move(*asked));
            continue;
        }
        second_at.push_back(asks.size());
        asks.push_back({atoms[k], window_for(first.size() + second.size())});
        second.push_back(asks.back());
    }
    if (!second.empty()) {
        ask_all(second);
        if (!collect(second, nullptr)) {
            if (over_cap) return give_up("the clipboard holds more than can be saved");
            return give_up("the clipboard owner stopped answering before all of its data was read");
        }
        for (std::size_t j = 0; j < second.size(); ++j) asks[second_at[j]] = std::move(second[j]);
    }

    std::vector<Atom> types;
    for (const auto& a : asks) {
        if (a.state == Ask::done) types.push_back(a.data.type);
    }
    (void)name_atoms(types);
    SavedSelection saved{true, {}};
    for (std::size_t k = 0; k < asks.size(); ++k) {
        if (asks[k].state != Ask::done) continue;  // refused: the owner has no data for it
        const std::string& type = atom_names_[asks[k].data.type];
        saved.targets.push_back(
            {wanted[k], type.empty() ? wanted[k] : type, asks[k].data.format, std::move(asks[k].data.bytes)});
    }
    return saved;
}

void X11Selections::drop_save_windows() {
    for (Window w : save_windows_) XDestroyWindow(rdpy_, w);
    XFlush(rdpy_);
    std::lock_guard<std::mutex> guard(mutex_);
    for (Window w : save_windows_) own_requestors_.erase(w);
    save_windows_.clear();
}

bool X11Selections::name_atoms(const std::vector<Atom>& atoms) {
    std::vector<Atom> unknown;
    for (Atom a : atoms) {
        if (!atom_names_.count(a) && std::find(unknown.begin(), unknown.end(), a) == unknown.end())
            unknown.push_back(a);
    }
    if (unknown.empty()) return true;
    std::vector<char*> names(unknown.size(), nullptr);
    if (!XGetAtomNames(rdpy_, unknown.data(), static_cast<int>(unknown.size()), names.data())) return false;
    for (std::size_t k = 0; k < unknown.size(); ++k) {
        atom_names_[unknown[k]] = names[k] ? names[k] : "";
        if (names[k]) XFree(names[k]);
    }
    return true;
}

void X11Selections::hand_to_clipboard_manager() {
    bool asked = false;
    run_on_owner([&] {
        if (XGetSelectionOwner(odpy_, clipboard_) != owin_) return;
        if (XGetSelectionOwner(odpy_, manager_) == None) return;
        XConvertSelection(odpy_, manager_, save_targets_, None, owin_, server_time(odpy_, owin_));
        XFlush(odpy_);
        std::lock_guard<std::mutex> guard(mutex_);
        awaiting_manager_ = true;
        asked = true;
    });
    if (!asked) return;
    std::unique_lock<std::mutex> lock(mutex_);
    if (!cv_.wait_for(lock, kManagerBoundMs, [&] { return !awaiting_manager_; })) {
        applog::log_line("insert: the clipboard manager did not take the clipboard in time");
    }
}

}  // namespace ov::platform::insertion
