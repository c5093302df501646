#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "api/handler.h"
#include "base/path_text.h"
#include "launcher/launcher_fixture.h"
#include "platform/system_words.h"

namespace zarvek {
namespace {

using testing::LauncherWorld;

class FakeShell final : public Shell {
  public:
    void Minimize() override { ++minimized; }
    void OpenURL(const std::string& url) override { opened.push_back(url); }
    // Gives the same answer on each call until the test assigns another; the title and start
    // folder are ignored.
    Result<std::string> PickDir(const std::string&, const std::string&) override { return answer; }
    void Quit() override {}
    void Show() override {}
    int minimized = 0;
    std::vector<std::string> opened;
    // Starts as a success with empty text, which is how a cancelled dialog reports itself, and not
    // as an error.
    Result<std::string> answer = std::string();
};

class Api : public ::testing::Test {
  protected:
    // The launcher receives plain pointers to the shell and the clock, so both have to live for as
    // long as it does.
    void SetUp() override {
        launcher = w.make([this](Options& o) {
            o.Shell = &shell;
            o.clock = &clock;
        });
        handler = std::make_unique<ApiHandler>(*launcher, [](const Request& r) {
            Response out;
            out.body = "page " + r.path;
            return out;
        });
    }

    // The guard has three states: absent (nullopt sends no header at all), present but empty, and
    // present with a value. The default is the right value, so a test of refusal must say so
    // explicitly.
    Response call(const std::string& path, std::map<std::string, std::string> query = {},
                  std::optional<std::string> guard = std::string(kActionGuard), std::string method = "POST") {
        Request r;
        r.method = std::move(method);
        r.path = path;
        r.query = std::move(query);
        if (guard) {
            r.headers["x-zarvek"] = *guard;
        }
        return (*handler)(r);
    }
    boost::json::value json(const Response& r) { return boost::json::parse(r.body); }
    // Exact, case-sensitive match; a missing header reads as "".
    std::string header(const Response& r, std::string_view name) {
        for (const auto& [n, v] : r.headers) {
            if (n == name) {
                return v;
            }
        }
        return "";
    }

