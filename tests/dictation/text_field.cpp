// A GTK window with one text field for the end-to-end tests: the application the user dictates
// into. It takes the focus, prints "ready <window id>" once it has it, and "text <content>" after
// every change of the field (line breaks as \n). Commands on its standard input, one a line:
// "clip <text>" puts the text on the clipboard, "getclip" prints "clip <text>" (empty when the
// clipboard holds no text), "clear" empties the field, "focus" brings the window to the front,
// "move <x> <y>" moves it there (root coordinates). An Escape key that reaches it prints "key Escape".
// It ends at the end of its standard input.

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

namespace {

void print_text(GtkEntry* entry) {
    std::string t = gtk_entry_get_text(entry);
    std::string escaped;
    for (char c : t) escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
    std::printf("text %s\n", escaped.c_str());
    std::fflush(stdout);
}

GtkWidget* g_window = nullptr;
GtkWidget* g_entry = nullptr;

gboolean on_stdin(GIOChannel* in, GIOCondition, gpointer) {
    gchar* line = nullptr;
    gsize len = 0;
    if (g_io_channel_read_line(in, &line, &len, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    std::string cmd(line, len);
    g_free(line);
    while (!cmd.empty() && (cmd.back() == '\n' || cmd.back() == '\r')) cmd.pop_back();
    GtkClipboard* clip = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (cmd.rfind("clip ", 0) == 0) {
        gtk_clipboard_set_text(clip, cmd.c_str() + 5, -1);
        gtk_clipboard_store(clip);
        std::printf("clipped\n");
    } else if (cmd == "getclip") {
        gchar* t = gtk_clipboard_wait_for_text(clip);
        std::printf("clip %s\n", t ? t : "");
        g_free(t);
    } else if (cmd == "clear") {
        gtk_entry_set_text(GTK_ENTRY(g_entry), "");
    } else if (cmd.rfind("move ", 0) == 0) {
        int x = 0, y = 0;
        if (std::sscanf(cmd.c_str() + 5, "%d %d", &x, &y) == 2) gtk_window_move(GTK_WINDOW(g_window), x, y);
    } else if (cmd == "focus") {
        gtk_window_present(GTK_WINDOW(g_window));
        gtk_widget_grab_focus(g_entry);
    }
    std::fflush(stdout);
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    g_set_prgname("notes");
    gtk_init(&argc, &argv);
    GtkWidget* window = g_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Notes");
    gtk_window_set_default_size(GTK_WINDOW(window), 600, 200);
    GtkWidget* entry = g_entry = gtk_entry_new();
    gtk_container_add(GTK_CONTAINER(window), entry);
    g_signal_connect(entry, "changed", G_CALLBACK(+[](GtkEditable* e, gpointer) { print_text(GTK_ENTRY(e)); }),
                     nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
                         static bool said = false;
                         if (!said) {
                             said = true;
                             std::printf("ready %lu\n",
                                         static_cast<unsigned long>(GDK_WINDOW_XID(gtk_widget_get_window(w))));
                             std::fflush(stdout);
                         }
                         return FALSE;
                     }),
                     nullptr);
    g_signal_connect(window, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* e, gpointer) -> gboolean {
                         if (e->keyval == GDK_KEY_Escape) {
                             std::printf("key Escape\n");
                             std::fflush(stdout);
                         }
                         return FALSE;
                     }),
                     nullptr);
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
    gtk_widget_grab_focus(entry);
    GIOChannel* in = g_io_channel_unix_new(0);
    g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, nullptr);
    gtk_main();
    return 0;
}
