/* The bare window the launcher is measured against: the same toolkit window and web view, with the
 * launcher's size, background and software compositing, showing a still gradient and nothing else. What
 * this costs is what any window of this kind costs on the machine; the launcher's figures are read as
 * ratios to it. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!doctype html><html><body style='margin:0;height:100vh;"
    "background:linear-gradient(135deg,#0b0d12,#35c3ff)'></body></html>";

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare window");
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window), 1180, 720);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    GtkWidget* view = webkit_web_view_new_with_settings(settings);
    const GdkRGBA background = {11.0 / 255, 13.0 / 255, 18.0 / 255, 1.0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &background);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_widget_show_all(window);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
    gtk_main();
    return 0;
}
