// The GTK window with its real web view on a private X display: a test page talks to a test handler
// through the shell's scheme.

#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "shell/window.h"
#include "support/temp_dir.h"
#include "support/time_limit.h"
#include "support/xvfb.h"
#include "x_input.h"

namespace zarvek {
namespace {

using testing::TempDir;

// One private display per test process, set before GTK starts.
class WindowTest : public ::testing::Test {
  protected:
    // A skip here also skips the test body, but TearDown still runs, with no sources to remove.
    void SetUp() override {
        if (!xvfb_.ok()) {
            GTEST_SKIP() << xvfb_.skipReason();
        }
        testing::useDesktopEnvironment(xvfb_.display(), dir_ / "home");
    }

    // Page files of the test: "/" is index.html.
    PageFiles pages(std::map<std::string, std::string> files) {
        // The returned function is called after this method has returned, so the map is kept in
        // the fixture, which must outlive the window run.
        files_ = std::move(files);
        return [this](std::string_view path) -> std::optional<EmbeddedFile> {
            auto it = files_.find(path == "/" ? "/index.html" : std::string(path));
            if (it == files_.end()) {
                return std::nullopt;
            }
            return EmbeddedFile{it->first, it->second};
        };
    }

    WindowSettings settings() {
        WindowSettings s;
        s.title = "Окно теста";
        s.width = 640;
        s.height = 400;
        s.webViewDataDir = dir_ / "webview";
        s.webProcessGoneText = "Окно неожиданно закрылось. Запустите программу ещё раз.";
        return s;
    }

    // Ends a run that went wrong instead of hanging the suite.
    void failAfter(int seconds, std::shared_ptr<WindowContext> context) {
        // GLib passes a callback one raw pointer, so the shared pointer gets a copy on the heap.
        // The destroy notify at the end frees it both when the timeout has fired and when TearDown
        // removes the source first.
        auto* held = new std::shared_ptr<WindowContext>(std::move(context));
        sources_.push_back(g_timeout_add_seconds_full(
            G_PRIORITY_DEFAULT, static_cast<guint>(seconds),
            [](gpointer data) -> gboolean {
                ADD_FAILURE() << "the page did not finish in time";
                (*static_cast<std::shared_ptr<WindowContext>*>(data))->quit();
                return G_SOURCE_REMOVE;
            },
            held, [](gpointer data) { delete static_cast<std::shared_ptr<WindowContext>*>(data); }));
    }

    // The test's own sources go with the test, so that none outlives what it points at.
    void TearDown() override {
        for (guint id : sources_) {
            // A source that has already fired is gone from the context, so the id is looked up
            // first; removing an unknown id directly makes GLib log a critical message. nullptr
            // means the default context, where the g_timeout_add calls put their sources.
            if (GSource* source = g_main_context_find_source_by_id(nullptr, id)) {
                g_source_destroy(source);
            }
        }
    }

