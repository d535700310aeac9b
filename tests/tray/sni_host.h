/*
 * Lets a test play the desktop panel: it runs child processes, talks to a session bus through GIO
 * and turns a menu reply into a tree of nodes. BusClient sends its requests through one
 * synchronous call(), whose reply the caller must release, while parse_layout() gives the nodes
 * their own references to the values. PrivateBus starts a daemon in its constructor, reads the
 * address it prints and connects; start_watcher() can then run the watcher on that address. Test
 * ok() before making calls, since they need a connection.
 */
#pragma once
// The tray host's side of the StatusNotifierItem protocol, for tests: a private session bus of
// the test's own (so a test decides whether a watcher runs and when it starts), the fake watcher
// on it, and a GDBus client that reads the item's properties and its dbusmenu layout and sends
// the clicks a panel would send.
#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/time_scale.h"

namespace ov::test {

// Asks every 20 ms and once more after the deadline, so a condition that came true during the last
// sleep still counts and a limit of zero still asks once. A slow predicate can overrun the limit,
// because the time is checked only between calls.
inline bool wait_for(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pred();
}

// A child process with its own process group, ended with SIGTERM and reaped by the destructor.
class TestProcess {
public:
    TestProcess() = default;
    TestProcess(std::vector<std::string> argv, std::vector<std::string> env, const std::string& log_path) {
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            // putenv keeps the pointer instead of copying, which works because these strings stay
            // in place in the child until exec.
            for (auto& e : env) putenv(e.data());
            if (!log_path.empty()) {
                FILE* f = std::fopen(log_path.c_str(), "a");
                if (f) {
                    dup2(fileno(f), 1);
                    dup2(fileno(f), 2);
                }
            }
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            execvp(args[0], args.data());
            // Reached only when exec failed. _exit skips the exit handlers and stdio buffers
            // copied from the parent, and 127 is the shell's code for a command that was not
            // found.
            _exit(127);
        }
    }
    TestProcess(TestProcess&& o) noexcept : pid_(o.pid_), status_(o.status_) { o.pid_ = -1; }
    TestProcess& operator=(TestProcess&& o) noexcept {
        stop();
        pid_ = o.pid_;
        status_ = o.status_;
        o.pid_ = -1;
        return *this;
    }
    ~TestProcess() { stop(); }
    pid_t pid() const { return pid_; }

    // Also collects the exit: the first call after the child ends reaps it and stores its status,
    // 3 for exit(3) or 128 + 15 = 143 for a death by SIGTERM.
    bool running() {
        if (pid_ <= 0) return false;
        int st = 0;
        if (waitpid(pid_, &st, WNOHANG) != pid_) return true;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        // Once reaped, the number may be given to another process, so it must not be signalled
        // again.
        pid_ = -1;
        return false;
    }
    // Waits for the exit; the status, or -1 when it had to be killed.
    int wait_exit(std::chrono::milliseconds limit) {
        if (!wait_for([&] { return !running(); }, limit)) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
            return -1;
        }
        return status_;
    }
    // Can be called again: with no child left it returns the stored status, which is -1 if none
    // was recorded. A child that ignores SIGTERM is killed after 10 seconds.
    int stop() {
        if (pid_ <= 0) return status_;
        kill(pid_, SIGTERM);
        return wait_exit(std::chrono::seconds(10));
    }

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

// One entry of a dbusmenu layout.
struct MenuNode {
    int id = 0;
    std::map<std::string, GVariant*> props;  // owned
    std::vector<MenuNode> children;

    MenuNode() = default;
    MenuNode(const MenuNode&) = delete;
    // A moved-from map need not be empty, so it is cleared; otherwise both destructors could unref
    // the same values.
    MenuNode(MenuNode&& o) noexcept : id(o.id), props(std::move(o.props)), children(std::move(o.children)) {
        o.props.clear();
    }
    ~MenuNode() {
        for (auto& [k, v] : props) g_variant_unref(v);
    }

