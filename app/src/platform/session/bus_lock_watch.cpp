// The D-Bus half of the session guard: screen-saver services on the session bus and logind's
// session on the system bus, each followed through its signals. Everything runs on the watch's
// own thread, in a GLib main context of its own; the results are bits that any thread may read.
//
// Private connections to both buses: the shared ones end the process when their bus goes away,
// and a system bus that restarts must not take the program with it.

#include "platform/session/bus_lock_watch.h"

#include <gio/gio.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace ov::platform::session {
namespace {

// Follows whether the screen is shown as locked by asking each service once for its state and then
// listening to its signals. A bus name gaining an owner leads to an appeared handler, which makes
// asynchronous calls and subscribes. Replies and signals end in set_bits, which updates two bit
// masks and reports changes through on_change. Each source carries a generation number, so a reply
// meant for an earlier owner is dropped. The constructor starts the thread and waits briefly for
// first answers; the destructor quits the loop and joins the thread before it releases the GLib
// objects.
struct Saver {
    const char* name;
    const char* path;
    const char* iface;
};
// KDE's service answers on /ScreenSaver as well; it emits its signals on both paths, so the
// subscription below takes any path.
constexpr Saver kSavers[] = {
    {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver"},
    {"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver"},
};
constexpr int kSaverCount = static_cast<int>(sizeof kSavers / sizeof kSavers[0]);
// Savers take indexes 0 and 1, so logind gets 2, one past the end of kSavers. Anything that
// indexes kSavers must rule out this value first.
constexpr int kLogind = kSaverCount;  // the source index of logind
constexpr int kSources = kSaverCount + 1;

constexpr const char* kLogindName = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";
constexpr const char* kLogindSession = "org.freedesktop.login1.Session";

// How long the constructor waits for the first answers.
constexpr auto kFirstAnswers = std::chrono::seconds(2);

// A session bus that is not there is not started for us: GLib would launch one (dbus-launch),
// and this program starts its child processes from one place only.
bool session_bus_known() {
    // A non-empty address is taken as it stands, without testing that a bus answers there.
    // Otherwise the socket file "bus" in the runtime directory must exist.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime && *runtime && access((std::string(runtime) + "/bus").c_str(), F_OK) == 0;
}

// Returns a new connection whose reference the caller owns, or null when there is no address or
// the connection fails. Error details are discarded, and run() simply leaves out the sources of a
// missing bus.
GDBusConnection* connect_bus(GBusType type) {
    if (type == G_BUS_TYPE_SESSION && !session_bus_known()) return nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(type, nullptr, nullptr);
    if (!address) return nullptr;
    // The message bus flag makes GLib send the initial Hello, without which a bus gives the
    // connection no unique name and routes no calls.
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    return c;
}

}  // namespace

// Except for the fields under the mutex, the state here is set up before the thread starts or used
// on that thread alone, which is why it needs no lock.
struct BusLockWatch::Impl {
    struct Source {
        Impl* impl = nullptr;
        int index = 0;
        guint watch = 0;
        // Subscription id, 0 while there is none; drop_owner relies on that to know whether to
        // unsubscribe.
        guint signal = 0;
        std::string owner;         // unique name of the service while it is there
        std::string session_path;  // logind: our session's object
        unsigned generation = 0;   // bumped when the owner goes: late answers are dropped
        // Never reset, so a service that restarts is not counted a second time.
        bool first_answer_given = false;
    };
    // The context of one asynchronous call.
    struct Call {
        Source* source;
        unsigned generation;
    };

    BusLockWatch* owner = nullptr;
    std::function<void()> on_change;
    GMainContext* ctx = nullptr;
    GMainLoop* loop = nullptr;
    GCancellable* cancel = nullptr;
    GDBusConnection* session_bus = nullptr;
    GDBusConnection* system_bus = nullptr;
    // GLib callbacks hold pointers to these elements, so they must stay at the same address until
    // run() has drained its calls.
    Source sources[kSources];
    // Calls whose callback has not run yet: raised in call(), lowered in finish(). Shutdown waits
    // for it to reach 0.
    int inflight = 0;

    std::mutex mutex;
    std::condition_variable cv;
    int first_answers_missing = 0;
    // Tells "nothing counted yet" from "everything answered", since first_answers_missing is 0 in
    // both cases.
    bool ready = false;