    // The shell and the clock stand before the launcher so that they are destroyed after it, and
    // the handler comes last so that it goes first.
    LauncherWorld w;
    FakeShell shell;
    ManualClock clock;
    std::unique_ptr<Launcher> launcher;
    std::unique_ptr<ApiHandler> handler;
};

TEST_F(Api, ActionsNeedTheGuardHeaderExactly) {
    // Besides a missing and an empty guard, the values include one with a leading space and one
    // that merely begins with the right digit, so trimming or comparing a prefix would be caught.
    for (std::optional<std::string> guard :
         {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>(" 1"),
          std::optional<std::string>("2"), std::optional<std::string>("11")}) {
        Response r = call("/api/do", {{"a", "minimize"}}, guard);
        EXPECT_EQ(r.status, 403);
        EXPECT_EQ(r.body, "forbidden\n");
        EXPECT_EQ(header(r, "Content-Type"), "text/plain; charset=utf-8");
        EXPECT_EQ(header(r, "X-Content-Type-Options"), "nosniff");
    }
    // The status alone would not show that the action was held back; the counter proves that none
    // of the refused calls reached the shell.
    EXPECT_EQ(shell.minimized, 0);
    // The guard is spelled out here instead of taken from the constant, so a change of the
    // constant shows up as a failure. The method makes no difference: one GET and one POST add up
    // to the two calls counted below.
    for (const char* method : {"GET", "POST"}) {
        Response r = call("/api/do", {{"a", "minimize"}}, std::string("1"), method);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "{\"ok\":true,\"data\":null}\n");
    }
    EXPECT_EQ(shell.minimized, 2);
}

TEST_F(Api, RoutesMatchExactly) {
    struct Case {
        const char* path;
        std::map<std::string, std::string> query;
        int status;
        const char* body;
    };
    // Matching is exact in both directions: a trailing slash makes an unknown route, and action
    // names depend on letter case, so "Play" is as unknown as no action at all. Unknown routes
    // give 404, unknown actions 400.
    const Case cases[] = {
        {"/api/state/", {}, 404, "404 page not found\n"},
        {"/API/state", {}, 200, "page /API/state"},  // not under "/api/": a page file
        {"/api/nothing", {}, 404, "404 page not found\n"},
        {"/api/do", {{"a", "Play"}}, 400, "unknown action\n"},
        {"/api/do", {}, 400, "unknown action\n"},
        {"/index.html", {}, 200, "page /index.html"},
    };
    for (const Case& c : cases) {
        Response r = call(c.path, c.query);
        EXPECT_EQ(r.status, c.status) << c.path;
        EXPECT_EQ(r.body, c.body) << c.path;
    }
    // The page function of the fixture sets no headers, so the ones found here were added by the
    // handler on the way out.
    Response page = call("/index.html");
    EXPECT_EQ(header(page, "Content-Security-Policy"), kContentSecurityPolicy);
    EXPECT_EQ(header(page, "X-Content-Type-Options"), "nosniff");
}

TEST_F(Api, TheStateDocumentHasEveryKeyAndEmptyListsWhereTheyBelong) {
    // Sent without the guard: reading the state is open, only actions ask for it.
    Response r = call("/api/state", {}, std::nullopt, "GET");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(header(r, "Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(header(r, "Cache-Control"), "no-store");
    EXPECT_TRUE(r.body.ends_with("}\n"));
    auto doc = json(r).as_object();
    // The keys are collected before the lookups below, because operator[] on a Boost.JSON object
    // inserts a null for a missing key; a null check alone would pass for a key that was never
    // sent. The object keeps the order of the text, so the comparison fixes the order as well as
    // the names.
    std::vector<std::string> keys;
    for (const auto& m : doc) {
        keys.emplace_back(m.key());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "version",  "project",   "slogan",    "announcement", "maintenance", "online",
                        "notice",   "phase",     "error",     "fresh",        "need_bytes",  "need_files",
                        "progress", "game",      "nick",      "nick_error",   "nick_rp",     "nicks",
                        "servers",  "links",     "news",      "settings",     "stats",       "update",
                        "toasts",   "whats_new", "installed", "game_tools",   "words"}));
    // The page names the system's places in the words of the system this launcher was built for.
    EXPECT_EQ(doc["words"].as_object().at("system").as_string(), kSystemWords.system);
    EXPECT_EQ(doc["words"].as_object().at("open_shot").as_string(), kSystemWords.openShot);
    // Null and empty are different answers: servers, progress and update are null while there is
    // nothing to report, whereas links, news, nicknames and notices are there as empty containers.
    EXPECT_TRUE(doc["servers"].is_null());
    EXPECT_TRUE(doc["progress"].is_null());
    EXPECT_TRUE(doc["update"].is_null());
    EXPECT_EQ(doc["links"], boost::json::object());
    EXPECT_EQ(doc["news"], boost::json::array());
    EXPECT_EQ(doc["nicks"], boost::json::array());
    EXPECT_EQ(doc["toasts"], boost::json::array());
    EXPECT_EQ(doc["nick_error"], "");  // no nickname yet: nothing to complain about
    EXPECT_EQ(doc["phase"], "boot");
    EXPECT_EQ(doc["settings"].as_object()["threads"], 4);
    EXPECT_EQ(doc["settings"].as_object()["accent"], "blue");
}

TEST_F(Api, ServerRowsFollowTheConfiguration) {
    // The third server has only a name, which makes it a row announced for later.
    w.project.writeConfig(R"({"servers":[{"name":"Один","host":"one.example","port":7777},
        {"name":"Два","host":"two.example","port":7778},{"name":"Скоро"}]})");
    launcher->Refresh();
    Snapshot s = launcher->Snapshot();
    ASSERT_EQ(s.Servers.size(), 3u);
    // A row's key is its host and port. A row without an address gets "soon-" and its position
    // counted from zero, so the third one is "soon-2", and it is not selected.
    EXPECT_EQ(s.Servers[0].Key, "one.example:7777");
    EXPECT_TRUE(s.Servers[0].Selected);
    EXPECT_EQ(s.Servers[2].Key, "soon-2");
    EXPECT_EQ(s.Servers[2].Address, "");
    EXPECT_TRUE(s.Servers[2].Soon);
    EXPECT_FALSE(s.Servers[2].Selected);
    // The choice is made by key, and choosing one row must clear the mark on the other.
    ASSERT_TRUE(launcher->Set("server", "two.example:7778"));
    s = launcher->Snapshot();
    EXPECT_FALSE(s.Servers[0].Selected);
    EXPECT_TRUE(s.Servers[1].Selected);
}

