/*
 * Runs the page in one undecorated GTK window and returns once that window has closed. The page's
 * requests arrive in the scheme callback: page files are answered at once, the rest go to worker
 * threads, whose responses come back through the main context. Other threads steer the window
 * through a shared context that posts its operations the same way. Quit, signals, the desktop's
 * close and a repeated page crash all end in the context's close(), which acts once; runWindow
 * then tears things down in a fixed order.
 */
#include "shell/window.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "base/thread_safety.h"
#include "platform/process.h"
#include "shell/folder_answer.h"
#include "shell/gtk/drag_script.h"
#include "shell/gtk/gl_probe.h"
#include "shell/handler_workers.h"
#include "shell/message_box.h"

namespace zarvek {

namespace {

// Runs a function on the window's thread (the thread of the default main context) and frees it after.
void onMainThread(std::function<void()> fn) {
    // The heap copy outlives this call and is freed by the destroy notifier below. A caller that
    // already owns the main context has the function run before this returns, so code after the
    // call must not count on a delay.
    auto* task = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// One folder dialog asked for from a thread other than the window's.
struct PickState {
    FolderAnswer answer;
    // Null before the dialog is built and again once it is answered, so close() can tell whether
    // there is a widget left to destroy.
    GtkWidget* dialog = nullptr;  // window's thread only
};

// Only builds the dialog; showing and destroying it is left to the caller. pickDir runs it with
// gtk_dialog_run, while openPicker shows it and waits for its "response" signal. An empty `start`
// leaves the opening folder to GTK.
GtkWidget* newFolderDialog(GtkWindow* parent, const std::string& title, const std::string& start) {
    GtkWidget* dialog =
        gtk_file_chooser_dialog_new(title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Отмена",
                                    GTK_RESPONSE_CANCEL, "_Выбрать", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_create_folders(chooser, TRUE);
    gtk_file_chooser_set_show_hidden(chooser, FALSE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (!start.empty()) {
        gtk_file_chooser_set_current_folder(chooser, start.c_str());
    }
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    return dialog;
}

// Needs the dialog still alive. Any response but accept, such as cancel or closing the dialog,
// gives an empty string and not an error; an error means the player accepted but GTK has no local
// path for the choice.
Result<std::string> chosenFolder(GtkWidget* dialog, int response) {
    if (response != GTK_RESPONSE_ACCEPT) {
        return std::string();
    }
    gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    if (name == nullptr) {
        // Nothing selected inside the folder shown: choosing means that folder itself.
        name = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
    }
    if (name == nullptr) {
        return fail("выбранная папка недоступна");
    }
    // Both getters hand over a string that the caller must free, so it is copied first.
    std::string folder = name;
    g_free(name);
    return folder;
}

// The handle that other threads hold on the window. Operations are posted with a shared reference
// to the context, so it outlives them, and they do nothing after close(). It must be owned by a
// shared_ptr, because post() and openPicker() call shared_from_this(). The mutex guards the list
// of waiting pickers; closed_ is atomic so that it can be tested without the lock.
class GtkWindowContext final : public WindowContext, public std::enable_shared_from_this<GtkWindowContext> {
  public:
    explicit GtkWindowContext(GtkWindow* window) : window_(window) {}

    void minimize() override {
        post([](GtkWindowContext& c) { gtk_window_iconify(c.window_); });
    }
    // Covers a minimised window as well as one that hide() took away, since presenting a hidden
    // window also shows it.
    void show() override {
        post([](GtkWindowContext& c) {
            gtk_window_deiconify(c.window_);
            gtk_window_present(c.window_);
        });
    }
    void hide() override {
        post([](GtkWindowContext& c) { gtk_widget_hide(GTK_WIDGET(c.window_)); });
    }
    // Goes straight to close(), so beforeClose is not asked, unlike a close from the desktop.
    void quit() override {
        post([](GtkWindowContext& c) { c.close(); });
    }

    // An empty path means that the player cancelled or the window has closed. A caller on another
    // thread sleeps until the dialog's response or close() answers it.
    Result<std::string> pickDir(const std::string& title, const std::string& start) override {
        if (closed_) {
            return std::string();
        }
        if (g_main_context_is_owner(g_main_context_default())) {
            // Already on the window's thread: nobody to wait for, so the dialog runs its own loop.
            GtkWidget* dialog = newFolderDialog(window_, title, start);
            int response = gtk_dialog_run(GTK_DIALOG(dialog));
            auto folder = chosenFolder(dialog, response);
            gtk_widget_destroy(dialog);
            return folder;
        }
        auto state = std::make_shared<PickState>();
        {
            MutexLock lock(mu_);
            // Checked again under the lock that close() holds while it sets the flag and takes the
            // list. Either the closed window is seen here, or the new entry is in the list that
            // close() answers; without this, a picker added just after the close would wait for
            // ever.
            if (closed_) {
                return std::string();
            }
            pickers_.push_back(state);
        }
        // If the window closes before this operation's turn, it is dropped, but close() finds the
        // entry in pickers_ and answers it, so the wait still ends.
        post([state, title, start](GtkWindowContext& c) { c.openPicker(state, title, start); });
        return state->answer.wait();
    }

    // Window's thread: no operation is carried out any more, open dialogs are answered as cancelled, and
    // the run ends.
    void close() {
        std::vector<std::shared_ptr<PickState>> pickers;
        {
            MutexLock lock(mu_);
            // The first caller does the work. Later calls, such as the one runWindow makes after
            // the loop, return here.
            if (closed_.exchange(true)) {
                return;
            }
            // Taken out under the lock, so that the dialogs are destroyed and the waiting threads
            // woken without holding it.
            pickers.swap(pickers_);
        }
        for (auto& p : pickers) {
            // A picker whose dialog has not been opened yet has no widget, but its thread is
            // waiting all the same and gets its answer below.
            if (p->dialog != nullptr) {
                gtk_widget_destroy(p->dialog);
                p->dialog = nullptr;
            }
            p->answer.complete(std::string());
        }
        // Closed before the loop has started (from the start-up callback): the run then does not enter it.
        if (gtk_main_level() > 0) {
            gtk_main_quit();
        }
    }

    bool closed() const { return closed_; }
    GtkWindow* window() const { return window_; }

  private:
    void post(std::function<void(GtkWindowContext&)> op) {
        if (closed_) {
            return;
        }
        // The flag is tested again when the operation's turn comes, as the window may have closed
        // while it was queued. The captured pointer keeps the context alive until then.
        onMainThread([self = shared_from_this(), op = std::move(op)] {
            if (!self->closed_) {
                op(*self);
            }
        });
    }

    // Shows the dialog and returns at once, leaving the main loop free; the response handler
    // answers the waiting thread.
    void openPicker(const std::shared_ptr<PickState>& state, const std::string& title,
                    const std::string& start) {
        GtkWidget* dialog = newFolderDialog(window_, title, start);
        state->dialog = dialog;
        // What the response handler needs. The signal connection owns it and deletes it when the
        // dialog is destroyed.
        struct Binding {
            std::shared_ptr<GtkWindowContext> context;
            std::shared_ptr<PickState> state;
        };
        g_signal_connect_data(
            dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                auto* b = static_cast<Binding*>(data);
                // Local copies, so that nothing below depends on the binding, which goes with the
                // dialog.
                auto pick = b->state;
                auto owner = b->context;
                pick->answer.complete(chosenFolder(GTK_WIDGET(d), response));
                // Cleared and taken off the list, so that a later close() does not destroy the
                // same dialog again.
                pick->dialog = nullptr;
                owner->forget(pick);
                gtk_widget_destroy(GTK_WIDGET(d));  // frees the binding
            }),
            new Binding{shared_from_this(), state},
            [](gpointer data, GClosure*) { delete static_cast<Binding*>(data); }, GConnectFlags(0));
        gtk_widget_show(dialog);
    }

    // Does nothing when close() has already taken the list.
    void forget(const std::shared_ptr<PickState>& state) EXCLUDES(mu_) {
        MutexLock lock(mu_);
        std::erase(pickers_, state);
    }

    GtkWindow* window_;  // window's thread only
    std::atomic<bool> closed_ = false;
    Mutex mu_;
    std::vector<std::shared_ptr<PickState>> pickers_ GUARDED_BY(mu_);
};

// What one run shares with its callbacks. GTK, WebKit and the signal sources hold plain pointers
// to it, so it has to outlive the window, the web context and the workers' calls.
struct Run {
    WindowSettings settings;
    std::shared_ptr<GtkWindowContext> context;
    std::unique_ptr<HandlerWorkers> workers;
    WindowEnd end = WindowEnd::Closed;
    // Never reset: a second crash ends the run however long after the first it comes.
    bool reloadedAfterCrash = false;
};

HeaderList requestHeaders(WebKitURISchemeRequest* request) {
    HeaderList headers;
    if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request); h != nullptr) {
        // A header that occurs more than once is visited once for each value, so repeats stay
        // separate entries in their order.
        soup_message_headers_foreach(
            h,
            [](const char* name, const char* value, gpointer out) {
                static_cast<HeaderList*>(out)->emplace_back(name, value);
            },
            &headers);
    }
    return headers;
}

// Reads a request body up to the limit; nullopt when it is longer or cannot be read.
std::optional<std::string> readBody(GInputStream* stream) {
    // Takes over the caller's reference to the stream and releases it on success and failure
    // alike. A missing stream is an empty body, not an error.
    std::string body;
    if (stream == nullptr) {
        return body;
    }
    char buf[16384];
    for (;;) {
        // This read can block, so the function belongs on a worker and not on the window's thread.
        gssize n = g_input_stream_read(stream, buf, sizeof buf, nullptr, nullptr);
        // The limit is tested before the append, so the body never grows past it: exactly
        // kMaxSchemeBody bytes are accepted, one more is refused.
        if (n < 0 || body.size() + static_cast<std::size_t>(n) > kMaxSchemeBody) {
            g_object_unref(stream);
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        body.append(buf, static_cast<std::size_t>(n));
    }
    g_object_unref(stream);
    return body;
}

Response plainResponse(int status, std::string_view text) {
    Response r;
    r.status = status;
    r.setHeader("Content-Type", "text/plain; charset=utf-8");
    r.body = text;
    return r;
}

// Window's thread: hands the response to the web view and lets go of the request.
void finishRequest(WebKitURISchemeRequest* request, Response response) {
    // The body moves to the heap and the GBytes points into it without a copy. The string is
    // deleted when the last reference to the bytes goes, which the stream holds after this
    // function has let go of its own.
    auto* body = new std::string(std::move(response.body));
    const gsize size = body->size();
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* out = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(out, static_cast<guint>(response.status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response.headers) {
        // The type is given to WebKit through its own call as well as in the header list. The name
        // is compared in lower case, so any spelling of it is found.
        if (text::toLowerAscii(name) == "content-type") {
            webkit_uri_scheme_response_set_content_type(out, value.c_str());
        }
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(out, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, out);
    g_object_unref(out);
    g_object_unref(request);
}

// Answers page files on the spot and sends the rest to the workers, so that a slow handler does
// not freeze the window.
void onSchemeRequest(WebKitURISchemeRequest* request, gpointer data) {
    Run& run = *static_cast<Run*>(data);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    // Parsed with an empty body, which is enough to look for a page file; the real body is read
    // later on a worker.
    auto parsed =
        schemeRequest(method != nullptr ? method : "GET", webkit_uri_scheme_request_get_uri(request),
                      requestHeaders(request), std::string());
    // Keeps the request alive past this callback, since the answer may come later from a worker.
    // finishRequest gives this reference back, so each path from here has to end in it exactly
    // once.
    g_object_ref(request);
    if (!parsed) {
        finishRequest(request, plainResponse(404, "404 page not found\n"));
        return;
    }
    if (auto page = pageFileResponse(*parsed, run.settings.pageFiles, run.settings.pageHeaders)) {
        finishRequest(request, std::move(*page));
        return;
    }
    GInputStream* bodyStream = webkit_uri_scheme_request_get_http_body(request);
    // `run` is captured by reference, which holds because runWindow stops the workers before its
    // Run goes away.
    run.workers->post([&run, request, bodyStream, r = std::move(*parsed)]() mutable {
        Response response;
        if (auto body = readBody(bodyStream); !body) {
            // A body that failed to read gets this answer too, as readBody gives nullopt for both
            // cases.
            response = plainResponse(413, "request body too large\n");
        } else {
            r.body = std::move(*body);
            response =
                run.settings.handler ? run.settings.handler(r) : plainResponse(404, "404 page not found\n");
            // finishRequest sends only the body, so a response that names a file has to be loaded
            // before it is posted.
            loadResponseFile(response);
        }
        onMainThread([request, response = std::move(response)]() mutable {
            finishRequest(request, std::move(response));
        });
    });
}

bool isWebAddress(std::string_view uri) {
    std::string lower = text::toLowerAscii(uri.substr(0, 8));
    return lower.starts_with("http://") || lower.starts_with("https://");
}

gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                        gpointer) {
    // A response decision is not of the navigation kind that the cast below needs. FALSE leaves it
    // to WebKit's default.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        return FALSE;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string_view target = uri != nullptr ? uri : "";
    // Only a navigation within this view is let through. A request for a new window falls through
    // and is ignored, even when it aims at our own page.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && target.starts_with(kPageRoot)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // The window shows our page only; a web link the player opens goes to the browser.
    if (webkit_navigation_action_is_user_gesture(action) && isWebAddress(target)) {
        (void)openInBrowser(std::string(target));  // no browser: the link just does not open
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void onDragMessage(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
    Run& run = *static_cast<Run*>(data);
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(run.context->window()));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    gint x = 0;
    gint y = 0;
    // The script's message carries null, so the pointer's place is asked of GDK, in the root
    // window coordinates that the move below expects.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // Button 1 is the primary one, the only button the drag script reports.
    gtk_window_begin_move_drag(run.context->window(), 1, x, y, GDK_CURRENT_TIME);
}

void onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    Run& run = *static_cast<Run*>(data);
    // A process ended through the API, or one that goes while the window is closing, is not
    // treated as a crash.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || run.context->closed()) {
        return;
    }
    // One crash is met by a new web process with the page started afresh (the page keeps nothing the core
    // does not have); a page that crashes again would only crash on, so the player is told.
    if (!run.reloadedAfterCrash) {
        run.reloadedAfterCrash = true;
        fmt::print(stderr, "процесс страницы завершился аварийно, страница загружена заново\n");
        webkit_web_view_load_uri(view, std::string(kPageRoot).c_str());
        return;
    }
    // Set before the message box, whose own loop may let a signal close the window meanwhile; the
    // run still returns the right cause.
    run.end = WindowEnd::WebProcessGone;
    gtk_widget_hide(GTK_WIDGET(run.context->window()));
    // The window closes either way; a message that cannot be shown changes nothing.
    (void)showErrorMessage(run.settings.title, run.settings.webProcessGoneText);
    run.context->close();
}

// The menu of a right click reaches the shell only where the page did not cancel it (the launcher page
// keeps it over text fields, the log, the path boxes and the news text). What it offers there is copying
// and editing; the browser's own entries (back, reload, open in a new window, inspect) have no place in
// the window.
bool isEditingAction(WebKitContextMenuAction action) {
    // A list of what may stay: an action not named here, including one that a newer WebKit brings,
    // is dropped.
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
        case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
        case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
        case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
            return true;
        default:
            return false;
    }
}

bool isSeparator(WebKitContextMenuItem* item) {
    return webkit_context_menu_item_is_separator(item);
}

gboolean onContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
    std::vector<WebKitContextMenuItem*> kept;
    // Entries are sorted into two lists first, because removing one during the walk would free the
    // list node the loop stands on.
    std::vector<WebKitContextMenuItem*> dropped;
    for (GList* l = webkit_context_menu_get_items(menu); l != nullptr; l = l->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
        // A separator is kept only after a kept entry. Back, separator, Copy, separator,
        // separator, Paste, separator, Inspect leaves Copy, separator, Paste, separator here, and
        // the loop below takes off the last one.
        const bool keep = isSeparator(item)
                              ? !kept.empty() && !isSeparator(kept.back())
                              : isEditingAction(webkit_context_menu_item_get_stock_action(item));
        (keep ? kept : dropped).push_back(item);
    }
    // A separator stands only between entries.
    while (!kept.empty() && isSeparator(kept.back())) {
        dropped.push_back(kept.back());
        kept.pop_back();
    }
    if (kept.empty()) {
        return TRUE;  // nothing to offer: no menu
    }
    for (WebKitContextMenuItem* item : dropped) {
        webkit_context_menu_remove(menu, item);
    }
    return FALSE;
}

