/*
 * Runs Check and Download with worker threads on a real game folder while another thread cancels
 * or reads progress. Afterwards the tests compare the progress counters with their totals and
 * reload the index from disk, to show that work done by the threads was neither lost nor counted
 * twice.
 */
#include <gtest/gtest.h>

#include <thread>

#include "content/engine.h"
#include "engine_fixture.h"

namespace zarvek {
namespace {

using testing::GameFolder;
using testing::manifestOf;

TEST(CheckConcurrency, CancellingDuringHashingSavesTheHashesComputedSoFar) {
    GameFolder game;
    std::vector<testing::FileSpec> files = {{"a.small", "hashed first"}};
    for (int i = 0; i < 6; ++i) {
        // Six files of 16 MiB keep the single worker busy long enough for the cancel to arrive
        // before big5.img is done.
        files.push_back({fmt::format("big{}.img", i), std::string(16 << 20, static_cast<char>('0' + i))});
    }
    for (const auto& f : files) {
        game.write(f.path, f.content);
    }
    Manifest m = manifestOf(files);
    auto e = game.engine(m);
    e->HashWorkers = 1;  // files are handed out in manifest order
    CancelToken token = CancelToken::make();
    // "hashed first" is 12 bytes and one worker goes in order, so a count above 12 means a.small
    // is finished and big0.img has begun.
    std::jthread canceller([&] {
        // Cancel once the small file is done and the first big one is under way.
        while (e->Progress().BytesDone <= static_cast<std::int64_t>(files[0].content.size())) {
            std::this_thread::yield();
        }
        token.cancel();
    });
    auto needed = e->Check(token);
    canceller.join();
    ASSERT_FALSE(needed);
    EXPECT_TRUE(needed.error().hasKind(ErrorKind::Cancelled));
    // Read back from disk, so the cancelled check must have written its partial result before it
    // returned.
    Index saved = LoadIndex(game.dir);
    EXPECT_TRUE(saved.Files.contains("a.small"));
    EXPECT_FALSE(saved.Files.contains("big5.img"));
    EXPECT_LT(e->Progress().BytesDone, e->Progress().BytesTotal);
}

TEST(CheckConcurrency, ProgressIsReadableWhileWorkersHashAndEndsComplete) {
    GameFolder game;
    std::vector<testing::FileSpec> files;
    for (int i = 0; i < 64; ++i) {
        files.push_back(
            {fmt::format("d/{:02}", i), std::string(100000 + i, static_cast<char>('a' + i % 26))});
        game.write(files.back().path, files.back().content);
    }
    Manifest m = manifestOf(files);
    auto e = game.engine(m);
    e->HashWorkers = 4;
    std::atomic<bool> done{false};
    std::jthread reader([&] {
        std::int64_t last = 0;
        while (!done) {
            Progress p = e->Progress();
            EXPECT_GE(p.BytesDone, last);  // bytes only grow during a check
            last = p.BytesDone;
        }
    });
    auto needed = e->Check(CancelToken::none(), CheckMode::Full);
    // Set before the assertion below: a failed ASSERT returns at once, and the destructor of
    // reader would then join a thread that still loops.
    done = true;
    ASSERT_TRUE(needed);
    EXPECT_TRUE(needed->empty());
    Progress p = e->Progress();
    EXPECT_EQ(p.FilesDone, p.FilesTotal);
    EXPECT_EQ(p.BytesDone, p.BytesTotal);
    EXPECT_EQ(LoadIndex(game.dir).Files.size(), 64u);
}

TEST(DownloadConcurrency, ManyWorkersPlaceCompletePartialsAndCountEveryByte) {
    GameFolder game;
    std::vector<testing::FileSpec> files;
    for (int i = 0; i < 120; ++i) {
        // Every third content is needed at two paths.
        std::string content =
            fmt::format("content {} ", i / 3 * 3) + std::string(static_cast<std::size_t>(i), 'x');
        // File 1 repeats file 0, file 4 repeats file 3 and so on, which leaves 80 distinct
        // contents for 120 paths.
        if (i % 3 == 1) {
            content = files.back().content;
        }
        files.push_back({fmt::format("f/{:03}", i), content});
        // Partials are named by the hash of their content, so two paths with equal content share
        // one partial, and that one has to serve both.
        game.write(".zarvek/tmp/" + sha256Hex(content) + ".part", content);
    }
    Manifest m = manifestOf(files);
    auto e = game.engine(m);
    e->Threads = 8;
    ASSERT_TRUE(e->Download(CancelToken::none(), m.Files));
    for (const auto& f : files) {
        EXPECT_EQ(game.read(f.path), f.content) << f.path;
    }
    Progress p = e->Progress();
    // Files are counted by path, not by distinct content: 120, not 80.
    EXPECT_EQ(p.FilesDone, 120);
    EXPECT_EQ(p.BytesDone, p.BytesTotal);
    EXPECT_EQ(LoadIndex(game.dir).Files.size(), 120u);
}

}  // namespace
}  // namespace zarvek
