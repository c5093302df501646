/*
 * Drives the game-related routes through a real handler and launcher built over a temporary world:
 * server details, the game settings file, screenshots and the play action. Each test calls the
 * handler directly with a built request, then checks the JSON envelope, the headers or the files
 * left on disk. The user files folder is redirected into that world, so the screenshots and
 * settings checked here are found under it.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "api/handler.h"
#include "api/static_file.h"
#include "base/file.h"
#include "launcher/launcher_fixture.h"

namespace zarvek {
namespace {

using testing::LauncherWorld;
using testing::readAll;

// Members are destroyed in reverse order: the handler goes before the launcher it was built on,
// and the launcher before the world whose folders it uses. Keep that order when adding fields.
class GameRoutes : public ::testing::Test {
  protected:
    void SetUp() override {
        launcher = w.make([this](Options& o) { o.UserFilesDir = w.dirs / "user"; });
        handler = std::make_unique<ApiHandler>(*launcher);
    }
    // The guard header is only a default argument. A test that passes its own headers replaces the
    // whole map, so {} sends no guard, and the range and conditional requests below go without it
    // too.
    Response call(const std::string& path, std::map<std::string, std::string> query = {},
                  std::map<std::string, std::string> headers = {{"x-zarvek", std::string(kActionGuard)}}) {
        Request r;
        r.method = "GET";
        r.path = path;
        r.query = std::move(query);
        r.headers = std::move(headers);
        return (*handler)(r);
    }
    // Names are compared with exact case. A missing header and an empty one both come back as "".
    static std::string header(const Response& r, std::string_view name) {
        for (const auto& [n, v] : r.headers) {
            if (n == name) {
                return v;
            }
        }
        return "";
    }
    std::filesystem::path screens() const { return w.dirs / "user/SAMP/screens"; }

    LauncherWorld w;
    std::unique_ptr<Launcher> launcher;
    std::unique_ptr<ApiHandler> handler;
};

TEST_F(GameRoutes, AnUnknownServerAnswersWithTheErrorAndAnEmptyDetails) {
    auto doc = boost::json::parse(call("/api/server", {{"key", "nowhere:7777"}}).body).as_object();
    EXPECT_FALSE(doc.at("ok").as_bool());
    EXPECT_EQ(doc.at("error").as_string(), "Сервер не найден");
    // The data object is filled in even on failure, with an empty name and an empty rule list
    // rather than null.
    const auto& data = doc.at("data").as_object();
    EXPECT_EQ(data.at("name").as_string(), "");
    EXPECT_TRUE(data.at("rules").as_array().empty());
    EXPECT_FALSE(data.at("players_hidden").as_bool());
}

TEST_F(GameRoutes, TheSettingsFileIsReadAndChangedThroughItsRouteAndAction) {
    auto doc = boost::json::parse(call("/api/gamecfg").body).as_object();
    EXPECT_TRUE(doc.at("ok").as_bool());
    EXPECT_FALSE(doc.at("data").at("exists").as_bool());
    EXPECT_EQ(doc.at("data").at("fpslimit").as_int64(), 50);

    doc = boost::json::parse(call("/api/do", {{"a", "gamecfg"}, {"k", "pagesize"}, {"v", "15"}}).body)
              .as_object();
    EXPECT_TRUE(doc.at("ok").as_bool());
    EXPECT_EQ(doc.at("data").at("pagesize").as_int64(), 15);
    // Only the key that was set is written, ended by CRLF; the other settings, such as the frame
    // limit of 50 seen above, stay out of the file.
    EXPECT_EQ(readAll(w.dirs / "user/SAMP/sa-mp.cfg"), "pagesize=15\r\n");

    doc =
        boost::json::parse(call("/api/do", {{"a", "gamecfg"}, {"k", "volume"}, {"v", "1"}}).body).as_object();
    EXPECT_FALSE(doc.at("ok").as_bool());
    EXPECT_EQ(doc.at("error").as_string(), "Не удалось сохранить настройку игры");
    EXPECT_EQ(doc.at("data").at("pagesize").as_int64(), 15);  // the view as it is
    EXPECT_EQ(call("/api/do", {{"a", "gamecfg"}}, {}).status, 403);
}

TEST_F(GameRoutes, ScreenshotsAreListedServedAndDeleted) {
    std::filesystem::create_directories(screens());
    std::string picture = "\xFF\xD8\xFF not really a picture, but served as it is";
    writeFileAtomic(screens() / "Снимок 1.jpg", picture).value();

    auto doc = boost::json::parse(call("/api/shots").body).as_object();
    ASSERT_TRUE(doc.at("ok").as_bool());
    EXPECT_EQ(doc.at("data").at("total").as_int64(), 1);
    EXPECT_EQ(doc.at("data").at("shots").at(0).at("name").as_string(), "Снимок 1.jpg");

    Response full = call("/api/shot", {{"name", "Снимок 1.jpg"}, {"full", "1"}});
    EXPECT_EQ(full.status, 200);
    ASSERT_TRUE(full.file);
    EXPECT_EQ(*full.file, screens() / "Снимок 1.jpg");
    EXPECT_EQ(header(full, "Cache-Control"), "private, max-age=600");
    EXPECT_EQ(header(full, "X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(header(full, "Content-Type"), "image/jpeg");

    // Conditional and range requests.
    std::string etag = header(full, "ETag");
    // Checked first because the next request sends this value back; an empty one would not test a
    // matching validator.
    ASSERT_FALSE(etag.empty());
    EXPECT_EQ(call("/api/shot", {{"name", "Снимок 1.jpg"}, {"full", "1"}}, {{"if-none-match", etag}}).status,
              304);
    EXPECT_EQ(call("/api/shot", {{"name", "Снимок 1.jpg"}, {"full", "1"}},
                   {{"if-modified-since", header(full, "Last-Modified")}})
                  .status,
              304);
    // Both range ends are inclusive. The picture starts with three bytes and a space, offsets 0 to
    // 3, so 4-6 is exactly "not".
    Response part = call("/api/shot", {{"name", "Снимок 1.jpg"}, {"full", "1"}}, {{"range", "bytes=4-6"}});
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, "not");
    EXPECT_EQ(header(part, "Content-Range"), "bytes 4-6/" + std::to_string(picture.size()));
    // A suffix range counts from the end: the last two bytes.
    Response tail = call("/api/shot", {{"name", "Снимок 1.jpg"}, {"full", "1"}}, {{"range", "bytes=-2"}});
    EXPECT_EQ(tail.body, "is");
    // The picture is 45 bytes long, so a start of 999 lies past its end and no part can be given.
    EXPECT_EQ(call("/api/shot", {{"name", "Снимок 1.jpg"}, {"full", "1"}}, {{"range", "bytes=999-"}}).status,
              416);
    // The validator in If-Range doesn't match the file, so the range is ignored and the answer is
    // a plain 200 instead of 206.
    Response stale = call("/api/shot", {{"name", "Снимок 1.jpg"}, {"full", "1"}},
                          {{"range", "bytes=0-1"}, {"if-range", "\"other\""}});
    EXPECT_EQ(stale.status, 200);

    // "full" other than "1" asks for the thumbnail, which this fake picture cannot give.
    EXPECT_EQ(call("/api/shot", {{"name", "Снимок 1.jpg"}, {"full", "true"}}).status, 404);
    // A name that climbs out of the folder gets the ordinary not-found body.
    EXPECT_EQ(call("/api/shot", {{"name", "../settings.json"}, {"full", "1"}}).body, "404 page not found\n");

    // The backslash form of a parent path is refused as well, this time inside the JSON envelope
    // because it goes through an action.
    doc = boost::json::parse(call("/api/do", {{"a", "shot_delete"}, {"name", "..\\x.jpg"}}).body).as_object();
    EXPECT_EQ(doc.at("error").as_string(), "Снимок не найден");
    doc = boost::json::parse(call("/api/do", {{"a", "shot_delete"}, {"name", "Снимок 1.jpg"}}).body)
              .as_object();
    EXPECT_TRUE(doc.at("ok").as_bool());
    EXPECT_FALSE(std::filesystem::exists(screens() / "Снимок 1.jpg"));
}

// A refusal by the launcher is an ordinary envelope with null data, whereas a missing guard is
// answered with the bare status 403.
TEST_F(GameRoutes, PlayAnswersWithTheLaunchersRefusal) {
    auto doc = boost::json::parse(call("/api/do", {{"a", "play"}}).body).as_object();
    EXPECT_FALSE(doc.at("ok").as_bool());
    EXPECT_EQ(doc.at("error").as_string(), "Игра ещё не готова к запуску");
    EXPECT_TRUE(doc.at("data").is_null());
    EXPECT_EQ(call("/api/do", {{"a", "play"}}, {}).status, 403);
}

TEST(HttpDate, IsTheFormOfTheWeb) {
    // The day is padded to two digits, "06".
    EXPECT_EQ(httpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
}

}  // namespace
}  // namespace zarvek
