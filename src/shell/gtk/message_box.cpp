/*
 * Shows a modal error box and blocks until it is dismissed; false means GTK could not start, so
 * nothing was shown.
 */
#include "shell/message_box.h"

#include <gtk/gtk.h>

#include <string>

namespace zarvek {

bool showErrorMessage(std::string_view caption, std::string_view text) {
    if (!gtk_init_check(nullptr, nullptr)) {
        return false;
    }
    const std::string body(text);
    // Passed through "%s", so a percent sign in the text is shown and not read as a format.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK,
                                               "%s", body.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), std::string(caption).c_str());
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) {
        gtk_main_iteration();
    }
    return true;
}

}  // namespace zarvek