    std::vector<guint> sources_;
    // Twice the 60 seconds the tests give failAfter, so that failAfter comes first.
    testing::TimeLimit limit_{std::chrono::seconds(120)};
    testing::Xvfb xvfb_;
    TempDir dir_;
    std::map<std::string, std::string> files_;
};

// Each step waits for the one before. The page sends a request with a non-ASCII parameter and
// body, then reports the status, headers and text it got back as query parameters, which lets the
// test check what JavaScript saw. A fetch that rejects ends the script before /api/quit, and the
// run is then left to failAfter.
const char* kExchangePage = R"html(<!DOCTYPE html><html><body style="background:#0b0d12">
<script>
(async () => {
  const a = await fetch('/api/echo?x=1&name=%D0%B8%D0%BC%D1%8F', {
    method: 'POST', headers: { 'X-Zarvek': '1', 'Content-Type': 'text/plain' }, body: 'тело запроса' });
  const text = await a.text();
  await fetch('/api/report?status=' + a.status + '&header=' + encodeURIComponent(a.headers.get('X-Answer') || '') +
              '&type=' + encodeURIComponent(a.headers.get('Content-Type') || '') + '&body=' + encodeURIComponent(text));
  // The slow call holds its thread until the fast one has arrived: with one thread for both it never ends.
  await Promise.all([fetch('/api/slow'), fetch('/api/fast')]);
  await fetch('/api/missing.png');
  await fetch('/api/quit');
})();
</script></body></html>)html";

TEST_F(WindowTest, ThePageReachesTheHandlerThroughTheSchemeOffTheWindowThreadAndQuitEndsTheRun) {
    std::mutex mu;
    std::condition_variable cv;
    bool fastArrived = false;
    std::vector<Request> seen;
    std::shared_ptr<WindowContext> context;
    // runWindow is called on this thread, so its id stands for the window thread in the handler's
    // check.
    const auto windowThread = std::this_thread::get_id();
    std::atomic<bool> handlerOnWindowThread = false;
    bool shutdown = false;

    WindowSettings s = settings();
    s.pageFiles = pages({{"/index.html", kExchangePage}});
    s.pageHeaders = {{"X-Page", "1"}};
    s.handler = [&](const Request& r) {
        if (std::this_thread::get_id() == windowThread) {
            handlerOnWindowThread = true;
        }
        // Guards `seen` and `fastArrived`, since handler calls can run at the same time.
        std::unique_lock lock(mu);
        seen.push_back(r);
        Response out;
        if (r.path == "/api/echo") {
            out.status = 201;
            out.setHeader("X-Answer", "yes");
            out.setHeader("Content-Type", "application/json");
            out.body = "{\"got\":\"" + r.body + "\"}";
        } else if (r.path == "/api/slow") {
            // Waiting releases the mutex, which the fast call needs to set the flag. The 10 second
            // limit frees the thread even when the fast call never comes.
            cv.wait_for(lock, std::chrono::seconds(10), [&] { return fastArrived; });
            out.body = fastArrived ? "after fast" : "alone";
        } else if (r.path == "/api/fast") {
            fastArrived = true;
            cv.notify_all();
        } else if (r.path == "/api/quit") {
            context->quit();
        } else if (r.path == "/api/missing.png") {
            // The file does not exist; the page goes on to /api/quit only if this answer still
            // resolves its fetch.
            out.file = dir_ / "no-such-file.png";
        }
        return out;
    };
    s.onStarted = [&](std::shared_ptr<WindowContext> c) {
        context = c;
        failAfter(60, c);
    };
    s.onShutdown = [&] { shutdown = true; };

    auto end = runWindow(std::move(s));
    ASSERT_TRUE(end) << end.error().text();
    EXPECT_EQ(*end, WindowEnd::Closed);
    EXPECT_TRUE(shutdown);
    EXPECT_FALSE(handlerOnWindowThread);

    std::map<std::string, Request> byPath;
    for (const auto& r : seen) {
        byPath.emplace(r.path, r);
    }
    ASSERT_TRUE(byPath.contains("/api/echo"));
    // operator[] would add an empty request for a missing path, hence the ASSERT before it.
    const Request& echo = byPath["/api/echo"];
    EXPECT_EQ(echo.method, "POST");
    EXPECT_EQ(echo.param("x"), "1");
    EXPECT_EQ(echo.param("name"), "имя");
    EXPECT_EQ(echo.header("x-zarvek"), "1");
    EXPECT_EQ(echo.body, "тело запроса");
    ASSERT_TRUE(byPath.contains("/api/report"));
    const Request& report = byPath["/api/report"];
    EXPECT_EQ(report.method, "GET");
    EXPECT_EQ(report.param("status"), "201");
    EXPECT_EQ(report.param("header"), "yes");
    EXPECT_EQ(report.param("type"), "application/json");
    EXPECT_EQ(report.param("body"), "{\"got\":\"тело запроса\"}");
    EXPECT_TRUE(fastArrived);
    EXPECT_TRUE(byPath.contains("/api/missing.png"));
    EXPECT_TRUE(byPath.contains("/api/quit"));
    // The page file itself never reached the handler.
    EXPECT_FALSE(byPath.contains("/"));
    EXPECT_FALSE(byPath.contains("/index.html"));
    // The web view keeps its own data where it was told.
    EXPECT_TRUE(std::filesystem::exists(dir_ / "webview"));
}

// The web processes this process started.
std::vector<pid_t> webProcesses() {
    std::vector<pid_t> pids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::string stat = testing::readAll(entry.path() / "stat");
        // The process name stands in parentheses and may itself contain one, so the last closing
        // parenthesis marks its end.
        auto close = stat.rfind(')');
        // Linux keeps 15 characters of a process name, so WebKitWebProcess appears without its
        // last letter.
        if (close == std::string::npos || stat.find("(WebKitWebProces") == std::string::npos) {
            continue;
        }
        // After ") S " comes the parent's id.
        if (std::atoi(stat.c_str() + close + 4) == ::getpid()) {
            pids.push_back(std::atoi(name.c_str()));
        }
    }
    return pids;
}

