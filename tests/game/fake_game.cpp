// The fake game: behaves as the game does for the launcher. It reads "fakegame.txt" in its working
// folder (line 1: the file to record into, line 2: how many milliseconds to run at most, an optional line
// 3: a file whose appearance ends it sooner), records its working folder and arguments there, runs under
// whatever name it was started as, then ends. A test that must see the game running gives it an end file
// and ends it when it has looked, so no machine is too slow for the game's time; it ends too once its
// folder is gone, so a failed test leaves nothing running. On Windows it is a real Windows program that
// the launcher starts itself; on Linux the fake wine runs it.
// Every text it records is UTF-8, so that a Cyrillic game folder reads back as the test wrote it.

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/file.h"
#include "base/path_text.h"

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>

#include "base/win32/wide.h"
#endif

namespace {

// The program's words as it was started, its own name first. On Windows from the wide command line:
// main's argv holds them in the ANSI code page there.
std::vector<std::string> commandLineWords([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
    std::vector<std::string> words;
#ifdef _WIN32
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide != nullptr) {
        for (int i = 0; i < count; ++i) {
            words.push_back(zarvek::win32::narrow(wide[i]));
        }
        ::LocalFree(wide);
    }
#else
    words.assign(argv, argv + argc);
#endif
    return words;
}

}  // namespace

int main(int argc, char** argv) {
    auto config = zarvek::readFile("fakegame.txt", 1 << 16);
    if (!config) {
        return 3;
    }
    const std::size_t firstEnd = config->find('\n');
    const std::size_t secondEnd =
        firstEnd == std::string::npos ? std::string::npos : config->find('\n', firstEnd + 1);
    if (secondEnd == std::string::npos) {
        return 3;
    }
    std::string recordPath = config->substr(0, firstEnd);
    std::string runMs = config->substr(firstEnd + 1, secondEnd - firstEnd - 1);
    const std::size_t thirdEnd = config->find('\n', secondEnd + 1);
    std::string endPath = thirdEnd == std::string::npos
                              ? std::string()
                              : config->substr(secondEnd + 1, thirdEnd - secondEnd - 1);
    // A file written in text mode on Windows ends its lines with a carriage return too.
    for (std::string* line : {&recordPath, &runMs, &endPath}) {
        if (!line->empty() && line->back() == '\r') {
            line->pop_back();
        }
    }
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) {
        return 4;
    }
    const std::vector<std::string> words = commandLineWords(argc, argv);
    std::string record = "cwd=" + zarvek::pathToUtf8(cwd) + "\n";
    record += "argv0=" + (words.empty() ? std::string() : words.front()) + "\n";
    for (std::size_t i = 1; i < words.size(); ++i) {
        record += "arg=" + words[i] + "\n";
    }
    // Appears whole, so a reader never sees half a record.
    if (!zarvek::writeFileAtomic(zarvek::pathFromUtf8(recordPath), record)) {
        return 5;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::stol(runMs));
    while (std::chrono::steady_clock::now() < until) {
        if (!endPath.empty() && std::filesystem::exists(zarvek::pathFromUtf8(endPath), ec)) {
            break;
        }
        // Its folder gone with the test that made it: nobody is left to end it.
        if (!std::filesystem::exists("fakegame.txt", ec)) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}