TEST_F(Api, NoticesShowForTwentySecondsAndTheLastTwentyAreKept) {
    // IDs count from 1, so after 25 notices the twenty that remain are 6 to 25; the five oldest
    // have been dropped.
    for (int i = 1; i <= 25; ++i) {
        LauncherTestAccess::toast(*launcher, "ok", "уведомление " + std::to_string(i));
    }
    Snapshot s = launcher->Snapshot();
    ASSERT_EQ(s.Toasts.size(), 20u);
    EXPECT_EQ(s.Toasts.front().ID, 6);
    EXPECT_EQ(s.Toasts.back().ID, 25);
    // At 19.9 seconds all the notices are still shown. The next step brings the age to exactly 20
    // seconds, and at that point they are gone, so the limit itself is already too old.
    clock.advance(std::chrono::milliseconds(19900));
    EXPECT_EQ(launcher->Snapshot().Toasts.size(), 20u);
    clock.advance(std::chrono::milliseconds(100));
    EXPECT_TRUE(launcher->Snapshot().Toasts.empty());
    LauncherTestAccess::toast(*launcher, "err", "новое");
    s = launcher->Snapshot();
    ASSERT_EQ(s.Toasts.size(), 1u);
    // Numbering goes on from 25 although the list had become empty, so an ID is not used twice.
    EXPECT_EQ(s.Toasts[0].ID, 26);
    EXPECT_EQ(s.Toasts[0].Kind, "err");
}

TEST_F(Api, OperationErrorsComeInTheEnvelopeAsTheySay) {
    Response r = call("/api/do", {{"a", "install"}});
    // An action that was understood but failed is still a 200; the failure is told by "ok" and
    // "error" in the body. Other statuses are kept for requests refused earlier.
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{\"ok\":false,\"error\":\"Сборка игры сейчас недоступна\",\"data\":null}\n");
    r = call("/api/do", {{"a", "set"}, {"k", "colour"}, {"v", "x"}});
    EXPECT_EQ(json(r).as_object()["error"], "неизвестная настройка");
    // The spaces around the nickname are trimmed before it is stored, which the snapshot confirms.
    r = call("/api/do", {{"a", "set"}, {"k", "nick"}, {"v", "  Ivan_Petrov  "}});
    EXPECT_EQ(json(r).as_object()["ok"], true);
    EXPECT_EQ(launcher->Snapshot().Nick, "Ivan_Petrov");
}

TEST_F(Api, FolderDialogAnswers) {
    // The fake's empty text means the user cancelled: this counts as success, with an empty path
    // and every other value zero or false.
    Response cancelled = call("/api/do", {{"a", "pick_dir"}});
    EXPECT_EQ(cancelled.body,
              "{\"ok\":true,\"data\":{\"path\":\"\",\"free\":0,\"need\":0,\"enough\":false,\"non_ascii\":"
              "false}}\n");
    shell.answer = (w.dirs / "Игры").string();
    auto picked = json(call("/api/do", {{"a", "pick_dir"}})).as_object();
    EXPECT_EQ(picked["ok"], true);
    EXPECT_EQ(picked["data"].as_object()["path"].as_string(), (w.dirs / "Игры").string());
    // Set by the Cyrillic folder name in the chosen path.
    EXPECT_EQ(picked["data"].as_object()["non_ascii"], true);
    // The shell's own error text is not passed on; the page gets a fixed sentence instead.
    shell.answer = std::unexpected(Error("dialog broke"));
    EXPECT_EQ(json(call("/api/do", {{"a", "pick_dir"}})).as_object()["error"],
              "Не удалось открыть выбор папки");
}

