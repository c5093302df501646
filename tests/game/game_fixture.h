#pragma once
// A game folder with the fake game in it, and a folder with the fake wine to put first on the PATH.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/file.h"
#include "support/temp_dir.h"

namespace zarvek::testing {

class FakeGameFolder {
  public:
    FakeGameFolder() {
        std::filesystem::create_directories(game());
        std::filesystem::create_directories(bin());
        std::filesystem::copy_file(ZARVEK_FAKEGAME, bin() / "fakegame");
        std::filesystem::copy_file(ZARVEK_FAKEWINE, bin() / "wine");
        std::filesystem::permissions(bin() / "wine", std::filesystem::perms::owner_all);
        runFor(std::chrono::milliseconds(1000));  // seen by a watcher even on a loaded machine
    }
    ~FakeGameFolder() {
        if (!oldPath_.empty()) {
            ::setenv("PATH", oldPath_.c_str(), 1);
        }
    }

    std::filesystem::path game() const { return dir_ / "game folder"; }
    std::filesystem::path bin() const { return dir_ / "bin"; }
    std::filesystem::path record() const { return dir_ / "record.txt"; }
    std::filesystem::path calls() const { return bin() / "calls.txt"; }
    const TempDir& dir() const { return dir_; }

    // How long the fake game runs once started.
    void runFor(std::chrono::milliseconds ms) const {
        std::ofstream(game() / "fakegame.txt") << record().string() << "\n" << ms.count() << "\n";
    }
    // A Windows program for the fake wine to run.
    void windowsProgram(const std::string& name) const {
        std::ofstream(game() / name) << "MZ\x90\x00 fake program";
    }
    // The fake game itself under that name, started directly; not executable, as a download leaves it.
    void nativeProgram(const std::string& name) const {
        std::filesystem::copy_file(ZARVEK_FAKEGAME, game() / name,
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(
            game() / name, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }

    // The PATH for the process: our wine first, or no wine at all.
    void withWine() { setPath(bin().string() + ":/usr/bin:/bin"); }
    void withoutWine() {
        std::filesystem::create_directories(dir_ / "empty");
        setPath((dir_ / "empty").string());
    }

    // The lines the fake game recorded, once it has; bounded so that a broken start fails the test.
    std::vector<std::string> recorded() const { return lines(record()); }
    std::vector<std::string> wineCalls() const { return lines(calls()); }

    static std::vector<std::string> lines(const std::filesystem::path& p) {
        for (int i = 0; i < 500 && !std::filesystem::exists(p); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::vector<std::string> out;
        std::ifstream in(p);
        for (std::string line; std::getline(in, line);) {
            out.push_back(line);
        }
        return out;
    }

  private:
    void setPath(const std::string& path) {
        if (oldPath_.empty()) {
            const char* old = std::getenv("PATH");
            oldPath_ = old != nullptr ? old : "/usr/bin:/bin";
        }
        ::setenv("PATH", path.c_str(), 1);
    }

    TempDir dir_;
    std::string oldPath_;
};

}  // namespace zarvek::testing