struct CrashWatch {
    int loads = 0;     // times the page has run
    int killed = 0;    // times its process was killed
    int killedAt = 0;  // the load whose process was killed last
    std::string shownText;
};

// The window that runWindow opened, and its web view.
GtkWindow* testWindow() {
    GtkWindow* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* l = windows; l != nullptr; l = l->next) {
        if (GTK_IS_WINDOW(l->data) && std::string_view(gtk_window_get_title(GTK_WINDOW(l->data)) != nullptr
                                                           ? gtk_window_get_title(GTK_WINDOW(l->data))
                                                           : "") == "Окно теста") {
            found = GTK_WINDOW(l->data);
        }
    }
    g_list_free(windows);
    return found;
}
WebKitWebView* testView() {
    GtkWindow* window = testWindow();
    return window != nullptr ? WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window))) : nullptr;
}

// A crash of the page's process is met once by loading the page again; the second one is told to the
// player and ends the run as before.
TEST_F(WindowTest, AWebProcessThatDiesIsReloadedOnceAndASecondDeathIsReportedAndEndsTheRun) {
    CrashWatch watch;
    WindowSettings s = settings();
    s.pageFiles = pages({{"/index.html", "<!DOCTYPE html><script>fetch('/api/loaded')</script>"}});
    s.handler = [&](const Request& r) {
        if (r.path == "/api/loaded") {
            g_idle_add(
                [](gpointer data) -> gboolean {
                    static_cast<CrashWatch*>(data)->loads++;
                    return G_SOURCE_REMOVE;
                },
                &watch);
        }
        return Response{};
    };
    s.onStarted = [&](std::shared_ptr<WindowContext> c) {
        failAfter(90, c);
        // Kills the page's process each time the page has run anew, twice, and answers the message the
        // window shows.
        sources_.push_back(g_timeout_add(
            20,
            [](gpointer data) -> gboolean {
                auto& w = *static_cast<CrashWatch*>(data);
                if (w.killed < 2 && w.loads > w.killedAt) {
                    auto pids = webProcesses();
                    for (pid_t pid : pids) {
                        ::kill(pid, SIGKILL);
                    }
                    if (!pids.empty()) {
                        w.killed++;
                        w.killedAt = w.loads;
                    }
                }
                GList* windows = gtk_window_list_toplevels();
                for (GList* l = windows; l != nullptr; l = l->next) {
                    if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) {
                        gchar* text = nullptr;
                        g_object_get(l->data, "text", &text, nullptr);
                        w.shownText = text != nullptr ? text : "";
                        g_free(text);
                        gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_OK);
                    }
                }
                g_list_free(windows);
                return G_SOURCE_CONTINUE;
            },
            &watch));
    };
    auto end = runWindow(std::move(s));
    ASSERT_TRUE(end) << end.error().text();
    EXPECT_EQ(watch.killed, 2);
    // The page came back after the first crash, and the player heard of nothing until the second.
    EXPECT_EQ(watch.loads, 2);
    EXPECT_EQ(*end, WindowEnd::WebProcessGone);
    EXPECT_EQ(watch.shownText, "Окно неожиданно закрылось. Запустите программу ещё раз.");
}

