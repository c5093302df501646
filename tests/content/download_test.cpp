/*
 * Runs the content engine's Download against a local test server and checks the game folder, the
 * recorded requests, the progress and the log. A test builds a manifest from the expected
 * contents, puts those or deliberately different ones on the site, and may plant a partial file,
 * an old game file or a rule that spoils answers. Tuning fields of the engine are set before
 * Download starts. The number of requests then tells a retry from a single attempt, and their
 * range tells a resume from a restart.
 */
#include <gtest/gtest.h>

#include <thread>

#include "base/http.h"
#include "content/engine.h"
#include "download_fixture.h"
#include "engine_fixture.h"
#include "net/loopback_server.h"

namespace zarvek {
namespace {

using testing::GameFolder;
using testing::manifestOf;
using testing::mfile;

using Site = testing::DownloadSite;
using testing::Rule;

// The pattern repeats after 26 bytes because 7 and 26 share no factor: with seed 'a' it goes a, h,
// o, v, c. Two different seeds differ at every position, so equal lengths never give equal
// contents, while a shorter string with the same seed is a prefix of a longer one.
std::string bytes(std::size_t n, char seed = 'a') {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        s[i] = static_cast<char>(seed + static_cast<char>(i * 7 % 26));
    }
    return s;
}

TEST(Download, FetchesEachContentOnceForAllItsPaths) {
    Site s;
    const std::string shared = bytes(100000);
    std::vector<testing::FileSpec> files = {{"a/one.txd", shared}, {"b/two.txd", shared}, {"c.txt", "small"}};
    Manifest m = manifestOf(files);
    for (const auto& f : files) {
        s.put(f.path, f.content);
    }
    auto e = s.engine(m);
    e->Threads = 3;
    ASSERT_TRUE(e->Download(CancelToken::none(), m.Files));
    EXPECT_EQ(s.game.read("a/one.txd"), shared);
    EXPECT_EQ(s.game.read("b/two.txd"), shared);
    EXPECT_EQ(s.game.read("c.txt"), "small");
    auto seen = s.requests();
    // Three paths but two distinct contents: the shared one is downloaded once and placed at both
    // of its paths.
    ASSERT_EQ(seen.size(), 2u);
    for (const auto& r : seen) {
        EXPECT_FALSE(r.range);
        EXPECT_EQ(r.userAgent, "ZarvekLauncher");
        EXPECT_EQ(r.acceptEncoding, "identity");
    }
    Progress p = e->Progress();
    EXPECT_EQ(p.FilesTotal, 3);
    EXPECT_EQ(p.FilesDone, 3);
    // Progress counts by path, not by traffic: 100000 + 100000 + 5 = 200005 bytes, though only
    // 100005 cross the network.
    EXPECT_EQ(p.BytesTotal, 2 * 100000 + 5);
    EXPECT_EQ(p.BytesDone, p.BytesTotal);
    EXPECT_EQ(LoadIndex(s.game.dir).Files.size(), 3u);
}

TEST(Download, TasksRunSmallestFirst) {
    Site s;
    // mid and mid2 tie at 500 bytes but have different seeds; with equal bytes they would share
    // one request. The tie goes to mid, which is both listed first and first by name.
    std::vector<testing::FileSpec> files = {
        {"big", bytes(5000)}, {"mid", bytes(500)}, {"tiny", "1"}, {"mid2", bytes(500, 'b')}};
    Manifest m = manifestOf(files);
    for (const auto& f : files) {
        s.put(f.path, f.content);
    }
    auto e = s.engine(m);
    ASSERT_TRUE(e->Download(CancelToken::none(), m.Files));
    std::vector<std::string> order;
    for (const auto& r : s.requests()) {
        order.push_back(r.path);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"tiny", "mid", "mid2", "big"}));
}

TEST(Download, ResumesAPartialFileWithARange) {
    Site s;
    const std::string content = bytes(1000);
    Manifest m = manifestOf({{"f.img", content}});
    s.put("f.img", content);
    // The partial file is found by content, not by path. These 400 bytes are a true prefix, so
    // PartBytes reports them before the download and the only request starts at offset 400.
    s.game.write(s.partial(content), content.substr(0, 400));
    auto e = s.engine(m);
    EXPECT_EQ(e->PartBytes(m.Files), 400);
    ASSERT_TRUE(e->Download(CancelToken::none(), m.Files));
    EXPECT_EQ(s.game.read("f.img"), content);
    auto seen = s.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].range, std::optional<std::int64_t>(400));
    EXPECT_FALSE(s.game.exists(s.partial(content)));
}