    // ---- results ----

    void set_bits(int index, bool present, bool active) {
        // For logind, index 2 gives bit 4. If present_ was 1, marking logind present makes it 5,
        // and the returned old value 1 lacks bit 4, so this counts as a change.
        const unsigned bit = 1u << index;
        const unsigned p = present ? owner->present_.fetch_or(bit) : owner->present_.fetch_and(~bit);
        const unsigned a = active ? owner->active_.fetch_or(bit) : owner->active_.fetch_and(~bit);
        const bool changed = ((p & bit) != 0) != present || ((a & bit) != 0) != active;
        // Runs on the watch thread, possibly before the constructor has returned. The callback
        // must not destroy the watch, because the destructor joins this very thread.
        if (changed && on_change) on_change();
    }

    void first_answer(Source& s) {
        if (s.first_answer_given) return;
        s.first_answer_given = true;
        std::lock_guard lk(mutex);
        if (--first_answers_missing == 0) cv.notify_all();
    }

    // ---- calls ----

    void call(Source& s, GDBusConnection* bus, const char* path, const char* iface, const char* method,
              GVariant* params, const GVariantType* reply, GAsyncReadyCallback done) {
        ++inflight;
        // The call goes to the unique name, so a successor that takes over the well-known name
        // cannot answer it. The generation is recorded now, for comparison when the reply arrives.
        g_dbus_connection_call(bus, s.owner.c_str(), path, iface, method, params, reply, G_DBUS_CALL_FLAGS_NONE, -1,
                               cancel, done, new Call{&s, s.generation});
    }