    std::string text(const char* key, const char* fallback = "") const {
        auto it = props.find(key);
        if (it == props.end() || !g_variant_is_of_type(it->second, G_VARIANT_TYPE_STRING)) return fallback;
        return g_variant_get_string(it->second, nullptr);
    }
    std::string label() const { return text("label"); }
    bool separator() const { return text("type") == "separator"; }
    bool submenu() const { return text("children-display") == "submenu"; }
    // dbusmenu leaves out properties at their default: enabled true, toggle-state 0.
    bool enabled() const {
        auto it = props.find("enabled");
        return it == props.end() || g_variant_get_boolean(it->second);
    }
    bool check_item() const { return text("toggle-type") == "checkmark"; }
    bool checked() const {
        auto it = props.find("toggle-state");
        return it != props.end() && g_variant_get_int32(it->second) == 1;
    }
    // The keys of the first shortcut, e.g. {"Control", "Super"}.
    std::vector<std::string> shortcut() const {
        std::vector<std::string> keys;
        auto it = props.find("shortcut");
        if (it == props.end() || g_variant_n_children(it->second) == 0) return keys;
        GVariant* combo = g_variant_get_child_value(it->second, 0);
        for (gsize i = 0; i < g_variant_n_children(combo); ++i) {
            GVariant* k = g_variant_get_child_value(combo, i);
            keys.emplace_back(g_variant_get_string(k, nullptr));
            g_variant_unref(k);
        }
        g_variant_unref(combo);
        return keys;
    }
    // Searches depth first, a child before its own children, and leaves out the node it is called
    // on. The result points into this tree, so it is valid only as long as the tree is.
    const MenuNode* find(const std::string& wanted_label) const {
        for (const auto& c : children) {
            if (c.label() == wanted_label) return &c;
            if (const MenuNode* d = c.find(wanted_label)) return d;
        }
        return nullptr;
    }
    const MenuNode* find_prefix(const std::string& prefix) const {
        for (const auto& c : children) {
            if (c.label().rfind(prefix, 0) == 0) return &c;
            if (const MenuNode* d = c.find_prefix(prefix)) return d;
        }
        return nullptr;
    }
    std::vector<std::string> child_labels() const {
        std::vector<std::string> out;
        for (const auto& c : children) out.push_back(c.separator() ? "-" : c.label());
        return out;
    }
};