TEST(Download, AResumeAnsweredFromElsewhereStartsOverWithoutARange) {
    Site s;
    const std::string content = bytes(1000);
    Manifest m = manifestOf({{"f.img", content}});
    s.put("f.img", content);
    s.rule("f.img", Rule::wrongContentRange().only(1));
    s.game.write(s.partial(content), content.substr(0, 400));
    ASSERT_TRUE(s.engine(m)->Download(CancelToken::none(), m.Files));
    EXPECT_EQ(s.game.read("f.img"), content);
    auto seen = s.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].range, std::optional<std::int64_t>(400));
    // Bytes from another offset cannot be joined to the 400 held, so the second request asks for
    // the whole content.
    EXPECT_FALSE(seen[1].range);
    auto lines = s.game.logLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("повтор загрузки f.img: сервер неверно ответил на докачку"), std::string::npos)
        << lines[0];
}

TEST(Download, AServerThatIgnoresTheRangeRestartsTheContent) {
    Site s;
    const std::string content = bytes(70000);
    Manifest m = manifestOf({{"f.img", content}});
    s.put("f.img", content);
    s.rule("f.img", Rule::ignoreRange());
    // The server sends all 70000 bytes although 30000 are held. The engine takes that body from
    // the beginning within the same request, so there is one request and BytesDone ends at 70000,
    // not 100000.
    s.game.write(s.partial(content), content.substr(0, 30000));
    auto e = s.engine(m);
    ASSERT_TRUE(e->Download(CancelToken::none(), m.Files));
    EXPECT_EQ(s.game.read("f.img"), content);
    EXPECT_EQ(s.requests().size(), 1u);
    EXPECT_EQ(e->Progress().BytesDone, 70000);
}

TEST(Download, APartialFileLargerThanTheContentIsEmptiedFirst) {
    Site s;
    const std::string content = bytes(100);
    Manifest m = manifestOf({{"f", content}});
    s.put("f", content);
    s.game.write(s.partial(content), bytes(150, 'z'));
    ASSERT_TRUE(s.engine(m)->Download(CancelToken::none(), m.Files));
    EXPECT_EQ(s.game.read("f"), content);
    ASSERT_EQ(s.requests().size(), 1u);
    EXPECT_FALSE(s.requests()[0].range);
}

TEST(Download, ACompleteButWrongPartialIsDownloadedAgain) {
    Site s;
    const std::string content = bytes(100);
    Manifest m = manifestOf({{"f", content}});
    s.put("f", content);
    // The length is right, so there is nothing left to ask for and only the hash shows that the
    // bytes are wrong. The file has to be dropped and fetched whole, not placed.
    s.game.write(s.partial(content), bytes(100, 'q'));
    ASSERT_TRUE(s.engine(m)->Download(CancelToken::none(), m.Files));
    EXPECT_EQ(s.game.read("f"), content);
    ASSERT_EQ(s.requests().size(), 1u);
    EXPECT_FALSE(s.requests()[0].range);
}

// A server whose content does not match: the old game file stays until a verified one replaces it.
TEST(Download, AContentThatMismatchesTwiceFailsAndLeavesTheOldFile) {
    struct Case {
        const char* name;
        std::string served;
        Rule how;
    };
    const std::string content = bytes(50000);
    std::vector<Case> cases = {
        {"more bytes than the size", content, Rule::extraBytes(4)},
        {"other bytes of the same size", bytes(50000, 'k'), Rule{}},
    };
    for (const auto& c : cases) {
        Site s;
        Manifest m = manifestOf({{"data/f.img", content}});
        s.game.write("data/f.img", "the old build's file");
        s.put("data/f.img", c.served);
        // In the first case the right bytes are stored and the rule adds four more; in the second
        // the rule changes nothing and the stored bytes themselves are wrong.
        s.rule("data/f.img", c.how);
        auto r = s.engine(m)->Download(CancelToken::none(), m.Files);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().text(),
                  "файл data/f.img на сервере не совпадает с манифестом — сообщите администрации проекта")
            << c.name;
        // The first mismatch is retried once from an empty file; the second ends the job, well
        // before the six attempts a server error gets.
        EXPECT_EQ(s.requests().size(), 2u) << c.name;
        EXPECT_EQ(s.game.read("data/f.img"), "the old build's file") << c.name;
        // The rejected bytes must not remain, or the next run would resume from them.
        EXPECT_EQ(s.game.read(s.partial(content)), "") << c.name;
        EXPECT_EQ(s.retries(), 1) << c.name;
        EXPECT_FALSE(LoadIndex(s.game.dir).Files.contains("data/f.img")) << c.name;
    }
}