    // Takes the call's reply; none when it failed or the service went meanwhile.
    static GVariant* finish(GObject* bus, GAsyncResult* res, Call* c) {
        Impl* impl = c->source->impl;
        // Counted down before the result is looked at, so failed and cancelled calls also let
        // shutdown proceed.
        --impl->inflight;
        GVariant* v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), res, nullptr);
        if (v && c->generation != c->source->generation) {
            g_variant_unref(v);
            v = nullptr;
        }
        return v;
    }

    // ---- screen savers ----

    static void saver_active_reply(GObject* bus, GAsyncResult* res, gpointer data) {
        auto* c = static_cast<Call*>(data);
        Source& s = *c->source;
        // A stale reply must not count as the first answer, as the newer owner's own call, or
        // vanished, supplies it.
        const bool current = c->generation == s.generation;
        if (GVariant* v = finish(bus, res, c)) {
            gboolean active = FALSE;
            g_variant_get(v, "(b)", &active);
            g_variant_unref(v);
            s.impl->set_bits(s.index, true, active);
        }
        // A service that does not answer GetActive (one that offers only inhibition under the
        // name) says nothing about the screen and does not count.
        if (current) s.impl->first_answer(s);
        delete c;
    }

    static void saver_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                             gpointer data) {
        auto& s = *static_cast<Source*>(data);
        // Unlike a call's reply, a signal's arguments have not been checked against an expected
        // type, and g_variant_get needs the exact one.
        if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(b)"))) return;
        gboolean active = FALSE;
        g_variant_get(params, "(b)", &active);
        s.impl->set_bits(s.index, true, active);
    }

    static void saver_appeared(GDBusConnection* bus, const gchar*, const gchar* name_owner, gpointer data) {
        auto& s = *static_cast<Source*>(data);
        const Saver& saver = kSavers[s.index];
        // Must come before the new owner is stored, because it clears that field. It also raises
        // the generation that the call below records.
        s.impl->drop_owner(s, bus);
        s.owner = name_owner;
        // Subscribing before asking GetActive leaves no gap in which a change could be missed.
        s.signal = g_dbus_connection_signal_subscribe(bus, name_owner, saver.iface, "ActiveChanged", nullptr, nullptr,
                                                      G_DBUS_SIGNAL_FLAGS_NONE, saver_signal, &s, nullptr);
        s.impl->call(s, bus, saver.path, saver.iface, "GetActive", nullptr, G_VARIANT_TYPE("(b)"), saver_active_reply);
    }

    // GLib also calls this when the name has no owner at the start, so an absent service still
    // gives its first answer and does not hold up the constructor.
    static void vanished(GDBusConnection* bus, const gchar*, gpointer data) {
        auto& s = *static_cast<Source*>(data);
        s.impl->drop_owner(s, bus);
        s.impl->set_bits(s.index, false, false);
        s.impl->first_answer(s);
    }

    // Example: the first appearance raises the generation from 0 to 1, and the GetActive call
    // carries 1. If the service then goes, the generation becomes 2 and finish() discards that
    // reply.
    void drop_owner(Source& s, GDBusConnection* bus) {
        if (s.signal) g_dbus_connection_signal_unsubscribe(bus, s.signal);
        s.signal = 0;
        s.owner.clear();
        s.session_path.clear();
        ++s.generation;
    }

    // ---- logind ----

    static void locked_hint_reply(GObject* bus, GAsyncResult* res, gpointer data) {
        auto* c = static_cast<Call*>(data);
        Source& s = *c->source;
        const bool current = c->generation == s.generation;
        if (GVariant* v = finish(bus, res, c)) {
            GVariant* inner = nullptr;
            // Properties.Get wraps the value in a variant. Its content may have any type, so it is
            // checked before being read; a value that is not boolean leaves the bits as they were.
            g_variant_get(v, "(v)", &inner);
            if (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN))
                s.impl->set_bits(s.index, true, g_variant_get_boolean(inner));
            if (inner) g_variant_unref(inner);
            g_variant_unref(v);
        }
        if (current) s.impl->first_answer(s);
        delete c;
    }

    void ask_locked_hint(Source& s) {
        call(s, system_bus, s.session_path.c_str(), "org.freedesktop.DBus.Properties", "Get",
             g_variant_new("(ss)", kLogindSession, "LockedHint"), G_VARIANT_TYPE("(v)"), locked_hint_reply);
    }

    static void session_properties_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                           GVariant* params, gpointer data) {
        auto& s = *static_cast<Source*>(data);
        if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(sa{sv}as)"))) return;
        const gchar* iface = nullptr;
        GVariant* changed = nullptr;
        const gchar** invalidated = nullptr;
        // The interface name and the strings in the array are borrowed from params, while the
        // dictionary is a new reference and the array itself is allocated. Hence the unref and the
        // plain g_free at the end.
        g_variant_get(params, "(&s@a{sv}^a&s)", &iface, &changed, &invalidated);
        gboolean hint = FALSE;
        if (g_variant_lookup(changed, "LockedHint", "b", &hint)) {
            s.impl->set_bits(s.index, true, hint);
        } else if (invalidated) {
            // An invalidated property is announced without its new value, so it has to be fetched.
            for (const gchar** p = invalidated; *p; ++p)
                if (g_str_equal(*p, "LockedHint")) s.impl->ask_locked_hint(s);
        }
        g_variant_unref(changed);
        g_free(invalidated);
    }

    static void session_path_reply(GObject* bus, GAsyncResult* res, gpointer data) {
        auto* c = static_cast<Call*>(data);
        Source& s = *c->source;
        const bool current = c->generation == s.generation;
        Impl& impl = *s.impl;
        if (GVariant* v = finish(bus, res, c)) {
            const gchar* path = nullptr;
            g_variant_get(v, "(&o)", &path);
            // Copied because path points into v, which is released next.
            s.session_path = path;
            g_variant_unref(v);
            // Subscribed before the hint is read, so no change falls between. The interface name
            // as first-argument filter keeps out property changes of the object's other
            // interfaces.
            s.signal =
                g_dbus_connection_signal_subscribe(impl.system_bus, s.owner.c_str(), "org.freedesktop.DBus.Properties",
                                                   "PropertiesChanged", s.session_path.c_str(), kLogindSession,
                                                   G_DBUS_SIGNAL_FLAGS_NONE, session_properties_changed, &s, nullptr);
            // The first answer is left to locked_hint_reply, so the constructor waits for the hint
            // itself and not just for the session path.
            impl.ask_locked_hint(s);
        } else if (current) {
            impl.first_answer(s);  // we are in no logind session
        }
        delete c;
    }

    static void logind_appeared(GDBusConnection* bus, const gchar*, const gchar* name_owner, gpointer data) {
        auto& s = *static_cast<Source*>(data);
        s.impl->drop_owner(s, bus);
        s.owner = name_owner;
        // The session named in the environment is preferred; without one, logind is asked which
        // session this process belongs to. The signal subscription has to wait for the reply,
        // which brings the object path.
        const char* id = std::getenv("XDG_SESSION_ID");
        if (id && *id)
            s.impl->call(s, bus, kLogindPath, kLogindManager, "GetSession", g_variant_new("(s)", id),
                         G_VARIANT_TYPE("(o)"), session_path_reply);
        else
            s.impl->call(s, bus, kLogindPath, kLogindManager, "GetSessionByPID",
                         g_variant_new("(u)", static_cast<guint32>(getpid())), G_VARIANT_TYPE("(o)"),
                         session_path_reply);
    }

    // ---- the thread ----

    void run() {
        // GDBus delivers callbacks to the context that is the thread's default when a call, watch
        // or subscription is made, so this must come first.
        g_main_context_push_thread_default(ctx);
        session_bus = connect_bus(G_BUS_TYPE_SESSION);
        system_bus = connect_bus(G_BUS_TYPE_SYSTEM);
        int watched = 0;
        for (int i = 0; i < kSources; ++i) {
            sources[i].impl = this;
            sources[i].index = i;
            GDBusConnection* bus = i == kLogind ? system_bus : session_bus;
            if (!bus) continue;
            ++watched;
            sources[i].watch = g_bus_watch_name_on_connection(
                bus, i == kLogind ? kLogindName : kSavers[i].name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                i == kLogind ? logind_appeared : saver_appeared, vanished, &sources[i], nullptr);
        }
        {
            std::lock_guard lk(mutex);
            // No callback can run before the loop below starts, so the count is complete before
            // first_answer lowers it. With neither bus reachable it stays 0, and ready alone
            // releases the constructor.
            first_answers_missing += watched;
            ready = true;
            cv.notify_all();
        }
        g_main_loop_run(loop);

        for (int i = 0; i < kSources; ++i) {
            GDBusConnection* bus = i == kLogind ? system_bus : session_bus;
            if (sources[i].watch) g_bus_unwatch_name(sources[i].watch);
            // Raising the generation here makes replies still on their way count as stale, so they
            // neither set bits nor start further calls.
            if (bus) drop_owner(sources[i], bus);
        }
        // Cancelled calls still run their callbacks, which free their Call records and lower
        // inflight. The blocking loop that follows therefore comes to an end, and no callback is
        // left pointing into sources.
        g_cancellable_cancel(cancel);
        while (inflight > 0) g_main_context_iteration(ctx, TRUE);
        for (GDBusConnection* bus : {session_bus, system_bus}) {
            if (!bus) continue;
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        // Dispatches what closing the connections has left in the context, without blocking.
        while (g_main_context_iteration(ctx, FALSE)) {
        }
        g_main_context_pop_thread_default(ctx);
    }
};

