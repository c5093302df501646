/*
 * Drives Logger against real files in temporary folders and compares what reaches launcher.log
 * with the tail kept in memory. Printf puts a line in both. PrintfLater puts it in the tail and
 * leaves the file until writeQueued or the next Printf writes it out in order. The later tests
 * hold a file write up, or write from eight threads, to show that the tail stays readable and
 * lines stay whole.
 */
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "base/logger.h"
#include "planted.h"
#include "support/stuck_file.h"
#include "support/temp_dir.h"

namespace zarvek {
namespace {

using testing::TempDir;

TEST(Logger, RotatesOnlyALogLargerThanOneMebibyte) {
    struct Case {
        std::size_t size;
        bool rotated;
    };
    // The limit is 1024 * 1024 = 1048576 bytes: a log of exactly that size stays, and one byte
    // more moves it aside.
    for (const Case& c : {Case{1048576, false}, Case{1048577, true}}) {
        TempDir dir;
        dir.write("launcher.log", std::string(c.size, 'x'));
        // An older rotated log is already there, so the test sees both outcomes: rotation replaces
        // it, and no rotation leaves it untouched.
        dir.write("launcher.log.old", "older");
        Logger log(dir.path());
        log.Printf("запуск лаунчера {}", "1.1");
        std::string current = testing::readAll(dir / "launcher.log");
        std::string old = testing::readAll(dir / "launcher.log.old");
        if (c.rotated) {
            EXPECT_EQ(old.size(), c.size);
            EXPECT_TRUE(current.ends_with(" запуск лаунчера 1.1\r\n"));
            EXPECT_LT(current.size(), 100u);
        } else {
            EXPECT_EQ(old, "older");
            // The 20 is the 19 characters of "YYYY-MM-DD HH:MM:SS" plus a space. The text is
            // measured with size() because Cyrillic letters take more than one byte each in UTF-8.
            EXPECT_EQ(current.size(), c.size + 20 + std::string("запуск лаунчера 1.1\r\n").size());
        }
    }
}

TEST(Logger, LinesCarryTheLocalTimeAndEndInCrLf) {
    TempDir dir;
    Logger log(dir.path());
    log.Printf("строка {}", 1);
    log.line("две\nстроки");
    std::string file = testing::readAll(dir / "launcher.log");
    // regex_match must cover the whole file, so this also proves that nothing else is written. The
    // line break inside the second message stays a bare \n and gets no time of its own.
    std::regex line(
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d строка 1\r\n\d{4}-\d\d-\d\d \d\d:\d\d:\d\d две\nстроки\r\n)");
    EXPECT_TRUE(std::regex_match(file, line)) << file;
    auto tail = log.Tail();
    ASSERT_TRUE(tail);
    EXPECT_FALSE(tail->front().ends_with("\r\n"));
}

TEST(Logger, TailKeepsTheLast200Lines) {
    // With an empty folder the logger has no file path but still keeps its tail. Before the first
    // line Tail() is an empty optional, not an empty list.
    Logger log("");
    EXPECT_FALSE(log.Tail().has_value());
    for (int i = 1; i <= 201; ++i) {
        log.Printf("n{}", i);
    }
    auto tail = log.Tail();
    ASSERT_EQ(tail->size(), 200u);
    // Of 201 lines the first, n1, is dropped. The space before n2 keeps a number that merely ends
    // in 2, such as n12, from matching.
    EXPECT_TRUE(tail->front().ends_with(" n2"));
    EXPECT_TRUE(tail->back().ends_with(" n201"));
    EXPECT_TRUE(log.Path().empty());
}

TEST(Logger, AnUnwritableFileNeverFailsTheCaller) {
    TempDir dir;
    dir.write("launcher.log", "");
    testing::setReadOnly(dir / "launcher.log");
    std::filesystem::create_directories(dir / "blocked/launcher.log");  // a folder where the file should be
    Logger readOnly(dir.path());
    Logger blocked(dir / "blocked");
    readOnly.Printf("строка");
    blocked.Printf("строка");
    // Just the tail is checked, so the result does not depend on whether the system lets this user
    // write to a read-only file.
    EXPECT_EQ(readOnly.Tail()->size(), 1u);
    EXPECT_EQ(blocked.Tail()->size(), 1u);
}

TEST(Logger, ALineKeptForLaterIsInTheTailAtOnceAndReachesTheFileInItsPlace) {
    TempDir dir;
    Logger log(dir.path());
    log.PrintfLater("первая {}", 1);
    EXPECT_TRUE(log.Tail()->back().ends_with(" первая 1"));
    // Keeping a line for later does not even create the file.
    EXPECT_FALSE(std::filesystem::exists(dir / "launcher.log"));
    log.writeQueued();
    EXPECT_TRUE(testing::readAll(dir / "launcher.log").ends_with(" первая 1\r\n"));
    // A line written at once takes the one kept before it along, so the file keeps the tail's order.
    log.PrintfLater("вторая");
    log.Printf("третья");
    const std::string file = testing::readAll(dir / "launcher.log");
    std::regex three(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d первая 1\r\n[^\r]+ вторая\r\n[^\r]+ третья\r\n)");
    EXPECT_TRUE(std::regex_match(file, three)) << file;
    // The queue was emptied by the write above, so a second flush must not repeat a line.
    log.writeQueued();
    EXPECT_EQ(testing::readAll(dir / "launcher.log"), file);
}

TEST(Logger, AFileWriteThatWaitsHoldsUpNeitherTheTailNorALineKeptForLater) {
    TempDir dir;
    testing::StuckFile stuck(dir / "launcher.log");
    if (!stuck.reason().empty()) {
        GTEST_SKIP() << stuck.reason();
    }
    Logger log(dir.path());
    stuck.hold();
    std::thread writer([&] { log.Printf("ждёт диска"); });
    const bool tailAnswered = testing::returnsBeforeUnblocked(
        [&] {
            // The writer thread may not have logged yet, so an empty tail is polled again. Once
            // its line shows up, the next one is queued behind it, which fixes the order checked
            // at the end.
            while (!log.Tail() || !log.Tail()->back().ends_with(" ждёт диска")) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            log.PrintfLater("после");
        },
        [&] { stuck.release(); });
    writer.join();
    EXPECT_TRUE(tailAnswered) << "the tail waited for the file";
    // The line kept on the other thread goes with the next one written.
    log.Printf("потом");
    const std::string written = stuck.take();
    const std::size_t first = written.find(" ждёт диска\r\n");
    const std::size_t second = written.find(" после\r\n");
    // Each position is checked for npos as well as for order: npos is the largest size_t, so a
    // missing later line would otherwise pass the "less than" checks.
    EXPECT_NE(first, std::string::npos) << written;
    EXPECT_NE(second, std::string::npos) << written;
    const std::size_t third = written.find(" потом\r\n");
    EXPECT_NE(third, std::string::npos) << written;
    EXPECT_LT(first, second) << written;
    EXPECT_LT(second, third) << written;
}

TEST(Logger, ConcurrentWritersProduceWholeLines) {
    TempDir dir;
    Logger log(dir.path());
    std::vector<std::thread> writers;
    for (int w = 0; w < 8; ++w) {
        writers.emplace_back([&log, w] {
            for (int i = 0; i < 100; ++i) {
                log.Printf("писатель {} строка {}", w, i);
                (void)log.Tail();  // read while the others write; the copy itself is not the point
            }
        });
    }
    for (auto& t : writers) {
        t.join();
    }
    std::string file = testing::readAll(dir / "launcher.log");
    std::size_t lines = 0;
    std::regex whole(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d писатель \d строка \d+)");
    for (std::size_t pos = 0; pos < file.size();) {
        std::size_t end = file.find("\r\n", pos);
        // Must stop the test: npos + 2 wraps round to 1, and the loop would scan the file again
        // without end.
        ASSERT_NE(end, std::string::npos);
        EXPECT_TRUE(std::regex_match(file.substr(pos, end - pos), whole));
        pos = end + 2;
        ++lines;
    }
    // 8 writers times 100 lines; a lost or split line would change this count or fail the pattern
    // above.
    EXPECT_EQ(lines, 800u);
    EXPECT_EQ(log.Tail()->size(), 200u);
}

}  // namespace
}  // namespace zarvek
