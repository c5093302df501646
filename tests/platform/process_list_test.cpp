// The process list against real programs: a copy of the test program runs from one folder, a copy of the
// same name lies in another, and only the folder it runs from has it running.

#include <gtest/gtest.h>

#include "base/case_fold.h"
#include "child.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace zarvek {
namespace {

using testing::TempDir;

// A copy of the test program that runs until its stop file appears, and is told to stop with the object.
class WaitingChild {
  public:
    WaitingChild(const std::filesystem::path& program, const std::filesystem::path& scratch)
        : name_(pathToUtf8(program.filename())),
          folder_(program.parent_path()),
          ready_(scratch / "ready"),
          stop_(scratch / "stop") {
        started_ = static_cast<bool>(
            startDetached(program, {"wait", pathToUtf8(ready_), pathToUtf8(stop_)}, program.parent_path()));
    }
    // Told to stop, and waited for, so that no copy runs on from a folder about to be removed.
    ~WaitingChild() {
        stop();
        (void)testing::eventually([&] { return !processRunning(name_, folder_); });
    }
    WaitingChild(const WaitingChild&) = delete;
    WaitingChild& operator=(const WaitingChild&) = delete;

    bool runs() const {
        return started_ && testing::eventually([&] { return std::filesystem::exists(ready_); });
    }
    void stop() const { (void)writeFileAtomic(stop_, "stop\n"); }

  private:
    std::string name_;
    std::filesystem::path folder_;
    std::filesystem::path ready_;
    std::filesystem::path stop_;
    bool started_ = false;
};

std::string upper(std::string_view ascii) {
    std::string out(ascii);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return out;
}

TEST(ProcessList, FindsARunningProgramByItsNameOnlyInTheFolderItRunsFrom) {
    TempDir dir;
    // The kernel of Linux keeps 15 bytes of a command name; this one fits, as "gta_sa.exe" does.
    const std::string stem = "zarvek-probe";
    const std::filesystem::path game = dir / "Игры/ZARVEK";
    const std::filesystem::path program = testing::copyChild(game, stem);
    const std::filesystem::path other = dir / "Другая папка";
    testing::copyChild(other, stem);
    const std::string name = pathToUtf8(program.filename());

    WaitingChild child(program, dir.path());
    ASSERT_TRUE(child.runs());
    EXPECT_TRUE(processRunning(name, game));
    // Letter case of neither the name nor the folder matters, Cyrillic included.
    EXPECT_TRUE(processRunning(upper(name), dir / "ИГРЫ/zarvek"));
    EXPECT_TRUE(processRunning(name, dir / "Игры"));
    EXPECT_TRUE(processRunning(name, dir / "Игры/./ZARVEK/"));
    // The same name in another folder, a folder that only begins like ours, another name: not running.
    EXPECT_FALSE(processRunning(name, other));
    EXPECT_FALSE(processRunning(name, dir / "Игры/ZARV"));
    EXPECT_FALSE(processRunning("zarvek-probe2" + pathToUtf8(program.extension()), game));
    EXPECT_FALSE(processRunning("", game));

    child.stop();
    EXPECT_TRUE(testing::eventually([&] { return !processRunning(name, game); }));
}

}  // namespace
}  // namespace zarvek
