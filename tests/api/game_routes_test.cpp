/*
 * Sends hand-built requests straight to the API handler, with no socket between them, and checks
 * the answers together with the files they read, write or delete. The base fixture points the
 * launcher at a user files folder inside the test world; a derived fixture puts that folder and
 * the data folder under Cyrillic names. Tests place a picture in the screenshots folder first and
 * then ask for it by route, and validators such as the ETag are taken from one answer and sent
 * back in the next request. The date formatter is checked alone and then used to build conditional
 * requests, so when both fail, look at the formatter first.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "api/handler.h"
#include "api/static_file.h"
#include "base/file.h"
#include "base/file_io.h"
#include "base/path_text.h"
#include "game/thumbnail.h"
#include "launcher/launcher_fixture.h"

namespace zarvek {
namespace {

using testing::LauncherWorld;
using testing::readAll;

class GameRoutes : public ::testing::Test {
  protected:
    // The lambda edits the options before the launcher is built from them, so the launcher starts
    // out with the test's user folder and not the machine's real one.
    void SetUp() override {
        launcher = w.make([this](Options& o) { o.UserFilesDir = w.dirs / "user"; });
        handler = std::make_unique<ApiHandler>(*launcher);
    }
    // Passing headers replaces the whole default map and is not merged with it. An empty map
    // therefore drops the action guard, which is how the 403 checks below work, and a call that
    // passes only a range header goes out without the guard too. Header names are written in lower
    // case here, as the handler looks them up in the request.
    Response call(const std::string& path, std::map<std::string, std::string> query = {},
                  std::map<std::string, std::string> headers = {{"x-zarvek", std::string(kActionGuard)}}) {
        Request r;
        r.method = "GET";
        r.path = path;
        r.query = std::move(query);
        r.headers = std::move(headers);
        return (*handler)(r);
    }
    // Compares names letter by letter, case included, and returns the first match. A missing
    // header and an empty one both give "", so a test that relies on a header being there has to
    // check for emptiness first.
    static std::string header(const Response& r, std::string_view name) {
        for (const auto& [n, v] : r.headers) {
            if (n == name) {
                return v;
            }
        }
        return "";
    }
    // Must stay in step with the user folder set in SetUp. Nothing creates this folder in advance.
    std::filesystem::path screens() const { return w.dirs / "user/SAMP/screens"; }

    // The order of these three matters: members are destroyed from last to first, so the handler
    // goes before the launcher it was built on, and the launcher before the world that holds its
    // folders.
    LauncherWorld w;
    std::unique_ptr<Launcher> launcher;
    std::unique_ptr<ApiHandler> handler;
};

// Even on failure the details are an object with every value empty, not null, so a reader can use
// its fields without testing for null. Compare the refused play action below, whose data is null.
TEST_F(GameRoutes, AnUnknownServerAnswersWithTheErrorAndAnEmptyDetails) {
    auto doc = boost::json::parse(call("/api/server", {{"key", "nowhere:7777"}}).body).as_object();
    EXPECT_FALSE(doc.at("ok").as_bool());
    EXPECT_EQ(doc.at("error").as_string(), "Сервер не найден");
    const auto& data = doc.at("data").as_object();
    EXPECT_EQ(data.at("name").as_string(), "");
    EXPECT_TRUE(data.at("rules").as_array().empty());
    EXPECT_FALSE(data.at("players_hidden").as_bool());
}

TEST_F(GameRoutes, TheSettingsFileIsReadAndChangedThroughItsRouteAndAction) {
    // With no settings file yet the route still succeeds: it reports that the file does not exist
    // and gives default values, such as 50 for the frame limit.
    auto doc = boost::json::parse(call("/api/gamecfg").body).as_object();
    EXPECT_TRUE(doc.at("ok").as_bool());
    EXPECT_FALSE(doc.at("data").at("exists").as_bool());
    EXPECT_EQ(doc.at("data").at("fpslimit").as_int64(), 50);

    // The value travels as text in the query and comes back as a number in the view.
    doc = boost::json::parse(call("/api/do", {{"a", "gamecfg"}, {"k", "pagesize"}, {"v", "15"}}).body)
              .as_object();
    EXPECT_TRUE(doc.at("ok").as_bool());
    EXPECT_EQ(doc.at("data").at("pagesize").as_int64(), 15);
    // The whole file is compared: only the changed key is written, with a Windows line ending, and
    // defaults such as the frame limit stay out of it.
    EXPECT_EQ(readAll(w.dirs / "user/SAMP/sa-mp.cfg"), "pagesize=15\r\n");

    // A refused change still carries the current view beside the error, so the page size of 15
    // from the step before must still be there.
    doc =
        boost::json::parse(call("/api/do", {{"a", "gamecfg"}, {"k", "volume"}, {"v", "1"}}).body).as_object();
    EXPECT_FALSE(doc.at("ok").as_bool());
    EXPECT_EQ(doc.at("error").as_string(), "Не удалось сохранить настройку игры");
    EXPECT_EQ(doc.at("data").at("pagesize").as_int64(), 15);  // the view as it is
    // The empty header map leaves the guard out. The key is missing as well, yet the answer is
    // 403, so the guard counts before the arguments do.
    EXPECT_EQ(call("/api/do", {{"a", "gamecfg"}}, {}).status, 403);
}

TEST_F(GameRoutes, ScreenshotsAreListedServedAndDeleted) {
    std::filesystem::create_directories(screens());
    // The first three bytes are the start of a JPEG, and the space after them also ends the last
    // hex escape. The range checks below count on this text: offset 3 is the space, offsets 4 to 6
    // are "not", and the last two of its 45 bytes are "is".
    std::string picture = "\xFF\xD8\xFF not really a picture, but served as it is";
    writeFileAtomic(screens() / pathFromUtf8("Снимок 1.jpg"), picture).value();

    auto doc = boost::json::parse(call("/api/shots").body).as_object();
    ASSERT_TRUE(doc.at("ok").as_bool());
    EXPECT_EQ(doc.at("data").at("total").as_int64(), 1);
    EXPECT_EQ(doc.at("data").at("shots").at(0).at("name").as_string(), "Снимок 1.jpg");

    Response full = call("/api/shot", {{"name", "Снимок 1.jpg"}, {"full", "1"}});
    EXPECT_EQ(full.status, 200);
    // A whole picture is answered as a path to send, while a part comes in the body. This must be
    // an ASSERT because the next line dereferences the path.
    ASSERT_TRUE(full.file);
    EXPECT_EQ(*full.file, screens() / pathFromUtf8("Снимок 1.jpg"));
    EXPECT_EQ(header(full, "Cache-Control"), "private, max-age=600");
    EXPECT_EQ(header(full, "X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(header(full, "Content-Type"), "image/jpeg");

    // Conditional and range requests.
    std::string etag = header(full, "ETag");
    // An empty tag would only mean that the header is missing, and the conditional request after
    // it would then prove nothing.
    ASSERT_FALSE(etag.empty());
    EXPECT_EQ(call("/api/shot", {{"name", "Снимок 1.jpg"}, {"full", "1"}}, {{"if-none-match", etag}}).status,
              304);
    // Sending back the very date the server gave counts as not modified; the comparison has to
    // accept equal dates.
    EXPECT_EQ(call("/api/shot", {{"name", "Снимок 1.jpg"}, {"full", "1"}},
                   {{"if-modified-since", header(full, "Last-Modified")}})
                  .status,
              304);
    // Both ends of a byte range are included, so 4-6 is three bytes. The part after the slash in
    // Content-Range is the size of the whole picture, not of the part.
    Response part = call("/api/shot", {{"name", "Снимок 1.jpg"}, {"full", "1"}}, {{"range", "bytes=4-6"}});
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, "not");
    EXPECT_EQ(header(part, "Content-Range"), "bytes 4-6/" + std::to_string(picture.size()));
    // A range without a start counts from the end: the last two bytes, 43 and 44 of 45.
    Response tail = call("/api/shot", {{"name", "Снимок 1.jpg"}, {"full", "1"}}, {{"range", "bytes=-2"}});
    EXPECT_EQ(tail.body, "is");
    // The start, 999, lies past the end of the 45 bytes, so there is nothing to send and the
    // answer is 416 rather than an empty part.
    EXPECT_EQ(call("/api/shot", {{"name", "Снимок 1.jpg"}, {"full", "1"}}, {{"range", "bytes=999-"}}).status,
              416);
    // The range holds only if the picture is still the one named by If-Range. The tag does not
    // match, so the range is ignored and the whole picture is sent with 200.
    Response stale = call("/api/shot", {{"name", "Снимок 1.jpg"}, {"full", "1"}},
                          {{"range", "bytes=0-1"}, {"if-range", "\"other\""}});
    EXPECT_EQ(stale.status, 200);

    // "full" other than "1" asks for the thumbnail, which this fake picture cannot give.
    EXPECT_EQ(call("/api/shot", {{"name", "Снимок 1.jpg"}, {"full", "true"}}).status, 404);
    // A name that climbs out of the screenshots folder gets the plain not-found answer, with no
    // hint about the other path.
    EXPECT_EQ(call("/api/shot", {{"name", "../settings.json"}, {"full", "1"}}).body, "404 page not found\n");

    // Deleting takes the same care with the Windows separator, but as an action it reports through
    // the JSON envelope instead of a 404.
    doc = boost::json::parse(call("/api/do", {{"a", "shot_delete"}, {"name", "..\\x.jpg"}}).body).as_object();
    EXPECT_EQ(doc.at("error").as_string(), "Снимок не найден");
    doc = boost::json::parse(call("/api/do", {{"a", "shot_delete"}, {"name", "Снимок 1.jpg"}}).body)
              .as_object();
    EXPECT_TRUE(doc.at("ok").as_bool());
    EXPECT_FALSE(std::filesystem::exists(screens() / pathFromUtf8("Снимок 1.jpg")));
}

// A 16 x 8 grey JPEG, small enough to keep here.
const std::string kTinyJpeg(
    "\xFF\xD8\xFF\xE0\x00\x10\x4A\x46\x49\x46\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xFF\xDB\x00\x43"
    "\x00\x08\x06\x06\x07\x06\x05\x08\x07\x07\x07\x09\x09\x08\x0A\x0C\x14\x0D\x0C\x0B\x0B\x0C\x19\x12"
    "\x13\x0F\x14\x1D\x1A\x1F\x1E\x1D\x1A\x1C\x1C\x20\x24\x2E\x27\x20\x22\x2C\x23\x1C\x1C\x28\x37\x29"
    "\x2C\x30\x31\x34\x34\x34\x1F\x27\x39\x3D\x38\x32\x3C\x2E\x33\x34\x32\xFF\xC0\x00\x0B\x08\x00\x08"
    "\x00\x10\x01\x01\x11\x00\xFF\xC4\x00\x15\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x05\x06\xFF\xC4\x00\x19\x10\x00\x01\x05\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x04\x06\x23\x31\xA1\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00\x01\x03\x1A\xA2\xC2\x99"
    "\x03\x1A\xA2\xC3\xFF\xD9",
    174);

// A Windows user's documents sit under a folder of the user's name, often Cyrillic, and so does the
// launcher's data folder; every name goes from the page to the file and back to the page as UTF-8.
class CyrillicGameRoutes : public GameRoutes {
  protected:
    // Replaces the base SetUp and does not call it, so the launcher is built once, with both
    // folders already in place.
    void SetUp() override {
        launcher = w.make([this](Options& o) {
            o.UserFilesDir = user();
            o.DataDir = data();
        });
        handler = std::make_unique<ApiHandler>(*launcher);
    }
    // The names go through pathFromUtf8 because on Windows a path built from a narrow string is
    // read in the system's code page, which would garble Cyrillic text.
    std::filesystem::path user() const {
        return w.dirs.path() / pathFromUtf8("Иван Петров/Документы/GTA San Andreas User Files");
    }
    std::filesystem::path data() const {
        return w.dirs.path() / pathFromUtf8("Иван Петров/Данные программ/ZarvekLauncher");
    }
    // Use this and not the inherited screens(), which still names the base fixture's folder, one
    // that this launcher does not look at.
    std::filesystem::path cyrillicScreens() const { return user() / "SAMP" / "screens"; }
};

TEST_F(CyrillicGameRoutes, PicturesAreListedServedInPartsAndGetThumbnails) {
    // Mixes Cyrillic letters, spaces and a numero sign, which lies outside the Cyrillic block, so
    // a conversion that handles only Cyrillic would be noticed.
    const std::string name = "Снимок экрана №1.jpg";
    const std::filesystem::path picture = cyrillicScreens() / pathFromUtf8(name);
    // No folder is created beforehand; the test counts on the write to make the missing parents.
    writeFileAtomic(picture, kTinyJpeg).value();

    auto doc = boost::json::parse(call("/api/shots").body).as_object();
    ASSERT_TRUE(doc.at("ok").as_bool()) << doc;
    EXPECT_EQ(doc.at("data").at("dir").as_string(), pathToUtf8(cyrillicScreens()));
    ASSERT_EQ(doc.at("data").at("total").as_int64(), 1);
    EXPECT_EQ(doc.at("data").at("shots").at(0).at("name").as_string(), name);
    // The cast keeps both sides signed, as the JSON number is. The size is 174 bytes, given
    // explicitly to the constant because its data contains zero bytes that would otherwise end it
    // early.
    EXPECT_EQ(doc.at("data").at("shots").at(0).at("size").as_int64(), std::int64_t(kTinyJpeg.size()));

    Response full = call("/api/shot", {{"name", name}, {"full", "1"}});
    EXPECT_EQ(full.status, 200);
    ASSERT_TRUE(full.file);
    EXPECT_EQ(*full.file, picture);
    EXPECT_EQ(header(full, "Content-Type"), "image/jpeg");
    EXPECT_EQ(
        call("/api/shot", {{"name", name}, {"full", "1"}}, {{"if-none-match", header(full, "ETag")}}).status,
        304);
    Response part = call("/api/shot", {{"name", name}, {"full", "1"}}, {{"range", "bytes=0-3"}});
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, kTinyJpeg.substr(0, 4));

    // Without "full" the answer is the thumbnail, a separate file in the data folder. Its header
    // is read back from disk: a 16 x 8 picture stays 16 x 8 and is not enlarged.
    Response thumb = call("/api/shot", {{"name", name}});
    EXPECT_EQ(thumb.status, 200);
    ASSERT_TRUE(thumb.file);
    EXPECT_EQ(thumb.file->parent_path(), data() / "thumbs");
    EXPECT_EQ(header(thumb, "Content-Type"), "image/jpeg");
    ImageSize size = imageHeaderOf(readFile(*thumb.file).value()).value();
    EXPECT_EQ(size.width, 16);
    EXPECT_EQ(size.height, 8);

    doc = boost::json::parse(call("/api/do", {{"a", "shot_delete"}, {"name", name}}).body).as_object();
    EXPECT_TRUE(doc.at("ok").as_bool()) << doc;
    // Links are not followed, so a link left behind under this name would count as still being
    // there.
    EXPECT_FALSE(fileInfo(picture, Links::DoNotFollow));
}

// Over the loopback port any web page can point an <img> at a screenshot; whether it loads must not tell
// that page which pictures exist. The page's own requests, from a browser over the port or from a window
// shell's web view (which sends none of these headers), still get their pictures.
TEST_F(GameRoutes, AScreenshotIsServedOnlyToThePageOfTheApisOwnOrigin) {
    // A decodable picture, unlike the fake one above, so that the thumbnail check at the end fails
    // if a refused request does get as far as making one.
    writeFileAtomic(screens() / "shot.jpg", kTinyJpeg).value();
    using Headers = std::map<std::string, std::string>;
    // Has no trailing slash, so that the cases can append a path or a longer host name to it.
    const std::string own = "http://127.0.0.1:39201";
    const Headers loopback = {{"host", "127.0.0.1:39201"}};
    // Insert keeps a key that is already in the base, so an extra header can add to the base but
    // not replace one of its values.
    auto with = [](Headers base, const Headers& more) {
        base.insert(more.begin(), more.end());
        return base;
    };
    struct Case {
        const char* what;
        Headers headers;
        bool served;
    };
    // The browser's own statement outranks the referrer, and a foreign origin outranks our
    // referrer too. The origin must match whole and agree with the Host header: port 3920 is only
    // the beginning of 39201, and a longer host name only begins like ours. With a loopback Host
    // and no sign of the page the request is refused, while no headers at all, or the web view's
    // own host, is served unless another site is named.
    const Case cases[] = {
        {"another site, as the browser says", with(loopback, {{"sec-fetch-site", "cross-site"}}), false},
        {"another port of the same host", with(loopback, {{"sec-fetch-site", "same-site"}}), false},
        {"the browser's word wins over a referrer",
         with(loopback, {{"sec-fetch-site", "cross-site"}, {"referer", own + "/"}}), false},
        {"no sign of the page at all", loopback, false},
        {"another site's referrer", with(loopback, {{"referer", "http://evil.example/page"}}), false},
        {"a referrer that only begins like ours", with(loopback, {{"referer", own + ".evil.example/"}}),
         false},
        {"a referrer of another port", with(loopback, {{"referer", "http://127.0.0.1:3920/"}}), false},
        {"an opaque origin", with(loopback, {{"origin", "null"}}), false},
        {"another origin beside our referrer",
         with(loopback, {{"origin", "http://evil.example"}, {"referer", own + "/"}}), false},
        {"the other loopback name", {{"host", "localhost:39201"}, {"referer", own + "/"}}, false},
        {"the page, as the browser says", with(loopback, {{"sec-fetch-site", "same-origin"}}), true},
        {"the user's own address bar", with(loopback, {{"sec-fetch-site", "none"}}), true},
        {"the page's referrer", with(loopback, {{"referer", own + "/?page=shots#top"}}), true},
        {"the page's bare origin as referrer", with(loopback, {{"referer", own}}), true},
        {"the page's origin", with(loopback, {{"origin", own}}), true},
        {"the page under the other loopback name",
         {{"host", "localhost:39201"}, {"referer", "http://localhost:39201/"}},
         true},
        {"the window shell's web view", {}, true},
        {"a web view that names its own host", {{"host", "app.zarvek.example"}}, true},
        {"a web view that says another site asks", {{"sec-fetch-site", "cross-site"}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case asks for a picture that exists and for one that does not, under the same
        // headers; the pair shows whether the answer gives the difference away.
        Response existing = call("/api/shot", {{"name", "shot.jpg"}, {"full", "1"}}, c.headers);
        Response missing = call("/api/shot", {{"name", "missing.jpg"}, {"full", "1"}}, c.headers);
        if (c.served) {
            EXPECT_EQ(existing.status, 200);
            EXPECT_TRUE(existing.file);
            EXPECT_EQ(missing.status, 404);
            continue;
        }
        // The same answer whether the picture exists or not.
        EXPECT_EQ(existing.status, 403);
        EXPECT_FALSE(existing.file);
        EXPECT_EQ(existing.status, missing.status);
        EXPECT_EQ(existing.body, missing.body);
        // All the headers are compared, since a length, tag or date present in only one answer
        // would reveal the picture as surely as the status.
        EXPECT_EQ(existing.headers, missing.headers);
    }
    // A refused thumbnail request decodes nothing.
    EXPECT_EQ(
        call("/api/shot", {{"name", "shot.jpg"}}, with(loopback, {{"sec-fetch-site", "cross-site"}})).status,
        403);
    // Either no thumbnail folder or an empty one will do. Existence is tested first because
    // is_empty throws on a path that is not there.
    EXPECT_FALSE(std::filesystem::exists(w.dataDir() / "thumbs") &&
                 !std::filesystem::is_empty(w.dataDir() / "thumbs"));
}

// This refusal comes from the launcher and arrives in the envelope with null data; without the
// guard the same call ends in 403 before that.
TEST_F(GameRoutes, PlayAnswersWithTheLaunchersRefusal) {
    auto doc = boost::json::parse(call("/api/do", {{"a", "play"}}).body).as_object();
    EXPECT_FALSE(doc.at("ok").as_bool());
    EXPECT_EQ(doc.at("error").as_string(), "Игра ещё не готова к запуску");
    EXPECT_TRUE(doc.at("data").is_null());
    EXPECT_EQ(call("/api/do", {{"a", "play"}}, {}).status, 403);
}

TEST(HttpDate, IsTheFormOfTheWeb) {
    // The cases sit on calendar edges: the epoch itself, the leap day of 2000 (a century year
    // divisible by 400), the last second of a leap day, and 2147483648, the first second that no
    // longer fits a signed 32-bit number.
    const std::pair<std::int64_t, const char*> cases[] = {
        {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},  {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
        {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},  {1709251199, "Thu, 29 Feb 2024 23:59:59 GMT"},
        {2147483648, "Tue, 19 Jan 2038 03:14:08 GMT"}, {4102444799, "Thu, 31 Dec 2099 23:59:59 GMT"},
    };
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(httpDate(seconds), text) << seconds;
    }
}

TEST_F(GameRoutes, ModifiedSinceIsJudgedByTheDatesTheServerWrites) {
    const std::filesystem::path picture = screens() / "shot.png";
    writeFileAtomic(picture, "\x89PNG not really").value();
    // Half a second past the last second of a leap day: the validator's whole seconds are rounded down.
    const std::int64_t seconds = 1709251199;
    using namespace std::chrono;
    // The file clock may count from another epoch, so the time is built on the system clock and
    // converted. It is set after the write, which would otherwise replace it with the present
    // time.
    std::filesystem::last_write_time(
        picture, std::filesystem::file_time_type::clock::from_sys(sys_seconds(std::chrono::seconds(seconds)) +
                                                                  milliseconds(500)));
    // The file's time is 1709251199.5 and is rounded down to 1709251199. Without the rounding the
    // file would look newer than the date the server itself wrote, and the first case would give
    // 200. The last case, 366 days back, is 28 February 2023.
    const std::pair<std::int64_t, int> cases[] = {
        {seconds, 304},          // the date the server wrote
        {seconds - 1, 200},      // a second earlier
        {seconds + 86400, 304},  // the next day, the 1st of March
        {seconds - 86400 * 366, 200},
    };
    for (const auto& [since, status] : cases) {
        Response r = call("/api/shot", {{"name", "shot.png"}, {"full", "1"}},
                          {{"if-modified-since", httpDate(since)}});
        EXPECT_EQ(r.status, status) << httpDate(since);
        // Checked for both outcomes: a 304 carries the same date as a 200.
        EXPECT_EQ(header(r, "Last-Modified"), httpDate(seconds));
    }
}

}  // namespace
}  // namespace zarvek