// Under a software rasteriser (Xvfb's only GL) the view composites without GL: that path is where the
// web process crashed, and drawing through it costs more than it saves.
TEST_F(WindowTest, WithoutAHardwareGlDriverTheViewDrawsWithoutAcceleratedCompositing) {
    std::optional<WebKitHardwareAccelerationPolicy> policy;
    WindowSettings s = settings();
    s.pageFiles = pages({{"/index.html", "<!DOCTYPE html><p>страница</p>"}});
    s.onStarted = [&](std::shared_ptr<WindowContext> c) {
        if (WebKitWebView* view = testView()) {
            policy = webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(view));
        }
        auto* held = new std::shared_ptr<WindowContext>(std::move(c));
        sources_.push_back(g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE,
            [](gpointer data) -> gboolean {
                (*static_cast<std::shared_ptr<WindowContext>*>(data))->quit();
                return G_SOURCE_REMOVE;
            },
            held, [](gpointer data) { delete static_cast<std::shared_ptr<WindowContext>*>(data); }));
    };
    auto end = runWindow(std::move(s));
    ASSERT_TRUE(end) << end.error().text();
    ASSERT_TRUE(policy.has_value());
    EXPECT_EQ(*policy, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

// dispatchEvent returns false for a cancelled event, so press gives true when the shell took the
// press as a window move. The calls use button 0 and click count 1 unless told otherwise; `right`
// passes button 2 and `double` a click count of 2.
const char* kDragPage = R"html(<!DOCTYPE html><html><head><style>
  .bar { --zarvek-drag: drag; }
  .group { --zarvek-drag: no-drag; }
  .again { --zarvek-drag: drag; }
</style></head><body>
<div class="bar" id="bar"><span id="title">ZARVEK</span>
  <div class="group" id="group"><span id="tab">Главная</span><div class="again" id="again">x</div></div>
  <button id="button">Свернуть</button></div>
<div id="outside">текст</div>
<script>
  // The shell's script cancels the press it turns into a window move; nothing else is cancelled.
  const press = (id, button = 0, detail = 1) => !document.getElementById(id).dispatchEvent(
      new MouseEvent('mousedown', { bubbles: true, cancelable: true, button, detail }));
  const result = {
    bar: press('bar'), title: press('title'), group: press('group'), tab: press('tab'), again: press('again'),
    button: press('button'), outside: press('outside'), right: press('bar', 2), double: press('bar', 0, 2),
  };
  fetch('/api/result?' + new URLSearchParams(Object.entries(result).map(([k, v]) => [k, String(v)])));
</script></body></html>)html";

TEST_F(WindowTest, APressOnADragRegionOfThePageAndNowhereElseMovesTheWindow) {
    Request result;
    std::shared_ptr<WindowContext> context;
    WindowSettings s = settings();
    s.pageFiles = pages({{"/index.html", kDragPage}});
    s.handler = [&](const Request& r) {
        if (r.path == "/api/result") {
            // Stored before quit, because the test reads it once runWindow has returned.
            result = r;
            context->quit();
        }
        return Response{};
    };
    s.onStarted = [&](std::shared_ptr<WindowContext> c) {
        context = c;
        failAfter(60, c);
    };
    auto end = runWindow(std::move(s));
    ASSERT_TRUE(end) << end.error().text();
    // `title` sets nothing itself and inherits drag from the bar, as CSS custom properties do.
    // `again` asks for drag inside a no-drag group and still must not move the window, and neither
    // must the button, although it inherits drag.
    const std::map<std::string, std::string> want = {
        {"bar", "true"},      {"title", "true"},  {"group", "false"},
        {"tab", "false"},     {"again", "false"}, {"button", "false"},
        {"outside", "false"}, {"right", "false"}, {"double", "false"},
    };
    for (const auto& [element, moves] : want) {
        EXPECT_EQ(result.param(element), moves) << element;
    }
}

