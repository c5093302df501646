/*
 * Checks how a sink that resumes a download treats the partial file on disk, with no network
 * involved. A test puts some bytes, or none, into a temporary folder, opens the sink on them and
 * then plays the HTTP client by hand: onHead with a made-up answer, write for the pieces of the
 * body, finish for the length and hash check. The head decides whether the held bytes stay, are
 * emptied or the attempt fails. Where both are checked, the sink's own count from have() must
 * agree with the size on disk.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "base/crypto.h"
#include "base/http.h"
#include "content/engine.h"
#include "content/partial_download.h"
#include "support/temp_dir.h"
#include "support/test_site.h"

namespace zarvek {
namespace {

using testing::patternBytes;
using testing::readAll;
using testing::TempDir;

// The 1000 bytes fix the numbers in the range headers below: the last byte is 999 and the total
// after the slash is 1000.
const std::string kContent = patternBytes(1000);

// An empty contentRange leaves the header out altogether, which is how the "missing Content-Range"
// case is built. The key is lower case because lookups use lower-case names.
HttpResponseHead answer(int status, std::string contentRange = "") {
    HttpResponseHead head;
    head.status = status;
    if (!contentRange.empty()) {
        head.headers["content-range"] = std::move(contentRange);
    }
    return head;
}

// A partial file that already holds `held` (written straight into the folder), opened by a sink.
struct Partial {
    // Members are built in this order, and it matters: path needs dir, and sink needs both.
    TempDir dir;
    std::filesystem::path path = dir / "partial";
    PartialFileSink sink;

    // The bytes are written after the sink is constructed but before open(), so open() is the call
    // that finds them. A failed open throws because the ASSERT macros can't be used in a
    // constructor.
    explicit Partial(std::string_view held, std::string hash = sha256Hex(kContent))
        : sink(dir.path(), path, static_cast<std::int64_t>(kContent.size()), std::move(hash)) {
        if (!held.empty()) {
            dir.write("partial", held);
        }
        auto opened = sink.open(CancelToken::none());
        if (!opened) {
            throw std::runtime_error(opened.error().text());
        }
    }
    std::int64_t fileSize() const { return static_cast<std::int64_t>(std::filesystem::file_size(path)); }
};

// The head of each answer against what the file holds: which answers go on, which start the file over,
// and which fail (and how).
TEST(PartialFileSink, TheAnswersHeadDecidesWhetherTheFileResumesStartsOverOrFails) {
    struct Case {
        std::string name;
        std::size_t held;
        HttpResponseHead head;
        std::string error;  // empty: the body may follow
        // True only for the 404 and 403 rows, where asking again is pointless. A 503 fails without
        // it, so the held 400 bytes stay useful for another attempt.
        bool fatal;
        // A refused or mismatched range drops the count to 0, so a later attempt doesn't ask for
        // the same range again.
        std::int64_t haveAfter;
    };
    const std::vector<Case> cases = {
        {"whole content for a new file", 0, answer(200), "", false, 0},
        {"range honoured", 400, answer(206, "bytes 400-999/1000"), "", false, 400},
        {"range ignored: the whole content again", 400, answer(200), "", false, 0},
        {"wrong Content-Range", 400, answer(206, "bytes 401-999/1000"), "сервер неверно ответил на докачку",
         false, 0},
        {"missing Content-Range", 400, answer(206), "сервер неверно ответил на докачку", false, 0},
        {"206 to a request without a range", 0, answer(206, "bytes 0-999/1000"),
         "сервер неверно ответил на докачку", false, 0},
        {"416", 400, answer(416, "bytes */1000"), "сервер отклонил докачку", false, 0},
        {"404 gives up", 400, answer(404), "файла нет на сервере (ответ 404)", true, 400},
        {"403 gives up", 0, answer(403), "файла нет на сервере (ответ 403)", true, 0},
        {"503 is retried and keeps the bytes", 400, answer(503), "сервер ответил кодом 503", false, 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Partial p(std::string_view(kContent).substr(0, c.held));
        // An empty file must give no offset at all rather than 0, since a 206 is an error when no
        // range was asked for.
        EXPECT_EQ(p.sink.resumeFrom(),
                  c.held > 0 ? std::optional<std::int64_t>(static_cast<std::int64_t>(c.held)) : std::nullopt);
        auto verdict = p.sink.onHead(c.head);
        if (c.error.empty()) {
            EXPECT_TRUE(verdict) << verdict.error().text();
        } else {
            ASSERT_FALSE(verdict);
            EXPECT_EQ(verdict.error().text(), c.error);
            EXPECT_EQ(verdict.error().hasKind(ErrorKind::Fatal), c.fatal);
        }
        EXPECT_EQ(p.sink.have(), c.haveAfter);
        EXPECT_EQ(p.fileSize(), c.haveAfter);
    }
}

