#pragma once
// A game folder with the fake game in it, and (on Linux) a folder with the fake wine to put first on the
// PATH. In the Windows build the fake game is itself a Windows program, started without Wine.

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/file.h"
#include "base/path_text.h"
#include "support/environment.h"
#include "support/temp_dir.h"

namespace zarvek::testing {

class FakeGameFolder {
  public:
    // `gameFolder` is the game folder's name (UTF-8) inside the temporary folder.
    explicit FakeGameFolder(std::string gameFolder = "game folder") : gameFolder_(std::move(gameFolder)) {
        std::filesystem::create_directories(game());
        std::filesystem::create_directories(bin());
        std::filesystem::copy_file(ZARVEK_FAKEGAME, bin() / fakeGameName());
#ifdef ZARVEK_FAKEWINE
        std::filesystem::copy_file(ZARVEK_FAKEWINE, bin() / "wine");
        std::filesystem::permissions(bin() / "wine", std::filesystem::perms::owner_all);
#endif
        runFor(std::chrono::milliseconds(1000));  // seen by a watcher even on a loaded machine
    }
    ~FakeGameFolder() {
        endGame();  // a game a failed test left running ends with it
        if (oldPath_) {
            setEnvironmentVariable("PATH", *oldPath_);
        }
    }

    std::filesystem::path game() const {
        return dir_ / gameFolder_;
    }
    std::filesystem::path bin() const {
        return dir_ / "bin";
    }
    std::filesystem::path record() const {
        return dir_ / "record.txt";
    }
    std::filesystem::path calls() const {
        return bin() / "calls.txt";
    }
    const TempDir& dir() const {
        return dir_;
    }

    // How long the fake game runs once started.
    void runFor(std::chrono::milliseconds ms) const {
        dir_.write(gameFolder_ + "/fakegame.txt",
                   pathToUtf8(record()) + "\n" + std::to_string(ms.count()) + "\n");
    }
    // The fake game runs until `endGame`: for a test that must find it still running, however slow the
    // machine. It gives up by itself after two minutes.
    void runUntilEnded() const {
        std::error_code ec;
        std::filesystem::remove(endFile(), ec);
        dir_.write(gameFolder_ + "/fakegame.txt",
                   pathToUtf8(record()) + "\n120000\n" + pathToUtf8(endFile()) + "\n");
    }
    void endGame() const {
        dir_.write("end-game", "");
    }
    std::filesystem::path endFile() const {
        return dir_ / "end-game";
    }
    // A Windows program: on Linux a file for the fake wine to run, on Windows the fake game itself.
    void windowsProgram(const std::string& name) const {
#ifdef _WIN32
        nativeProgram(name);
#else
        dir_.write(gameFolder_ + "/" + name, "MZ\x90 fake program");
#endif
    }
    // The fake game itself under that name, started directly; not executable, as a download leaves it.
    void nativeProgram(const std::string& name) const {
        std::filesystem::copy_file(ZARVEK_FAKEGAME, game() / pathFromUtf8(name),
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(game() / pathFromUtf8(name), std::filesystem::perms::owner_read |
                                                                      std::filesystem::perms::owner_write);
    }

    // The PATH for the process: our wine first, or no wine at all.
    void withWine() {
        setPath(pathToUtf8(bin()) + ":/usr/bin:/bin");
    }
    void withoutWine() {
        std::filesystem::create_directories(dir_ / "empty");
        setPath(pathToUtf8(dir_ / "empty"));
    }

    // The lines the fake game recorded, once it has; bounded so that a broken start fails the test.
    std::vector<std::string> recorded() const {
        return lines(record());
    }
    std::vector<std::string> wineCalls() const {
        return lines(calls());
    }

    static std::vector<std::string> lines(const std::filesystem::path& p) {
        for (int i = 0; i < 500 && !std::filesystem::exists(p); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::vector<std::string> out;
        const std::string text = readAll(p);
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) {
                end = text.size();
            }
            out.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return out;
    }

  private:
    static const char* fakeGameName() {
#ifdef _WIN32
        return "fakegame.exe";
#else
        return "fakegame";
#endif
    }
    void setPath(const std::string& path) {
        if (!oldPath_) {
            oldPath_ = environmentVariable("PATH").value_or("/usr/bin:/bin");
        }
        setEnvironmentVariable("PATH", path);
    }

    std::string gameFolder_;
    TempDir dir_;
    std::optional<std::string> oldPath_;
};

}  // namespace zarvek::testing