// A request of the system to end the program (SIGTERM from a session that logs out or a service manager,
// SIGHUP when its terminal goes, SIGINT from Ctrl+C) closes the window as quit does, so the shutdown
// callback runs: the launcher pauses its job and keeps what it has downloaded. Unlike a close from the
// desktop it is not asked about, since the system ends the program either way.
class EndSignals {
  public:
    explicit EndSignals(Run& run) {
        for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
            // GLib runs this callback from the main loop and not inside the signal handler, so
            // close() may take locks and call GTK.
            sources_.push_back(g_unix_signal_add(
                signal,
                [](gpointer data) -> gboolean {
                    static_cast<Run*>(data)->context->close();
                    // The source stays installed, so a second Ctrl+C during the shutdown reaches
                    // close() again, which does nothing, instead of the default action that would
                    // kill the process.
                    return G_SOURCE_CONTINUE;
                },
                &run));
        }
    }
    ~EndSignals() {
        for (guint id : sources_) {
            g_source_remove(id);
        }
    }
    EndSignals(const EndSignals&) = delete;
    EndSignals& operator=(const EndSignals&) = delete;

  private:
    std::vector<guint> sources_;
};

gboolean onDeleteEvent(GtkWidget*, GdkEvent*, gpointer data) {
    Run& run = *static_cast<Run*>(data);
    // Without a beforeClose callback the close goes ahead. When the callback refuses, TRUE keeps
    // GTK from destroying the window.
    if (run.settings.beforeClose && !run.settings.beforeClose()) {
        return TRUE;
    }
    run.context->close();
    return TRUE;  // the run destroys the window itself when it ends
}