const char* kMenuPage = R"html(<!DOCTYPE html><html><head><style>
  body { margin: 0; background: #0b0d12; color: #fff; font: 16px sans-serif; }
  .at { position: absolute; left: 20px; width: 300px; height: 40px; margin: 0; display: block; }
</style></head><body>
<p class="at" id="text" style="top: 20px">текст, который можно скопировать</p>
<div class="at" id="plain" style="top: 80px">обычный текст страницы</div>
<a class="at" id="link" style="top: 140px" href="https://example.org/">ссылка</a>
<div class="at" id="refused" style="top: 200px">здесь страница меню не даёт</div>
<input class="at" id="field" style="top: 260px" value="ник">
<script>
  document.addEventListener('contextmenu', (e) => {
    fetch('/api/saw?id=' + e.target.id);
    if (e.target.id === 'refused') e.preventDefault();
  });
  // Selected, as a player's drag over it leaves it.
  getSelection().selectAllChildren(document.getElementById('text'));
  fetch('/api/ready');
</script></body></html>)html";

struct MenuWatch {
    // Right-clicked in this order, each once the page has seen the one before.
    const std::vector<std::pair<std::string, int>> targets = {
        {"text", 40}, {"plain", 100}, {"link", 160}, {"refused", 220}, {"field", 280}};
    std::size_t next = 0;
    int waited = 0;  // ticks since the last click: a click a busy display lost is made again
    bool ready = false;
    std::set<std::string> seen;  // the page's contextmenu events, by element
    // The menus that would open, by what was under the pointer: the actions they offer.
    std::map<std::string, std::vector<WebKitContextMenuAction>> menus;
    std::shared_ptr<WindowContext> context;
    std::unique_ptr<testing::XInput> input;
};

std::string hitKind(WebKitHitTestResult* hit) {
    if (webkit_hit_test_result_context_is_editable(hit)) {
        return "editable";
    }
    if (webkit_hit_test_result_context_is_link(hit)) {
        return "link";
    }
    if (webkit_hit_test_result_context_is_selection(hit)) {
        return "selection";
    }
    return "page";
}

