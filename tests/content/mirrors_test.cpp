// A build with mirrors: every failure of a source moves the file to the next one, a source that served
// another file is dropped, a partial file resumes from whichever source comes next, and the job fails
// only when every source failed the file under the single server's rules.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <thread>

#include "base/http.h"
#include "content/engine.h"
#include "download_fixture.h"
#include "engine_fixture.h"
#include "net/loopback_server.h"

namespace zarvek {
namespace {

using testing::FileSpec;
using testing::GameFolder;
using testing::manifestOf;
using testing::patternBytes;
using testing::Rule;
using testing::TestSite;

// A game folder and several test websites serving the same build under "/files/": the first is the
// files address, the others are the manifest's mirrors.
struct MirrorSites {
    GameFolder game;
    std::vector<std::unique_ptr<TestSite>> sites;
    HttpClient client;

    explicit MirrorSites(int count) {
        for (int i = 0; i < count; ++i) {
            sites.push_back(std::make_unique<TestSite>());
        }
    }

    std::string base(std::size_t i) const { return sites[i]->url("/files/"); }
    TestSite& site(std::size_t i) { return *sites[i]; }

    // An engine with the files address `bases[0]` and the others as the manifest's mirrors.
    std::unique_ptr<Engine> engine(Manifest m, const std::vector<std::string>& bases) {
        m.Mirrors.assign(bases.begin() + 1, bases.end());
        m.Launch.Exe = m.Files.front().Path;
        EXPECT_TRUE(m.Validate());
        auto e = game.engine(m);
        e->Client = &client;
        e->FilesURL = bases.front();
        return e;
    }
    std::unique_ptr<Engine> engine(const Manifest& m) {
        std::vector<std::string> bases;
        for (std::size_t i = 0; i < sites.size(); ++i) {
            bases.push_back(base(i));
        }
        return engine(m, bases);
    }

    void putEverywhere(const std::vector<FileSpec>& files) {
        for (auto& s : sites) {
            for (const auto& f : files) {
                s->write("files/" + f.path, f.content);
            }
        }
    }
    void rule(std::size_t i, const std::string& path, Rule r) {
        sites[i]->rule("/files/" + path, std::move(r));
    }

    // The range offsets of the requests site i saw for a path; -1 for a request without a range.
    std::vector<std::int64_t> ranges(std::size_t i, const std::string& path) const {
        std::vector<std::int64_t> out;
        for (const auto& r : sites[i]->requests()) {
            if (r.path != "/files/" + path) {
                continue;
            }
            std::string range = r.header("Range");
            out.push_back(range.empty() ? -1 : text::parseIntSaturating(range.substr(6, range.size() - 7)));
        }
        return out;
    }
    std::size_t requestCount(std::size_t i) const { return sites[i]->requests().size(); }