std::string noDisplayCause() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((x11 == nullptr || *x11 == '\0') && (wayland == nullptr || *wayland == '\0')) {
        return "нет дисплея: переменные DISPLAY и WAYLAND_DISPLAY не заданы";
    }
    // At least one variable is set here, and DISPLAY is named when both are. With DISPLAY empty
    // and WAYLAND_DISPLAY "wayland-0", the message names wayland-0.
    return fmt::format("не удалось подключиться к дисплею {}",
                       x11 != nullptr && *x11 != '\0' ? x11 : wayland);
}

void applyBackground(GtkWidget* window) {
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "window { background-color: #0B0D12; }", -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
}

WebKitUserContentManager* newContentManager(Run& run) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string handler(kDragMessageHandler);
    // The name registered here must be the one that kDragNotify calls, or the script's message
    // finds no handler.
    webkit_user_content_manager_register_script_message_handler(content, handler.c_str());
    g_signal_connect(content, ("script-message-received::" + handler).c_str(), G_CALLBACK(onDragMessage),
                     &run);
    const std::string source = dragScript(kDragNotify);
    // Put in at document start, ahead of the page's own scripts, and into the top frame only, so a
    // press inside an embedded frame does not move the window.
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    return content;
}

WebKitWebContext* newWebContext(Run& run) {
    WebKitWebsiteDataManager* manager = nullptr;
    if (run.settings.webViewDataDir.empty()) {
        // Nowhere to keep it: the web view keeps its data in memory for this run.
        manager = webkit_website_data_manager_new_ephemeral();
    } else {
        const std::string data = run.settings.webViewDataDir.string();
        const std::string cache = (run.settings.webViewDataDir / "cache").string();
        manager = webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                                  cache.c_str(), nullptr);
    }
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    const std::string scheme(kPageScheme);
    // No destroy notifier goes with `run`: the context only borrows it, and runWindow releases the
    // context first.
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), onSchemeRequest, &run, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // WebKit knows nothing of a custom scheme. These two calls make it treat the page as a secure
    // origin and allow CORS requests to the scheme.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    return context;
}

}  // namespace