inline MenuNode parse_layout(GVariant* v) {
    MenuNode n;
    GVariant* props = nullptr;
    GVariant* kids = nullptr;
    // The @ forms hand out new references to the two containers, released at the end. The key read
    // below is borrowed, but each value is a new reference that the node takes over.
    g_variant_get(v, "(i@a{sv}@av)", &n.id, &props, &kids);
    GVariantIter it;
    g_variant_iter_init(&it, props);
    const char* key;
    GVariant* value;
    while (g_variant_iter_next(&it, "{&sv}", &key, &value)) n.props[key] = value;
    for (gsize i = 0; i < g_variant_n_children(kids); ++i) {
        // Each child sits in a variant inside the array, so it is unwrapped before the recursion
        // can read its (ia{sv}av).
        GVariant* boxed = g_variant_get_child_value(kids, i);
        GVariant* child = g_variant_get_variant(boxed);
        n.children.push_back(parse_layout(child));
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(props);
    g_variant_unref(kids);
    return n;
}

// A tray host's connection to a session bus: the watcher's list, the item's properties, the
// menu's layout and clicks.
class BusClient {
public:
    BusClient() = default;
    explicit BusClient(const std::string& address) { connect(address); }
    BusClient(const BusClient&) = delete;
    BusClient& operator=(const BusClient&) = delete;
    virtual ~BusClient() {
        if (conn_) g_object_unref(conn_);
    }
    bool ok() const { return conn_ != nullptr; }

    bool has_owner(const char* name) {
        GVariant* r = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                           g_variant_new("(s)", name));
        // A failed call also reads as no owner, which suits polling while the watcher starts.
        if (!r) return false;
        gboolean has = FALSE;
        g_variant_get(r, "(b)", &has);
        g_variant_unref(r);
        return has;
    }

    // The items the watcher holds.
    std::vector<std::string> registered_items() {
        std::vector<std::string> out;
        GVariant* v = get_property("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                   "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems");
        if (!v) return out;
        GVariantIter it;
        g_variant_iter_init(&it, v);
        const char* s;
        while (g_variant_iter_next(&it, "&s", &s)) out.emplace_back(s);
        g_variant_unref(v);
        return out;
    }

    // A synchronous call; none on an error (the error text goes to last_error()).
    GVariant* call(const std::string& dest, const char* path, const char* iface, const char* method, GVariant* args) {
        GError* err = nullptr;
        // Takes over a floating args, accepts any reply type and gives up after 5000 ms. The
        // caller owns the reply. last_error_ keeps its text through later successes, so look at it
        // only after a null result.
        GVariant* r = g_dbus_connection_call_sync(conn_, dest.c_str(), path, iface, method, args, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
        if (err) {
            last_error_ = err->message;
            g_error_free(err);
        }
        return r;
    }
    GVariant* get_property(const std::string& dest, const char* path, const char* iface, const char* name) {
        GVariant* r = call(dest, path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", iface, name));
        if (!r) return nullptr;
        GVariant* boxed = nullptr;
        // Get answers with a tuple holding a variant; the caller receives the value inside it and
        // must unref it.
        g_variant_get(r, "(v)", &boxed);
        g_variant_unref(r);
        return boxed;
    }
    std::optional<MenuNode> layout(const std::string& dest, const char* menu_path) {
        // Starts at the root item 0, with depth -1 for the whole tree and an empty name list for
        // all properties.
        GVariant* r = call(dest, menu_path, "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
        if (!r) return std::nullopt;
        guint revision = 0;
        GVariant* root = nullptr;
        g_variant_get(r, "(u@(ia{sv}av))", &revision, &root);
        MenuNode n = parse_layout(root);
        g_variant_unref(root);
        g_variant_unref(r);
        return n;
    }
    bool click(const std::string& dest, const char* menu_path, int id) {
        GVariant* r = call(dest, menu_path, "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
        if (r) g_variant_unref(r);
        return r != nullptr;
    }
    const std::string& last_error() const { return last_error_; }

protected:
    void connect(const std::string& address) {
        GError* err = nullptr;
        // On an error conn_ stays null, which is what ok() reports. The message bus flag makes GIO
        // register with the daemon, without which it would not route the calls.
        conn_ =
            g_dbus_connection_new_for_address_sync(address.c_str(),
                                                   GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                   nullptr, nullptr, &err);
        if (err) g_error_free(err);
    }

private:
    GDBusConnection* conn_ = nullptr;
    std::string last_error_;
};

// A private session bus and, on demand, the fake StatusNotifierWatcher on it.
class PrivateBus : public BusClient {
public:
    explicit PrivateBus(const std::string& dir) : dir_(dir) {
        int fds[2];
        if (pipe(fds) != 0) return;
        daemon_pid_ = fork();
        if (daemon_pid_ == 0) {
            setpgid(0, 0);
            close(fds[0]);
            // The write end stays open across exec because pipe() sets no close-on-exec flag. With
            // fds 5 and 6 the option reads --print-address=6.
            const std::string fd = "--print-address=" + std::to_string(fds[1]);
            execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", fd.c_str(), nullptr);
            _exit(127);
        }
        // With the parent's copy of the write end closed, read() returns 0 if the daemon dies
        // before printing, instead of blocking for good.
        close(fds[1]);
        char buf[512];
        // Blocks until the daemon prints, so connect() below has an address to use. One byte is
        // kept free for the terminating zero.
        ssize_t n = read(fds[0], buf, sizeof buf - 1);
        close(fds[0]);
        if (n > 0) {
            buf[n] = 0;
            address_ = buf;
            while (!address_.empty() && (address_.back() == '\n' || address_.back() == ' ')) address_.pop_back();
        }
        connect(address_);
    }
    ~PrivateBus() override {
        // The watcher goes first, while its bus is still there. The base class releases the
        // connection last, after the daemon has ended.
        watcher_.stop();
        if (daemon_pid_ > 0) {
            kill(daemon_pid_, SIGTERM);
            waitpid(daemon_pid_, nullptr, 0);
        }
    }
    const std::string& address() const { return address_; }
    std::string env() const { return "DBUS_SESSION_BUS_ADDRESS=" + address_; }

    // Starts the fake watcher and waits until it owns its name.
    bool start_watcher() {
        const std::string script = std::string(std::getenv("OV_SOURCE_DIR")) + "/scripts/fake-sni-watcher.py";
        watcher_ = TestProcess({"/usr/bin/python3", script}, {env()}, dir_ + "/watcher.log");
        return wait_for([&] { return has_owner("org.kde.StatusNotifierWatcher"); }, scaled(std::chrono::seconds(10)));
    }

private:
    std::string dir_;
    pid_t daemon_pid_ = -1;
    std::string address_;
    TestProcess watcher_;
};

}  // namespace ov::test