BusLockWatch::BusLockWatch(std::function<void()> on_change) : impl_(std::make_unique<Impl>()) {
    impl_->owner = this;
    impl_->on_change = std::move(on_change);
    impl_->ctx = g_main_context_new();
    impl_->loop = g_main_loop_new(impl_->ctx, FALSE);
    impl_->cancel = g_cancellable_new();
    // Started only after the fields above are set, since run() reads them without a lock.
    thread_ = std::thread([impl = impl_.get()] { impl->run(); });
    std::unique_lock lk(impl_->mutex);
    // When the time runs out, construction finishes anyway with the bits known so far; later
    // answers still arrive through on_change.
    impl_->cv.wait_for(lk, kFirstAnswers, [&] { return impl_->ready && impl_->first_answers_missing == 0; });
}

BusLockWatch::~BusLockWatch() {
    {
        // The loop may not run yet: quit it from inside, once it does.
        GSource* quit = g_idle_source_new();
        g_source_set_callback(
            quit,
            [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            impl_->loop, nullptr);
        // The context takes its own reference to the source, so ours can be dropped at once.
        // Attaching from another thread also wakes a loop that is sleeping.
        g_source_attach(quit, impl_->ctx);
        g_source_unref(quit);
    }
    // The thread uses the loop, context and cancellable until run() returns, so they are released
    // only after the join.
    if (thread_.joinable()) thread_.join();
    g_object_unref(impl_->cancel);
    g_main_loop_unref(impl_->loop);
    g_main_context_unref(impl_->ctx);
}

}  // namespace ov::platform::session
