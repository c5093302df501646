// The setup page's two routes over a real wizard.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/json.h"
#include "base/text.h"
#include "platform/system_words.h"
#include "setup/handler.h"
#include "setup_fixture.h"

namespace zarvek::setup::testing {
namespace {

// Calls SetupHandler directly with hand-made requests, without a network connection, and checks
// both the answer and what it did to the wizard behind it. The state route answers anyone, while
// the action route needs the x-zarvek header, which get adds unless told not to. Starting and
// quitting go on in the background after the answer, so those tests wait for the effect. A handler
// given a page callback also serves files.
Request get(std::string path, std::map<std::string, std::string> query = {}, bool guard = true) {
    Request r;
    r.method = "GET";
    r.path = std::move(path);
    r.query = std::move(query);
    if (guard) {
        r.headers["x-zarvek"] = "1";
    }
    return r;
}

// The order of the members matters: each is built from the ones above it, and they are destroyed
// in reverse, so the handler goes before the wizard it refers to.
struct Served {
    Home home;
    LinuxPlatform platform = home.platform();
    Wizard w{home, platform, "install", "launcher"};
    SetupHandler handler{*w.in};
};

TEST(SetupApi, StateNeedsNoHeaderAndIsTheWizardsDocument) {
    Served s;
    Response r = s.handler(get("/api/setup/state", {}, false));
    EXPECT_EQ(r.status, 200);
    // The whole list is compared, so an added header or another order fails too.
    EXPECT_EQ(r.headers,
              (std::vector<std::pair<std::string, std::string>>{
                  {"Content-Type", "application/json; charset=utf-8"}, {"Cache-Control", "no-store"}}));
    // Only the start and some later pieces are compared, because fields such as the free space
    // differ between machines.
    EXPECT_TRUE(
        r.body.starts_with("{\"mode\":\"install\",\"version\":\"1.2\",\"step\":\"welcome\",\"error\":\"\","))
        << r.body;
    EXPECT_NE(r.body.find(",\"items\":[],\"percent\":0,\"game\":null,\"removed\":0,\"retry\":false,"
                          "\"words\":{\"example_game_dir\":"),
              std::string::npos)
        << r.body;
    EXPECT_NE(r.body.find(fmt::format("\"system\":\"{}\"", kSystemWords.system)), std::string::npos)
        << r.body;
}

TEST(SetupApi, ActionsNeedTheGuardAndAnswerOkOrTheError) {
    Served s;
    // Sent while the wizard is still at welcome, so an action that slipped past the guard would
    // show in the step.
    Response refused = s.handler(get("/api/setup/do", {{"a", "start"}}, false));
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body, "forbidden\n");
    EXPECT_EQ(s.w.in->state().step, "welcome") << "nothing started";

    struct Case {
        std::map<std::string, std::string> query;
        int status;
        std::string body;
    };
    // The cases share one wizard and their order counts: set_dir accepts the relative folder with
    // ok, and the start after it is refused because of that folder. An action that fails still
    // answers 200 with its error in the body; 400 is for a name that is not known, and "Start"
    // shows that letter case matters.
    const Case cases[] = {
        {{{"a", "set_opt"}, {"k", "desktop"}, {"v", "true"}}, 200, "{\"ok\":true}\n"},
        {{{"a", "set_opt"}, {"k", "colour"}, {"v", "1"}},
         200,
         "{\"ok\":false,\"error\":\"неизвестная настройка\"}\n"},
        {{{"a", "set_dir"}, {"dir", "relative"}}, 200, "{\"ok\":true}\n"},
        {{{"a", "start"}},
         200,
         fmt::format(
             "{{\"ok\":false,\"error\":{}}}\n",
             text::quote(fmt::format("Укажите полный путь, например {}", kSystemWords.exampleLauncherDir)))},
        {{{"a", "Start"}}, 400, "unknown action\n"},
        {{}, 400, "unknown action\n"},
        {{{"a", "minimize"}}, 200, "{\"ok\":true}\n"},
        {{{"a", "back"}}, 200, "{\"ok\":true}\n"},
    };
    for (const Case& c : cases) {
        Response r = s.handler(get("/api/setup/do", c.query));
        EXPECT_EQ(r.status, c.status) << r.body;
        EXPECT_EQ(r.body, c.body);
    }
    // The first case sent "true", which was answered with ok but switched the option off.
    EXPECT_FALSE(s.w.in->state().opts.Desktop) << "only \"1\" is true";
    EXPECT_EQ(s.w.shell.minimized.load(), 1);
    EXPECT_EQ(s.handler(get("/api/nothing")).status, 404);
    EXPECT_EQ(s.handler(get("/setup.html")).body, "404 page not found\n")
        << "no page files without a static handler";
}

TEST(SetupApi, StartRunsTheWizardAndQuitClosesItInTheBackground) {
    Served s;
    Request post = get("/api/setup/do", {{"a", "start"}});
    // The same query is accepted with POST as with GET.
    post.method = "POST";
    EXPECT_EQ(s.handler(post).body, "{\"ok\":true}\n");
    EXPECT_EQ(s.w.settle().step, "done");
    EXPECT_EQ(s.handler(get("/api/setup/do", {{"a", "quit"}})).body, "{\"ok\":true}\n");
    // The answer to quit may come before the shell is told to close, so the count is polled for up
    // to 20 seconds; after that the check below fails with 0.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (s.w.shell.quits.load() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(s.w.shell.quits.load(), 1);
}

TEST(SetupApi, WithPageFilesTheRootServesTheSetupPageUnderItsPolicy) {
    Served s;
    // Echoes the path it is given, so each body shows which file the handler asked for after its
    // own rewriting.
    SetupHandler withPages(*s.w.in, [](const Request& r) {
        Response out;
        out.body = "file " + r.path;
        return out;
    });
    Response root = withPages(get("/", {}, false));
    EXPECT_EQ(root.body, "file /setup.html");
    EXPECT_EQ(withPages(get("/index.html", {}, false)).body, "file /setup.html");
    EXPECT_EQ(withPages(get("/setup.css", {}, false)).body, "file /setup.css");
    // Looks for one directive inside the policy, leaving the rest of its text free to change.
    bool policy = false;
    for (const auto& [name, value] : root.headers) {
        policy = policy || (name == "Content-Security-Policy" &&
                            value.find("img-src 'self' data:;") != std::string::npos);
    }
    EXPECT_TRUE(policy);
    // An unknown path below /api/ must not fall through to the page files.
    EXPECT_EQ(withPages(get("/api/other", {}, false)).status, 404);
}

}  // namespace
}  // namespace zarvek::setup::testing
