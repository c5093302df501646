// The fault matrix: every way the network, the server, the disk or the process can fail a download, each
// applied to a real job against the test website. Whatever the fault, afterwards only verified files stand
// under their real names, index.json parses, and the next run completes without fetching verified bytes
// again. The table of what happened is printed.

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <random>

#include "base/crypto.h"
#include "base/file.h"
#include "base/json.h"
#include "content/download_fixture.h"
#include "content/engine.h"
#include "content/limiter.h"
#include "power_cut.h"
#include "support/environment.h"

namespace zarvek {
namespace {

namespace fs = std::filesystem;
using testing::DownloadSite;
using testing::Rule;

const std::string kSmall = testing::patternBytes(1000, 1);
const std::string kMid = testing::patternBytes(20000, 2);
const std::string kBig = testing::patternBytes(100000, 3);

Manifest build() {
    return testing::manifestOf({{"small.bin", kSmall}, {"sub/mid.bin", kMid}, {"sub/deep/big.bin", kBig}});
}

// A tmpfs mounted over a folder for the life of the object, when the test may mount (as root in CI).
class SmallDisk {
  public:
    SmallDisk(const fs::path& at, const std::string& options) : at_(at) {
        if (::geteuid() != 0) {
            why_ = "needs root to mount a small tmpfs";
        } else if (::mount("zarvek-test", at.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            why_ = fmt::format("a small tmpfs could not be mounted here: {}", std::strerror(errno));
        } else {
            mounted_ = true;
        }
    }
    ~SmallDisk() {
        if (mounted_) {
            ::umount2(at_.c_str(), MNT_DETACH);
        }
    }
    bool mounted() const { return mounted_; }
    // Why the disk is not there, when it is not.
    const std::string& why() const { return why_; }
    bool remount(const std::string& options, unsigned long flags = 0) {
        return ::mount("zarvek-test", at_.c_str(), "tmpfs", MS_REMOUNT | flags, options.c_str()) == 0;
    }

  private:
    fs::path at_;
    bool mounted_ = false;
    std::string why_;
};

// CI sets this only after it has mounted a small tmpfs itself: where one can be mounted, a disk row that
// does not run is a failure, not a skip.
bool tmpfsRequired() {
    return testing::environmentVariable("ZARVEK_REQUIRE_TMPFS").value_or("") == "1";
}

struct Row {
    std::string fault;
    std::string outcome;
    std::size_t requests = 0;
    int retries = 0;
    std::size_t nextRequests = 0;
    std::int64_t nextBytes = 0;
    std::int64_t refetched = 0;  // verified bytes fetched again by the next run: must stay 0
    bool skipped = false;
};

struct Case {
    const char* fault;
    // Prepares the site and the folder; false when the case cannot run here (then skipped with a reason).
    std::function<bool(DownloadSite&, std::string& why)> before;
    std::function<void(Engine&)> tune;          // engine settings for the faulty run
    bool succeeds;                              // the faulty run itself ends well (after retries)
    const char* error;                          // else: a part of its error text
    std::function<void(DownloadSite&)> repair;  // what ends the fault before the next run
};

// The bytes a request asked for from the normal site: the rest of the file from its range.
std::int64_t requestedBytes(const Manifest& m, const testing::Request& r) {
    for (const MFile& f : m.Files) {
        if (f.Path == r.path) {
            return f.Size - r.range.value_or(0);
        }
    }
    return 0;
}

// Runs one job (check, download, clean-up) the way the launcher does.
Status job(DownloadSite& s, const Manifest& m, const std::function<void(Engine&)>& tune) {
    auto e = s.engine(m);
    if (tune) {
        tune(*e);
    }
    auto needed = e->Check(CancelToken::none());
    if (!needed) {
        return fail(needed.error());
    }
    ZTRY(e->Download(CancelToken::none(), *needed));
    e->Finish();
    return {};
}

// The files the folder holds for good after a fault: all must be verified, and the index must parse.
std::map<std::string, std::int64_t> checkAfterFault(DownloadSite& s, const Manifest& m) {
    std::map<std::string, std::int64_t> verified;
    if (auto text = readFile(indexPath(s.game.dir))) {
        EXPECT_TRUE(parseIndex(*text)) << "index.json does not parse: " << *text;
    }
    Index index = LoadIndex(s.game.dir);
    for (const MFile& f : m.Files) {
        const fs::path name = s.game.dir / f.Path;
        EXPECT_FALSE(fs::exists(name.string() + ".zarvek-new")) << f.Path;
        if (!fs::exists(name)) {
            continue;
        }
        EXPECT_EQ(sha256Hex(testing::readAll(name)), f.Hash) << f.Path << " stands unverified under its name";
        auto entry = index.Files.find(f.Path);
        if (entry != index.Files.end() && entry->second.Hash == f.Hash) {
            verified[f.Path] = f.Size;
        }
    }
    return verified;
}

Row runCase(const Case& c, std::vector<std::unique_ptr<SmallDisk>>& disks) {
    Row row;
    row.fault = c.fault;
    DownloadSite s;
    const Manifest m = build();
    for (const MFile& f : m.Files) {
        s.put(f.Path, f.Path == "small.bin" ? kSmall : f.Path == "sub/mid.bin" ? kMid : kBig);
    }
    std::string why;
    if (!c.before(s, why)) {
        row.skipped = true;
        row.outcome = "skipped: " + why;
        disks.clear();
        return row;
    }
    Status faulty = job(s, m, c.tune);
    row.requests = s.requests().size();
    row.retries = s.retries();
    if (c.succeeds) {
        EXPECT_TRUE(faulty) << c.fault << ": " << (faulty ? "" : faulty.error().text());
        row.outcome = !faulty           ? faulty.error().text()
                      : row.retries > 0 ? fmt::format("completed after {} retries", row.retries)
                                        : std::string("completed");
    } else {
        EXPECT_FALSE(faulty) << c.fault;
        std::string text = faulty ? std::string("completed") : faulty.error().text();
        EXPECT_NE(text.find(c.error), std::string::npos) << c.fault << ": " << text;
        row.outcome = text;
    }
    const auto verified = checkAfterFault(s, m);
    if (c.repair) {
        c.repair(s);
    }
    s.site.clearRules();
    s.site.site().clearLog();
    Status next = job(s, m, {});
    EXPECT_TRUE(next) << c.fault << ": the next run failed: " << (next ? "" : next.error().text());
    for (const MFile& f : m.Files) {
        EXPECT_EQ(sha256Hex(testing::readAll(s.game.dir / f.Path)), f.Hash) << c.fault << ": " << f.Path;
    }
    for (const auto& r : s.requests()) {
        ++row.nextRequests;
        std::int64_t bytes = requestedBytes(m, r);
        row.nextBytes += bytes;
        if (verified.contains(r.path)) {
            row.refetched += bytes;
        }
    }
    EXPECT_EQ(row.refetched, 0) << c.fault << ": verified files were fetched again";
    disks.clear();  // unmounted before the folder goes
    return row;
}

void leaveBigPartial(DownloadSite& s, std::size_t bytes) {
    s.game.write(s.partial(kBig), kBig.substr(0, bytes));
}

// The network, server and process cases: the test website and the engine's options stage them here.
std::vector<Case> networkCases(Limiter& slow) {
    auto rule = [](Rule r) {
        return [r](DownloadSite& s, std::string&) {
            s.rule("sub/deep/big.bin", r);
            return true;
        };
    };
    auto partialAnd = [](Rule r) {
        return [r](DownloadSite& s, std::string&) {
            leaveBigPartial(s, 40000);
            s.rule("sub/deep/big.bin", r);
            return true;
        };
    };
    return {
        {"cut body", rule(Rule::cut(50000).only(1)), {}, true, "", {}},
        {"stall",
         rule(Rule::stall(50000).only(1)),
         [](Engine& e) { e.Stall = std::chrono::milliseconds(100); },
         true,
         "",
         {}},
        {"ignored range", partialAnd(Rule::ignoreRange()), {}, true, "", {}},
        {"wrong Content-Range", partialAnd(Rule::wrongContentRange().only(1)), {}, true, "", {}},
        {"416", partialAnd(Rule::rangeNotSatisfiable().only(1)), {}, true, "", {}},
        {"oversize body", rule(Rule::extraBytes(10)), {}, false, "не совпадает с манифестом", {}},
        {"hash mismatch",
         [](DownloadSite& s, std::string&) {
             s.put("sub/deep/big.bin", testing::patternBytes(kBig.size(), 99));
             return true;
         },
         {},
         false,
         "не совпадает с манифестом",
         [](DownloadSite& s) { s.put("sub/deep/big.bin", kBig); }},
        {"404", rule(Rule::answer(404)), {}, false, "файла нет на сервере (ответ 404)", {}},
        {"burst of 5xx", rule(Rule::answer(503).only(5)), {}, true, "", {}},
        {"connection refused",
         [](DownloadSite&, std::string&) { return true; },
         [](Engine& e) { e.FilesURL = "http://127.0.0.1:1/files/"; },
         false,
         "не удалось скачать",
         {}},
        {"slow trickle under the speed limit",
         [&slow](DownloadSite&, std::string&) {
             slow.SetRate(
                 400e3);  // bytes per second: each block of 32 KiB waits longer than the stall period
             return true;
         },
         [&slow](Engine& e) {
             e.Limit = &slow;
             e.Threads = 3;
             e.Stall =
                 std::chrono::milliseconds(100);  // shorter than the limiter's waits: the watchdog fires
         },
         true,
         "",
         {}},
    };
}

// The disk cases: a small tmpfs over the game folder, which only root may mount.
std::vector<Case> diskCases(std::vector<std::unique_ptr<SmallDisk>>& disks) {
    auto mount = [&disks](const std::string& options) {
        return [&disks, options](DownloadSite& s, std::string& why) {
            disks.push_back(std::make_unique<SmallDisk>(s.game.dir, options));
            why = disks.back()->why();
            return disks.back()->mounted();
        };
    };
    return {
        {"full disk",
         [mount](DownloadSite& s, std::string& why) { return mount("size=64k")(s, why); },
         {},
         false,
         "закончилось место на диске",
         [&disks](DownloadSite&) { EXPECT_TRUE(disks.back()->remount("size=8m")); }},
        {"read-only game folder",
         [mount, &disks](DownloadSite& s, std::string& why) {
             if (::geteuid() != 0) {
                 fs::permissions(s.game.dir, fs::perms::owner_read | fs::perms::owner_exec);
                 return true;
             }
             return mount("size=8m")(s, why) && disks.back()->remount("size=8m", MS_RDONLY);
         },
         {},
         false,
         "нет доступа к папке игры",
         [&disks](DownloadSite& s) {
             if (::geteuid() != 0) {
                 fs::permissions(s.game.dir, fs::perms::owner_all);
             } else {
                 EXPECT_TRUE(disks.back()->remount("size=8m"));
             }
         }},
    };
}

void printTable(const std::vector<Row>& rows, int kills, int killChecks) {
    std::printf("\n%-36s %-9s %-6s %-8s %-9s %-10s %s\n", "fault", "requests", "retry", "next req",
                "next KiB", "refetched", "outcome");
    int passed = 0;
    int skipped = 0;
    for (const Row& r : rows) {
        std::printf("%-36s %-9zu %-6d %-8zu %-9lld %-10lld %s\n", r.fault.c_str(), r.requests, r.retries,
                    r.nextRequests, static_cast<long long>(r.nextBytes / 1024),
                    static_cast<long long>(r.refetched), r.outcome.c_str());
        skipped += r.skipped;
        passed += !r.skipped;
    }
    std::printf(
        "faults: %zu, run: %d, skipped: %d; kill -9 cuts: %d, each followed by a complete next run: %d\n",
        rows.size(), passed, skipped, kills, killChecks);
}

// kill -9 at moments of a download and of an index save: the child is cut off by the shim before a chosen
// event (a write of a file, or one of the steps of an index save), and the next run must finish the job.
void killCases(std::vector<Row>& rows, int& kills, int& completed) {
    testing::TempDir work;
    testing::TestSite site;
    Manifest m;
    m.Format = 1;
    m.Version = "1.0";
    for (int i = 0; i < 55; ++i) {
        std::string content =
            testing::patternBytes(500 + static_cast<std::size_t>(i) * 911, static_cast<unsigned>(i + 7));
        std::string path = fmt::format("pack/{}.dat", i);
        site.write("files/" + path, content);
        m.Files.push_back(MFile{path, static_cast<std::int64_t>(content.size()), sha256Hex(content)});
    }
    m.Launch.Exe = m.Files.front().Path;
    const fs::path manifestFile = work.write("manifest.json", json::encode(m));
    const fs::path log = work / "shim.log";
    const std::string url = site.url("/files/");
    {
        testing::TempDir game;
        ASSERT_EQ(
            testing::runUnderShim({"download", (game / "g").string(), url, manifestFile.string()}, log, 0)
                .exitCode,
            0);
    }
    const std::vector<char> events = testing::shimEvents(log);
    std::vector<long> writes;
    std::vector<long> saves;
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i] == 'W') {
            writes.push_back(static_cast<long>(i + 1));
        }
        if (events[i] == 'S') {
            for (long d = 1; d <= 3; ++d) {
                saves.push_back(static_cast<long>(i) + d);  // the flush, the index write, its flush
            }
        }
    }
    std::mt19937 random(20261219);
    std::vector<std::pair<std::string, long>> cuts;
    for (int i = 0; i < 6; ++i) {
        cuts.emplace_back("kill -9 during a download", writes[random() % writes.size()]);
    }
    for (int i = 0; i < 4 && !saves.empty(); ++i) {
        cuts.emplace_back("kill -9 during an index save", saves[random() % saves.size()]);
    }
    std::map<std::string, Row> byKind;
    for (const auto& [kind, at] : cuts) {
        SCOPED_TRACE(fmt::format("{} at event {}", kind, at));
        testing::TempDir root;
        const fs::path game = root / "game";
        site.site().clearLog();
        auto run = testing::runUnderShim({"download", game.string(), url, manifestFile.string()}, log, at);
        ++kills;
        EXPECT_TRUE(run.cut);
        Row& row = byKind[kind];
        row.fault = kind;
        row.requests += site.requests().size();
        // Only verified files under their names; the index parses.
        std::map<std::string, std::int64_t> verified;
        if (auto text = readFile(indexPath(game))) {
            EXPECT_TRUE(parseIndex(*text)) << *text;
        }
        Index index = LoadIndex(game);
        for (const MFile& f : m.Files) {
            if (fs::exists(game / f.Path)) {
                EXPECT_EQ(sha256Hex(testing::readAll(game / f.Path)), f.Hash) << f.Path;
                if (index.Files.contains(f.Path)) {
                    verified[f.Path] = f.Size;
                }
            }
        }
        site.site().clearLog();
        auto next = testing::runUnderShim({"download", game.string(), url, manifestFile.string()},
                                          work / "next.log", 0);
        EXPECT_EQ(next.exitCode, 0);
        completed += next.exitCode == 0;
        for (const auto& r : site.requests()) {
            const std::string path = r.path.substr(std::string_view("/files/").size());
            ++row.nextRequests;
            for (const MFile& f : m.Files) {
                if (f.Path == path) {
                    std::string range = r.header("Range");
                    std::int64_t from = range.empty() ? 0 : std::stoll(range.substr(6));
                    row.nextBytes += f.Size - from;
                    if (verified.contains(path)) {
                        row.refetched += f.Size - from;
                    }
                }
            }
        }
        for (const MFile& f : m.Files) {
            EXPECT_EQ(sha256Hex(testing::readAll(game / f.Path)), f.Hash) << f.Path;
        }
        ++row.retries;  // here: the number of cuts of this kind
        row.outcome = "cut off; the next run completed";
    }
    for (auto& [kind, row] : byKind) {
        EXPECT_EQ(row.refetched, 0) << kind;
        rows.push_back(row);
    }
}