TEST(Download, OneMismatchIsRetriedFromAnEmptyFile) {
    Site s;
    const std::string content = bytes(5000);
    Manifest m = manifestOf({{"f", content}});
    s.put("f", content);
    s.rule("f", Rule::extraBytes(1).only(1));
    s.game.write("f", "old");
    ASSERT_TRUE(s.engine(m)->Download(CancelToken::none(), m.Files));
    EXPECT_EQ(s.game.read("f"), content);
    ASSERT_EQ(s.requests().size(), 2u);
    // Which of the received bytes were wrong is unknown, so none of them serve as a resume point.
    EXPECT_FALSE(s.requests()[1].range);
}

TEST(Download, MissingOrForbiddenFilesEndTheJobAfterOneAttempt) {
    for (int status : {401, 403, 404, 410}) {
        Site s;
        const std::string content = bytes(10);
        Manifest m = manifestOf({{"x/gone.dat", content}});
        s.put("x/gone.dat", content);
        s.rule("x/gone.dat", Rule::answer(status));
        auto r = s.engine(m)->Download(CancelToken::none(), m.Files);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), fmt::format("x/gone.dat: файла нет на сервере (ответ {})", status));
        EXPECT_EQ(s.requests().size(), 1u);
        EXPECT_EQ(s.retries(), 0);
    }
}

TEST(Download, AServerErrorIsRetriedWithGrowingWaitsThenFails) {
    Site s;
    const std::string content = bytes(10);
    Manifest m = manifestOf({{"f", content}});
    s.put("f", content);
    s.rule("f", Rule::answer(500));
    auto e = s.engine(m);
    e->Backoff = std::chrono::milliseconds(2);
    e->MaxBackoff = std::chrono::milliseconds(30);
    auto start = std::chrono::steady_clock::now();
    auto r = e->Download(CancelToken::none(), m.Files);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "не удалось скачать f: сервер ответил кодом 500");
    EXPECT_EQ(s.requests().size(), 6u);
    EXPECT_EQ(s.retries(), 5);
    // The first 20 characters of a log line come before the message, so they are skipped.
    EXPECT_EQ(s.game.logLines()[0].substr(20), "повтор загрузки f: сервер ответил кодом 500");
    // Waits of 4, 8, 16, 30 and 30 ms (2 ms times 2, 4, 8, 16, 32, at most 30).
    EXPECT_GE(took, std::chrono::milliseconds(88));
}

// The player reads the failure in Russian only; the log keeps libcurl's own account of it.
TEST(Download, AnUnreachableServerFailsInRussianAndLogsTheLibrarysText) {
    Site s;
    const std::string content = bytes(10);
    Manifest m = manifestOf({{"f", content}});
    std::uint16_t closedPort = 0;
    {
        // The server runs just long enough to get a port and is gone at the end of this block, so
        // connecting to that port fails.
        LoopbackServer closed([](const LoopbackRequest&, LoopbackResponse&) {});
        ASSERT_TRUE(closed.start());
        closedPort = closed.port();
    }
    auto e = s.engine(m);
    e->FilesURL = fmt::format("http://127.0.0.1:{}/files/", closedPort);
    e->Backoff = std::chrono::milliseconds(1);
    e->MaxBackoff = std::chrono::milliseconds(2);
    auto r = e->Download(CancelToken::none(), m.Files);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "не удалось скачать f: нет соединения с сервером");
    std::string line = s.game.logLines()[0].substr(20);
    EXPECT_TRUE(line.starts_with("повтор загрузки f: нет соединения с сервером (")) << line;
    // The engine's own Russian wording holds no port, so finding the number shows that the
    // library's text reached the log.
    EXPECT_NE(line.find(std::to_string(closedPort)), std::string::npos) << line;
}

