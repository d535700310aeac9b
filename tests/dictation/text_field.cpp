// A GTK window with one text field for the end-to-end tests: the application the user dictates
// into. It takes the focus, prints "ready <window id>" once it has it, and "text <content>" after
// every change of the field (line breaks as \n). It ends at the end of its standard input.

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

gboolean on_stdin(GIOChannel*, GIOCondition, gpointer) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    g_set_prgname("notes");
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Notes");
    gtk_window_set_default_size(GTK_WINDOW(window), 600, 200);
    GtkWidget* entry = gtk_entry_new();
    gtk_container_add(GTK_CONTAINER(window), entry);
    g_signal_connect(entry, "changed", G_CALLBACK(+[](GtkEditable* e, gpointer) { print_text(GTK_ENTRY(e)); }),
                     nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
                         static bool said = false;
                         if (!said) {
                             said = true;
                             std::printf("ready %lu\n", static_cast<unsigned long>(
                                                              GDK_WINDOW_XID(gtk_widget_get_window(w))));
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