// Blocks the calling thread, which becomes the window's thread, until the window has closed. The
// only error is that GTK cannot start; a crashed page is reported through the WindowEnd value.
Result<WindowEnd> runWindow(WindowSettings settings) {
    if (!gtk_init_check(nullptr, nullptr)) {
        return fail(noDisplayCause());
    }
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);

    Run run;
    run.settings = std::move(settings);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), run.settings.title.c_str());
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window), run.settings.width, run.settings.height);
    // A window that cannot be resized takes its size from this request and not from the default
    // size.
    gtk_widget_set_size_request(window, run.settings.width, run.settings.height);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    applyBackground(window);
    run.context = std::make_shared<GtkWindowContext>(GTK_WINDOW(window));
    // Declared after `run` and so destroyed before it: no signal callback can meet a Run that is
    // gone. The context it closes has to exist already.
    EndSignals endSignals(run);
    // Has to exist before the page is loaded, since the scheme callback posts to it.
    run.workers = std::make_unique<HandlerWorkers>(run.settings.handlerThreads);

    WebKitWebContext* webContext = newWebContext(run);
    WebKitUserContentManager* content = newContentManager(run);
    WebKitSettings* webSettings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(webSettings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(webSettings, FALSE);
    // Asked before the view is created, because the probe terminates the EGL display it started.
    if (!hasHardwareGL(gtk_widget_get_display(window))) {
        webkit_settings_set_hardware_acceleration_policy(webSettings,
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    GtkWidget* view =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webContext, "user-content-manager",
                                content, "settings", webSettings, nullptr));
    // The view holds its own references to both objects from here on. The web context is kept
    // until the window has been destroyed.
    g_object_unref(webSettings);
    g_object_unref(content);
    // The same colour as #0B0D12 in applyBackground: 0x0B is 11, 0x0D is 13 and 0x12 is 18. Change
    // both together, or the view and the window around it will differ.
    const GdkRGBA background{11.0 / 255, 13.0 / 255, 18.0 / 255, 1.0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &background);
    g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), &run);
    g_signal_connect(view, "context-menu", G_CALLBACK(onContextMenu), nullptr);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), &run);
    g_signal_connect(window, "delete-event", G_CALLBACK(onDeleteEvent), &run);
    gtk_container_add(GTK_CONTAINER(window), view);

    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), std::string(kPageRoot).c_str());
    if (run.settings.onStarted) {
        // The receiver may keep this shared pointer past the end of the run, as operations on a
        // closed context do nothing.
        run.settings.onStarted(run.context);
    }
    if (!run.context->closed()) {
        gtk_main();
    }

    // Usually done already. It must come before the workers are stopped: a worker still waiting in
    // pickDir would otherwise never finish.
    run.context->close();
    gtk_widget_hide(window);
    // Called while the workers are still running, so it can bring long calls to an end before
    // stop() waits for them.
    if (run.settings.onShutdown) {
        run.settings.onShutdown();
    }
    // The calls still running finish and hand their answers to this thread, which takes them before the
    // view goes away.
    run.workers->stop();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    // The window and its view go first, then the web context, and both before `run`, to which
    // their callbacks point.
    gtk_widget_destroy(window);
    g_object_unref(webContext);
    // Runs whatever the destruction itself has queued, without waiting for more.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return run.end;
}

}  // namespace zarvek