TEST(PartialFileSink, AResumedBodyCompletesTheContentAndItsHash) {
    Partial p(std::string_view(kContent).substr(0, 400));
    ASSERT_TRUE(p.sink.onHead(answer(206, "bytes 400-999/1000")));
    ASSERT_TRUE(p.sink.write(std::string_view(kContent).substr(400, 100)));
    // The pieces cover bytes 400-499 and 500-999. finish() can succeed only if the hash also took
    // in the 400 bytes that were there before.
    ASSERT_TRUE(p.sink.write(std::string_view(kContent).substr(500)));
    EXPECT_EQ(p.sink.have(), 1000);
    ASSERT_TRUE(p.sink.finish());
    EXPECT_EQ(readAll(p.path), kContent);
}

TEST(PartialFileSink, AnIgnoredRangeStartsOverAndEndsWithTheWholeContent) {
    Partial p("garbage that will not survive");
    ASSERT_TRUE(p.sink.onHead(answer(200)));
    // The hash has to restart together with the file; had the old bytes stayed in it, finish()
    // would fail on correct content.
    ASSERT_TRUE(p.sink.write(kContent));
    ASSERT_TRUE(p.sink.finish());
    EXPECT_EQ(readAll(p.path), kContent);
}

TEST(PartialFileSink, MoreBytesThanTheContentHasEmptyTheFile) {
    Partial p(std::string_view(kContent).substr(0, 990));
    ASSERT_TRUE(p.sink.onHead(answer(206, "bytes 990-999/1000")));
    // 990 held bytes plus the 10 missing ones plus "x" make 1001, one more than the content has.
    auto over = p.sink.write(kContent.substr(990) + "x");
    ASSERT_FALSE(over);
    EXPECT_TRUE(over.error().is(errHashMismatch));
    EXPECT_EQ(p.sink.have(), 0);
    EXPECT_EQ(p.fileSize(), 0);
}

TEST(PartialFileSink, AWrongHashEmptiesTheFileAndACutBodyKeepsItsBytes) {
    {
        Partial p("", sha256Hex("other content"));
        ASSERT_TRUE(p.sink.onHead(answer(200)));
        ASSERT_TRUE(p.sink.write(kContent));
        auto finished = p.sink.finish();
        ASSERT_FALSE(finished);
        EXPECT_TRUE(finished.error().is(errHashMismatch));
        EXPECT_EQ(p.fileSize(), 0);
    }
    {
        Partial p("");
        ASSERT_TRUE(p.sink.onHead(answer(200)));
        ASSERT_TRUE(p.sink.write(std::string_view(kContent).substr(0, 600)));
        auto finished = p.sink.finish();
        ASSERT_FALSE(finished);
        EXPECT_EQ(finished.error().text(), "соединение оборвалось");
        // A short body isn't proof of wrong bytes, so the 600 received stay on disk to be resumed,
        // unlike the hash mismatch above.
        EXPECT_EQ(p.fileSize(), 600);
    }
}

TEST(PartialFileSink, OpeningHashesWhatTheFileHoldsAndStartsOverWhenItIsTooLong) {
    {
        Partial p(kContent);
        EXPECT_EQ(p.sink.have(), 1000);
        EXPECT_TRUE(p.sink.finish());  // complete already: nothing to fetch
    }
    {
        // 1004 bytes can't be a prefix of 1000, so open() empties the file without waiting for a
        // hash.
        Partial p(kContent + "tail");
        EXPECT_EQ(p.sink.have(), 0);
        EXPECT_EQ(p.fileSize(), 0);
    }
    {
        // A prefix that does not match the content is only found out at the end.
        std::string wrongPrefix = kContent;
        // Flipping one bit keeps the length plausible: 500 held and 500 received give exactly
        // 1000, so only the hash can tell.
        wrongPrefix[3] ^= 1;
        Partial p(std::string_view(wrongPrefix).substr(0, 500));
        ASSERT_TRUE(p.sink.onHead(answer(206, "bytes 500-999/1000")));
        ASSERT_TRUE(p.sink.write(std::string_view(kContent).substr(500)));
        auto finished = p.sink.finish();
        ASSERT_FALSE(finished);
        EXPECT_TRUE(finished.error().is(errHashMismatch));
    }
}

}  // namespace
}  // namespace zarvek