// The page keeps the menu where the player may copy or edit (the launcher page: text fields, the log, the
// path boxes, the news text) and cancels it elsewhere; the shell offers in it only copying and editing,
// never the browser's own entries (reload, back, open in a new window), and no menu when none is left.
TEST_F(WindowTest, TheRightClickMenuOffersOnlyCopyingAndEditingAndOnlyWhereThePageLeavesIt) {
    MenuWatch watch;
    watch.input = std::make_unique<testing::XInput>(xvfb_.display());
    ASSERT_TRUE(watch.input->ok());
    WindowSettings s = settings();
    s.pageFiles = pages({{"/index.html", kMenuPage}});
    s.handler = [&](const Request& r) {
        std::string seen = r.path == "/api/saw" ? r.param("id") : r.path == "/api/ready" ? "" : "-";
        if (seen != "-") {
            auto* arg = new std::pair<MenuWatch*, std::string>(&watch, seen);
            g_idle_add(
                [](gpointer data) -> gboolean {
                    std::unique_ptr<std::pair<MenuWatch*, std::string>> a(
                        static_cast<std::pair<MenuWatch*, std::string>*>(data));
                    if (a->second.empty()) {
                        a->first->ready = true;
                    } else {
                        a->first->seen.insert(a->second);
                    }
                    return G_SOURCE_REMOVE;
                },
                arg);
        }
        return Response{};
    };
    s.onStarted = [&](std::shared_ptr<WindowContext> c) {
        watch.context = c;
        failAfter(60, c);
        // Runs after the shell's own handler, so it sees the menu the shell lets through; it records
        // the menu and opens none.
        g_signal_connect(testView(), "context-menu",
                         G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                        WebKitHitTestResult* hit, gpointer data) -> gboolean {
                             auto& w = *static_cast<MenuWatch*>(data);
                             auto& actions = w.menus[hitKind(hit)];
                             actions.clear();  // a click made again records its menu once
                             for (GList* l = webkit_context_menu_get_items(menu); l != nullptr; l = l->next) {
                                 actions.push_back(webkit_context_menu_item_get_stock_action(
                                     WEBKIT_CONTEXT_MENU_ITEM(l->data)));
                             }
                             return TRUE;
                         }),
                         &watch);
        sources_.push_back(g_timeout_add(
            20,
            [](gpointer data) -> gboolean {
                auto& w = *static_cast<MenuWatch*>(data);
                if (!w.ready) {
                    return G_SOURCE_CONTINUE;
                }
                if (w.next > 0 && !w.seen.contains(w.targets[w.next - 1].first) && ++w.waited > 100) {
                    --w.next;  // two seconds without the page seeing it: the click is made again
                }
                if (w.next < w.targets.size() &&
                    (w.next == 0 || w.seen.contains(w.targets[w.next - 1].first))) {
                    w.waited = 0;
                    // Where the view is on the screen, and the right button pressed there through XTEST.
                    gint x = 0;
                    gint y = 0;
                    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(testView())), &x, &y);
                    w.input->clickOnScreen(x + 60, y + w.targets[w.next].second, 3);
                    ++w.next;
                }
                // The last target is a text field, whose menu comes after every earlier one.
                if (w.next == w.targets.size() && w.menus.contains("editable")) {
                    w.context->quit();
                }
                return G_SOURCE_CONTINUE;
            },
            &watch));
    };
    auto end = runWindow(std::move(s));
    ASSERT_TRUE(end) << end.error().text();

    EXPECT_EQ(watch.seen, (std::set<std::string>{"text", "plain", "link", "refused", "field"}));
    using Actions = std::vector<WebKitContextMenuAction>;
    EXPECT_EQ(watch.menus["selection"], Actions{WEBKIT_CONTEXT_MENU_ACTION_COPY});
    EXPECT_EQ(watch.menus["link"], Actions{WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD});
    // Plain page text and the place the page refused open none.
    EXPECT_FALSE(watch.menus.contains("page"));
    const Actions& field = watch.menus["editable"];
    const std::set<WebKitContextMenuAction> editing = {
        WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION,    WEBKIT_CONTEXT_MENU_ACTION_CUT,
        WEBKIT_CONTEXT_MENU_ACTION_COPY,         WEBKIT_CONTEXT_MENU_ACTION_PASTE,
        WEBKIT_CONTEXT_MENU_ACTION_DELETE,       WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
        WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI, WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT,
    };
    EXPECT_NE(std::find(field.begin(), field.end(), WEBKIT_CONTEXT_MENU_ACTION_PASTE), field.end());
    EXPECT_NE(std::find(field.begin(), field.end(), WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL), field.end());
    for (std::size_t i = 0; i < field.size(); ++i) {
        EXPECT_TRUE(editing.contains(field[i])) << "entry " << i << ": action " << field[i];
        // A separator stands only between entries.
        if (field[i] == WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION) {
            EXPECT_TRUE(i > 0 && i + 1 < field.size() && field[i + 1] != WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION)
                << "separator at " << i;
        }
    }
}

// No fixture here, so no private display is set up; the variables are removed for the whole
// process so that a real desktop is not used.
TEST(WindowWithoutDisplay, FailsWithTheCauseAndCallsNothing) {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    // Shared by both callbacks: a start that fails must run neither.
    bool called = false;
    WindowSettings s;
    s.onStarted = [&](std::shared_ptr<WindowContext>) { called = true; };
    s.onShutdown = [&] { called = true; };
    auto end = runWindow(std::move(s));
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error().text(), "нет дисплея: переменные DISPLAY и WAYLAND_DISPLAY не заданы");
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace zarvek