TEST(Download, ACutConnectionResumesAndProgressKeepsItGoing) {
    Site s;
    const std::string content = bytes(100000);
    Manifest m = manifestOf({{"f", content}});
    s.put("f", content);
    // Every answer breaks off after 9,000 bytes: far more than six attempts, each one making progress.
    s.rule("f", Rule::cut(9000));
    auto e = s.engine(m);
    // Requests 0 to 7 start at 0, 9000 and so on up to 63000. Eight is more than the six attempts
    // allowed without progress, so getting there shows that received bytes reset the count. The
    // fixer polls and may lag behind, hence the lower bound on the number of requests below.
    std::jthread fixer([&] {
        while (s.requests().size() < 8) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        s.normal("f");
    });
    ASSERT_TRUE(e->Download(CancelToken::none(), m.Files));
    EXPECT_EQ(s.game.read("f"), content);
    auto seen = s.requests();
    ASSERT_GE(seen.size(), 9u);
    EXPECT_EQ(seen[1].range, std::optional<std::int64_t>(9000));
    EXPECT_EQ(seen[7].range, std::optional<std::int64_t>(63000));
    EXPECT_NE(s.game.logLines()[0].find("повтор загрузки f: "), std::string::npos);
}

// While a file waits for its next attempt the progress says so: which retry, of how many, when, since
// when; the speed is 0 at once rather than an average fading out, and the time left is unknown.
TEST(Download, AWaitForTheNextAttemptShowsInTheProgress) {
    struct Case {
        const char* name;
        Rule rule;
        int retry;          // the first retry after an attempt that made progress is the first again
        std::int64_t done;  // bytes kept from the failed attempt
    };
    const std::string content = bytes(100000);
    std::vector<Case> cases = {
        {"cut after some data", Rule::cut(40000).only(1), 1, 40000},
        {"server failing at once", Rule::answer(503), 1, 0},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        Site s;
        Manifest m = manifestOf({{"f", content}});
        s.put("f", content);
        s.rule("f", c.rule);
        auto e = s.engine(m);
        // The wait must outlast the test, which looks at the progress during it. Doubling would
        // give two hours, but MaxBackoff caps it at one, the 3600000 ms checked below.
        e->Backoff = std::chrono::hours(1);
        e->MaxBackoff = std::chrono::hours(1);
        e->MeterPeriod = std::chrono::milliseconds(1);
        CancelToken cancel = CancelToken::make();
        Status result;
        // Download blocks through the whole wait, so it runs on its own thread. result is written
        // there and may be read only after the join.
        std::jthread download([&] { result = e->Download(cancel, m.Files); });
        Progress p = e->Progress();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (p.Retry == 0 && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            p = e->Progress();
        }
        // EXPECT rather than ASSERT from here to the cancel: leaving early would destroy the
        // jthread, which joins a download still waiting out its hour.
        EXPECT_EQ(p.Retry, c.retry);
        EXPECT_EQ(p.Retries, 5);
        EXPECT_GT(p.RetryInMs, 0);
        EXPECT_LE(p.RetryInMs, 3600000);
        EXPECT_GE(p.OfflineMs, 0);
        EXPECT_EQ(p.Speed, 0);
        EXPECT_EQ(p.ETA, -1);
        EXPECT_EQ(p.BytesDone, c.done);
        // The meter keeps it so while the wait lasts.
        const std::int64_t since = p.OfflineMs;
        // OfflineMs has to grow by more than 5 ms, so with a period of 1 ms the meter has had time
        // to run again before the values are read a second time.
        while (e->Progress().OfflineMs <= since + 5 && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        p = e->Progress();
        EXPECT_EQ(p.Speed, 0);
        EXPECT_EQ(p.ETA, -1);
        EXPECT_NE(p.Retry, 0);
        cancel.cancel();
        download.join();
        EXPECT_FALSE(result);
        EXPECT_EQ(e->Progress().Retry, 0);
        // Cancelling during the first of five waits leaves retries unused, so the job does not
        // count as one that spent them.
        EXPECT_FALSE(e->retriesSpent());
    }
}

// Spent retries are told apart from a file the server does not have.
TEST(Download, SpentRetriesAreKnownToTheCaller) {
    const std::string content = bytes(100000);
    struct Case {
        const char* name;
        Rule rule;
        bool spent;
    };
    for (Case c : {Case{"503", Rule::answer(503), true}, Case{"404", Rule::answer(404), false}}) {
        SCOPED_TRACE(c.name);
        Site s;
        Manifest m = manifestOf({{"f", content}});
        s.put("f", content);
        s.rule("f", c.rule);
        auto e = s.engine(m);
        e->Backoff = std::chrono::milliseconds(1);
        e->MaxBackoff = std::chrono::milliseconds(2);
        EXPECT_FALSE(e->Download(CancelToken::none(), m.Files));
        EXPECT_EQ(e->retriesSpent(), c.spent);
    }
}

TEST(Download, ARefusedResumeStartsOver) {
    Site s;
    const std::string content = bytes(1000);
    Manifest m = manifestOf({{"f", content}});
    s.put("f", content);
    s.rule("f", Rule::rangeNotSatisfiable().only(1));
    s.game.write(s.partial(content), content.substr(0, 10));
    ASSERT_TRUE(s.engine(m)->Download(CancelToken::none(), m.Files));
    EXPECT_EQ(s.game.read("f"), content);
    auto seen = s.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FALSE(seen[1].range);
    EXPECT_NE(s.game.logLines()[0].find("повтор загрузки f: сервер отклонил докачку"), std::string::npos);
}

TEST(Download, AStalledServerIsAbandonedByTheWatchdogAndResumed) {
    Site s;
    const std::string content = bytes(60000);
    Manifest m = manifestOf({{"f", content}});
    s.put("f", content);
    // The server sends 20000 bytes and then nothing, so it is the 100 ms Stall limit that ends the
    // attempt. What arrived is kept, and the retry starts at 20000.
    s.rule("f", Rule::stall(20000).only(1));
    auto e = s.engine(m);
    e->Stall = std::chrono::milliseconds(100);
    ASSERT_TRUE(e->Download(CancelToken::none(), m.Files));
    EXPECT_EQ(s.game.read("f"), content);
    auto seen = s.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].range, std::optional<std::int64_t>(20000));
    EXPECT_EQ(s.game.logLines()[0].substr(20), "повтор загрузки f: нет ответа от сервера");
}