    std::string partial(const std::string& content) const {
        return ".zarvek/tmp/" + sha256Hex(content) + ".part";
    }
    bool logged(std::string_view piece) const {
        for (const auto& line : game.logLines()) {
            if (line.find(piece) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    std::string log() const {
        std::string all;
        for (const auto& line : game.logLines()) {
            all += line + "\n";
        }
        return all;
    }
};

// The address of a loopback port nobody listens on.
std::string deadBase() {
    std::uint16_t port = 0;
    {
        LoopbackServer closed([](const LoopbackRequest&, LoopbackResponse&) {});
        EXPECT_TRUE(closed.start());
        port = closed.port();
    }
    return fmt::format("http://127.0.0.1:{}/files/", port);
}

std::string switchLine(const std::string& from, const std::string& path, const std::string& reason,
                       const std::string& to) {
    return fmt::format("источник {} не отдал {}: {} — переходим на {}", from, path, reason, to);
}

// Each way a source fails one file: the file comes from the next source, resuming the bytes the partial
// file holds, and the switch is logged with its reason.
TEST(Mirrors, AFailedSourceHandsTheFileToTheNextAndThePartialFileResumes) {
    struct Case {
        const char* name;
        Rule rule;
        std::int64_t heldBefore;  // bytes of the partial file before the download
        std::string reason;       // in the switch line
        std::int64_t resumedAt;   // the mirror's range offset; -1: from the first byte
    };
    const std::string content = patternBytes(60000);
    const std::vector<Case> cases = {
        {"server error", Rule::answer(500), 0, "сервер ответил кодом 500", -1},
        {"overloaded", Rule::answer(503), 400, "сервер ответил кодом 503", 400},
        {"missing file", Rule::answer(404), 400, "файла нет на сервере (ответ 404)", 400},
        {"forbidden", Rule::answer(403), 0, "файла нет на сервере (ответ 403)", -1},
        {"cut after 9000 bytes", Rule::cut(9000), 0, "", 9000},
        {"stall after 20000 bytes", Rule::stall(20000), 0, "нет ответа от сервера", 20000},
        {"a web page", Rule::htmlPage(), 400, "источник вернул веб-страницу вместо файла", 400},
        {"a refused resume", Rule::rangeNotSatisfiable(), 400, "сервер отклонил докачку", -1},
    };
    for (const Case& c : cases) {
        MirrorSites s(2);
        s.putEverywhere({{"data/f.img", content}});
        s.rule(0, "data/f.img", c.rule);
        if (c.heldBefore > 0) {
            s.game.write(s.partial(content), content.substr(0, static_cast<std::size_t>(c.heldBefore)));
        }
        Manifest m = manifestOf({{"data/f.img", content}});
        auto e = s.engine(m);
        e->Stall = std::chrono::milliseconds(100);
        auto r = e->Download(CancelToken::none(), m.Files);
        ASSERT_TRUE(r) << c.name << ": " << r.error().text();
        EXPECT_EQ(s.game.read("data/f.img"), content) << c.name;
        EXPECT_EQ(s.ranges(0, "data/f.img").size(), 1u) << c.name;
        EXPECT_EQ(s.ranges(1, "data/f.img"), std::vector<std::int64_t>{c.resumedAt}) << c.name;
        std::string line = switchLine(s.base(0), "data/f.img", c.reason, s.base(1));
        if (c.reason.empty()) {
            EXPECT_TRUE(s.logged(fmt::format("источник {} не отдал data/f.img: ", s.base(0))))
                << c.name << s.log();
        } else {
            EXPECT_TRUE(s.logged(line)) << c.name << "\n" << s.log();
        }
        EXPECT_EQ(e->Progress().BytesDone, 60000) << c.name;
    }
}

// A source that served another file than the manifest names is not asked again in this download; one
// that announces another size is refused before the partial file is touched.
TEST(Mirrors, ASourceThatServedAWrongFileIsDroppedForTheRestOfTheJob) {
    struct Case {
        const char* name;
        std::string served;  // the first source's copy of "a"
        std::int64_t heldBefore;
        std::string reason;
    };
    const std::string a = patternBytes(5000, 1);
    const std::string b = patternBytes(9000, 2);
    const std::vector<Case> cases = {
        {"same size, other bytes", patternBytes(5000, 7), 0, "содержимое файла не совпало с манифестом"},
        {"another size", patternBytes(4000, 7), 1000,
         "источник отдаёт файл другого размера (4000 байт вместо 5000)"},
    };
    for (const Case& c : cases) {
        MirrorSites s(2);
        s.putEverywhere({{"a", a}, {"b", b}});
        s.site(0).write("files/a", c.served);
        if (c.heldBefore > 0) {
            s.game.write(s.partial(a), a.substr(0, static_cast<std::size_t>(c.heldBefore)));
        }
        Manifest m = manifestOf({{"a", a}, {"b", b}});
        auto e = s.engine(m);
        e->Threads = 1;  // "a", the smaller, goes first, to the first source
        ASSERT_TRUE(e->Download(CancelToken::none(), m.Files)) << c.name;
        EXPECT_EQ(s.game.read("a"), a) << c.name;
        EXPECT_EQ(s.game.read("b"), b) << c.name;
        EXPECT_EQ(s.ranges(0, "a").size(), 1u) << c.name;
        EXPECT_TRUE(s.ranges(0, "b").empty()) << c.name << ": the dropped source was asked again";
        EXPECT_EQ(s.ranges(1, "a"), std::vector<std::int64_t>{c.heldBefore > 0 ? c.heldBefore : -1})
            << c.name;
        EXPECT_TRUE(s.logged(switchLine(s.base(0), "a", c.reason, s.base(1)))) << c.name << "\n" << s.log();
        EXPECT_TRUE(s.logged(
            fmt::format("источник {} отдал не тот файл a и до конца загрузки не используется", s.base(0))))
            << c.name << "\n"
            << s.log();
    }
}

TEST(Mirrors, ASourceDownFromTheStartIsPassedByAndEveryFileComesOnce) {
    MirrorSites s(2);
    std::vector<FileSpec> files;
    for (int i = 0; i < 12; ++i) {
        files.push_back({fmt::format("models/m{:02}.dff", i),
                         patternBytes(3000 + static_cast<std::size_t>(i) * 100, static_cast<unsigned>(i))});
    }
    s.putEverywhere(files);
    Manifest m = manifestOf(files);
    const std::string dead = deadBase();
    auto e = s.engine(m, {dead, s.base(0), s.base(1)});
    e->Threads = 3;
    ASSERT_TRUE(e->Download(CancelToken::none(), m.Files));
    for (const auto& f : files) {
        EXPECT_EQ(s.game.read(f.path), f.content) << f.path;
        std::size_t asked = s.ranges(0, f.path).size() + s.ranges(1, f.path).size();
        EXPECT_EQ(asked, 1u) << f.path;
    }
    EXPECT_TRUE(s.logged(fmt::format("источник {} не отдал ", dead))) << s.log();
    EXPECT_TRUE(s.logged(": нет соединения с сервером")) << s.log();
}

// While one source is busy with a file, the next worker takes the other one.
TEST(Mirrors, WorkersAreSpreadOverTheSources) {
    MirrorSites s(2);
    const std::string big = patternBytes(40000, 3);
    const std::string small = patternBytes(1000, 4);
    s.putEverywhere({{"big", big}, {"small", small}});
    Manifest m = manifestOf({{"big", big}, {"small", small}});
    // Whichever source the first worker takes holds its file until released.
    s.rule(0, "small", Rule::stall(10).only(1));
    s.rule(1, "small", Rule::stall(10).only(1));
    auto e = s.engine(m);
    e->Threads = 2;
    e->Stall = std::chrono::seconds(20);
    // Released once "small" is held and "big" was asked for: a release before the stall would miss it.
    std::jthread releaser([&] {
        auto smallHeld = [&] {
            return s.site(0).waitStalled(1, std::chrono::milliseconds(1)) ||
                   s.site(1).waitStalled(1, std::chrono::milliseconds(1));
        };
        while (!smallHeld() || s.ranges(0, "big").size() + s.ranges(1, "big").size() == 0) {
        }
        s.site(0).release();
        s.site(1).release();
    });
    ASSERT_TRUE(e->Download(CancelToken::none(), m.Files));
    EXPECT_EQ(s.game.read("big"), big);
    EXPECT_EQ(s.game.read("small"), small);
    // "small" went first, to one source, and stalled there; "big" went to the other.
    EXPECT_EQ(s.ranges(0, "small").size() + s.ranges(0, "big").size(), 1u) << s.log();
    EXPECT_EQ(s.ranges(1, "small").size() + s.ranges(1, "big").size(), 1u) << s.log();
}

// When every source failed a file, the job ends with the text one server's failure gives.
TEST(Mirrors, TheJobFailsOnlyWhenEverySourceFailedTheFile) {
    struct Case {
        const char* name;
        std::vector<Rule> rules;  // one per source
        std::string want;
        std::vector<std::size_t> requests;  // per source
    };
    const std::string content = patternBytes(2000);
    const std::vector<Case> cases = {
        {"missing everywhere",
         {Rule::answer(404), Rule::answer(410)},
         "f: файла нет на сервере (ответ 410)",
         {1, 1}},
        {"errors everywhere",
         {Rule::answer(500), Rule::answer(502)},
         "не удалось скачать f: сервер ответил кодом 5",
         {6, 6}},
        {"wrong everywhere",
         {Rule::extraBytes(3), Rule::extraBytes(3)},
         "файл f на сервере не совпадает с манифестом — сообщите администрации проекта",
         // the first is dropped; the last one left has the single server's second try
         {1, 2}},
    };
    for (const Case& c : cases) {
        MirrorSites s(2);
        s.putEverywhere({{"f", content}});
        for (std::size_t i = 0; i < c.rules.size(); ++i) {
            s.rule(i, "f", c.rules[i]);
        }
        s.game.write("f", "the old build's file");
        Manifest m = manifestOf({{"f", content}});
        auto e = s.engine(m);
        auto r = e->Download(CancelToken::none(), m.Files);
        ASSERT_FALSE(r) << c.name;
        EXPECT_TRUE(r.error().text().starts_with(c.want)) << c.name << ": " << r.error().text();
        EXPECT_EQ(s.requestCount(0), c.requests[0]) << c.name;
        EXPECT_EQ(s.requestCount(1), c.requests[1]) << c.name;
        EXPECT_EQ(s.game.read("f"), "the old build's file") << c.name;
    }
}

// The first mismatch drops the first source; the last one left keeps the single server's second try.
TEST(Mirrors, TheLastSourceLeftIsNeverDroppedAndGetsOneMoreTry) {
    MirrorSites s(2);
    const std::string content = patternBytes(3000);
    s.putEverywhere({{"f", content}});
    s.rule(0, "f", Rule::extraBytes(2));
    s.rule(1, "f", Rule::extraBytes(2).only(1));
    Manifest m = manifestOf({{"f", content}});
    ASSERT_TRUE(s.engine(m)->Download(CancelToken::none(), m.Files)) << s.log();
    EXPECT_EQ(s.game.read("f"), content);
    EXPECT_EQ(s.requestCount(0), 1u);
    EXPECT_EQ(s.requestCount(1), 2u);
}

TEST(Mirrors, ThreeSourcesOneDownOneWrongOneRight) {
    MirrorSites s(2);
    std::vector<FileSpec> files;
    for (int i = 0; i < 6; ++i) {
        files.push_back({fmt::format("f{}", i),
                         patternBytes(2000 + static_cast<std::size_t>(i), static_cast<unsigned>(i))});
    }
    s.putEverywhere(files);
    for (const auto& f : files) {
        s.site(0).write("files/" + f.path, patternBytes(f.content.size(), 99));
    }
    Manifest m = manifestOf(files);
    auto e = s.engine(m, {deadBase(), s.base(0), s.base(1)});
    e->Threads = 2;
    ASSERT_TRUE(e->Download(CancelToken::none(), m.Files)) << s.log();
    for (const auto& f : files) {
        EXPECT_EQ(s.game.read(f.path), f.content);
        EXPECT_EQ(s.ranges(1, f.path).size(), 1u) << f.path;
    }
    // The wrong source served at most the files that were on their way when it was found out.
    EXPECT_LE(s.requestCount(0), 2u);
}

// A mirror that names the files address again, or a second spelling of it, adds no source: the
// download behaves as with the files address alone.
TEST(Mirrors, AMirrorThatIsTheFilesAddressAddsNoSource) {
    MirrorSites s(1);
    const std::string content = patternBytes(1000);
    s.putEverywhere({{"f", content}});
    s.rule(0, "f", Rule::answer(404));
    Manifest m = manifestOf({{"f", content}});
    std::string noSlash = s.base(0);
    noSlash.pop_back();
    auto r = s.engine(m, {s.base(0), noSlash, s.base(0)})->Download(CancelToken::none(), m.Files);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "f: файла нет на сервере (ответ 404)");
    EXPECT_EQ(s.requestCount(0), 1u);
}

}  // namespace
}  // namespace zarvek