// Runs every case of the table, printing each one that cannot run here; returns what they did.
std::vector<Row> runTable(const std::vector<Case>& table, std::vector<std::unique_ptr<SmallDisk>>& disks) {
    std::vector<Row> rows;
    for (const Case& c : table) {
        SCOPED_TRACE(c.fault);
        rows.push_back(runCase(c, disks));
        if (rows.back().skipped) {
            std::printf("%s: %s\n", c.fault, rows.back().outcome.c_str());
        }
    }
    return rows;
}

TEST(FaultMatrix, AfterEveryNetworkOrServerFaultOnlyVerifiedFilesStandAndTheNextRunCompletes) {
    testing::TimeLimit limit(std::chrono::seconds(120));
    std::vector<std::unique_ptr<SmallDisk>> disks;
    Limiter slow;
    std::vector<Row> rows = runTable(networkCases(slow), disks);
    printTable(rows, 0, 0);
    for (const Row& r : rows) {
        EXPECT_FALSE(r.skipped) << r.fault << ": " << r.outcome;
    }
}

TEST(FaultMatrix, AfterAFullOrReadOnlyDiskOnlyVerifiedFilesStandAndTheNextRunCompletes) {
    testing::TimeLimit limit(std::chrono::seconds(120));
    std::vector<std::unique_ptr<SmallDisk>> disks;
    std::vector<Row> rows = runTable(diskCases(disks), disks);
    printTable(rows, 0, 0);
    std::string notRun;
    for (const Row& r : rows) {
        if (r.skipped) {
            notRun += fmt::format("{}{} ({})", notRun.empty() ? "" : "; ", r.fault, r.outcome);
        }
    }
    if (notRun.empty()) {
        return;
    }
    if (tmpfsRequired()) {
        FAIL() << "ZARVEK_REQUIRE_TMPFS=1 says a small tmpfs can be mounted here, yet rows did not run: "
               << notRun;
    }
    GTEST_SKIP() << "rows not run: " << notRun;
}

TEST(FaultMatrix, AfterAKillNineDuringADownloadOrAnIndexSaveTheNextRunCompletes) {
    testing::TimeLimit limit(std::chrono::seconds(120));
    std::vector<Row> rows;
    int kills = 0;
    int completed = 0;
    killCases(rows, kills, completed);
    printTable(rows, kills, completed);
}

}  // namespace
}  // namespace zarvek