TEST_F(Api, LinksAndNewsOpenOnlyConfiguredWebAddresses) {
    // One link is a web address, one has another scheme and one has a name the launcher does not
    // offer. The second news item has no address.
    w.project.writeConfig(
        R"({"links":{"site":"https://zarvek.example/","forum":"mailto:x@y","other":"https://x/"},
        "news":[{"title":"Первая","url":"https://zarvek.example/news/1"},{"title":"Без ссылки"}]})");
    launcher->Refresh();
    EXPECT_EQ(json(call("/api/do", {{"a", "open"}, {"link", "site"}})).as_object()["ok"], true);
    EXPECT_EQ(json(call("/api/do", {{"a", "open"}, {"link", "forum"}})).as_object()["error"],
              "Ссылка пока не задана");
    EXPECT_EQ(json(call("/api/do", {{"a", "open"}, {"link", "other"}})).as_object()["error"],
              "Ссылка пока не задана");
    // An index that is not a number is read as 0 and opens the first item. Index 1 exists but has
    // no address and index 2 is past the end; both give the same error as an unset link.
    EXPECT_EQ(json(call("/api/do", {{"a", "open_news"}, {"i", "abc"}})).as_object()["ok"], true);
    EXPECT_EQ(json(call("/api/do", {{"a", "open_news"}, {"i", "1"}})).as_object()["error"],
              "Ссылка пока не задана");
    EXPECT_EQ(json(call("/api/do", {{"a", "open_news"}, {"i", "2"}})).as_object()["error"],
              "Ссылка пока не задана");
    // The exact list shows that none of the refused requests reached the shell.
    EXPECT_EQ(shell.opened,
              (std::vector<std::string>{"https://zarvek.example/", "https://zarvek.example/news/1"}));
}

TEST_F(Api, TheLogRouteGivesTheLinesAndThePath) {
    auto doc = json(call("/api/log", {}, std::nullopt, "GET")).as_object();
    ASSERT_TRUE(doc["lines"].is_array());
    // Only the end of the first line is compared, so whatever the log puts in front of the message
    // does not matter.
    EXPECT_TRUE(doc["lines"].as_array()[0].as_string().ends_with("запуск лаунчера 1.1"));
    EXPECT_EQ(doc["path"].as_string(), (w.dataDir() / "launcher.log").string());
}

TEST_F(Api, InspectingFoldersProposesAProjectSubfolderWhenNeeded) {
    struct Case {
        const char* name;
        // Run inside the loop just before the inspection, while the expected path is already
        // worked out when the table is built; that is possible because it needs only the name and
        // not the folder.
        std::function<std::string()> prepare;
        std::string expected;
    };
    // The folder as the system writes it: on Windows with backslashes throughout.
    auto shown = [&](std::string_view relative) {
        return pathToUtf8((w.dirs / relative).lexically_normal());
    };
    // A folder is taken as it is when it is empty, absent, holds the game or holds the state
    // folder; otherwise a project subfolder is proposed. The state folder case also contains an
    // unrelated file, which alone would have led to the subfolder. In the last case the trailing
    // slash must be gone from the answer.
    const Case cases[] = {
        {"empty folder",
         [&] {
             std::filesystem::create_directories(w.dirs / "empty");
             return pathToUtf8(w.dirs / "empty");
         },
         shown("empty")},
        {"unrelated files",
         [&] {
             w.dirs.write("stuff/readme.txt", "x");
             return pathToUtf8(w.dirs / "stuff");
         },
         shown("stuff/ZARVEK PROJECT")},
        {"a game in any letter case",
         [&] {
             w.dirs.write("gta/GTA_SA.EXE", "x");
             return pathToUtf8(w.dirs / "gta");
         },
         shown("gta")},
        {"the state folder",
         [&] {
             w.dirs.write("mine/.zarvek/index.json", "{}");
             w.dirs.write("mine/a", "x");
             return pathToUtf8(w.dirs / "mine");
         },
         shown("mine")},
        {"not there yet", [&] { return pathToUtf8(w.dirs / "new/folder/"); }, shown("new/folder")},
    };
    for (const Case& c : cases) {
        auto info = launcher->InspectDir(c.prepare());
        // An ASSERT, because the lines after it dereference the result.
        ASSERT_TRUE(info) << c.name << ": " << info.error().text();
        EXPECT_EQ(info->Path, c.expected) << c.name;
        // Free space is reported even for a folder that does not exist yet.
        EXPECT_GT(info->Free, 0) << c.name;
    }
    w.dirs.write("file.txt", "x");
    EXPECT_EQ(launcher->InspectDir(pathToUtf8(w.dirs / "file.txt")).error().text(), "Это файл, а не папка");
    // A whole drive gets the project's folder in it ("/" here, "C:\\" on Windows).
    const std::filesystem::path root = w.dirs.path().root_path();
    // The root is neither empty nor a game folder, so the rule for unrelated files applies to it
    // as well.
    EXPECT_EQ(launcher->InspectDir(pathToUtf8(root)).value().Path, pathToUtf8(root / "ZARVEK PROJECT"));
}

}  // namespace
}  // namespace zarvek