TEST(Download, AnUnusableFilesAddressIsFatal) {
    Site s;
    Manifest m = manifestOf({{"f", "x"}});
    auto e = s.engine(m);
    e->FilesURL = "";
    // Retrying cannot mend an address, so the job ends without a request and without the wording
    // used for spent retries.
    auto r = e->Download(CancelToken::none(), m.Files);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "f: неверный адрес файла");
    EXPECT_TRUE(s.requests().empty());
}

TEST(Download, APartialFileThatCannotBeOpenedIsFatal) {
    Site s;
    const std::string content = bytes(10);
    Manifest m = manifestOf({{"f", content}});
    s.put("f", content);
    // The folder holds a child, so it is not empty and a plain remove cannot take it away. The
    // partial file is opened before the request is made, so nothing reaches the server.
    std::filesystem::create_directories(s.game.dir / s.partial(content) / "x");  // a folder in its place
    auto r = s.engine(m)->Download(CancelToken::none(), m.Files);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text().rfind("f: не удалось записать файл в папку игры: ", 0), 0u)
        << r.error().text();
    EXPECT_TRUE(s.requests().empty());
}

TEST(Download, PlacementReplacesTheOldFileOnceTheHashMatched) {
    Site s;
    const std::string content = bytes(40000);
    Manifest m = manifestOf({{"gta3.img", content}});
    s.put("gta3.img", content);
    s.game.write("gta3.img", "old build");
    auto e = s.engine(m);
    ASSERT_TRUE(e->Download(CancelToken::none(), m.Files));
    EXPECT_EQ(s.game.read("gta3.img"), content);
    idxEntry entry = LoadIndex(s.game.dir).Files["gta3.img"];
    EXPECT_EQ(entry.Hash, sha256Hex(content));
    EXPECT_EQ(entry.Size, 40000);
    // A second engine starts with no memory of the first and must see from what is on disk that
    // nothing is needed.
    auto again = s.engine(m);
    auto needed = again->Check(CancelToken::none());
    ASSERT_TRUE(needed);
    EXPECT_TRUE(needed->empty());
    EXPECT_EQ(again->Progress().BytesTotal, 0);
}

}  // namespace
}  // namespace zarvek
