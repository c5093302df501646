// The program the platform tests start: it reports what it was started with, runs until told to stop,
// or holds a named lock, so that a test sees the system's side of a start, a process list or a lock.
//
//   args OUT ARG...    writes its working folder and every ARG to OUT, one per line, each in hex
//   wait READY STOP    writes READY, then runs until STOP exists or READY is gone (two minutes at most)
//   hold NAME          takes the lock NAME, prints "held" or "busy", then runs until killed (two minutes)
//   ask NAME           asks the holder of NAME to show itself, prints "shown" or the error

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/file.h"
#include "base/path_text.h"
#include "platform/hand_over.h"
#include "platform/named_lock.h"

#ifdef _WIN32
#include "base/win32/wide.h"
#endif

namespace {

using namespace std::chrono_literals;
constexpr auto kLongest = std::chrono::minutes(2);

std::string hex(std::string_view s) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (char c : s) {
        auto b = static_cast<unsigned char>(c);
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

int run(const std::vector<std::string>& args) {
    using namespace zarvek;
    if (args.size() >= 2 && args[0] == "args") {
        std::string report = hex(pathToUtf8(std::filesystem::current_path())) + "\n";
        for (std::size_t i = 2; i < args.size(); ++i) {
            report += hex(args[i]) + "\n";
        }
        report += "end\n";
        return writeFileAtomic(pathFromUtf8(args[1]), report) ? 0 : 2;
    }
    if (args.size() == 3 && args[0] == "wait") {
        if (!writeFileAtomic(pathFromUtf8(args[1]), "ready\n")) {
            return 2;
        }
        const auto deadline = std::chrono::steady_clock::now() + kLongest;
        std::error_code ec;
        // A test that removes its folder without a word ends it too: a program left running would keep a
        // test runner waiting for the output it holds.
        while (!std::filesystem::exists(pathFromUtf8(args[2]), ec) &&
               std::filesystem::exists(pathFromUtf8(args[1]), ec) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        return 0;
    }
    if (args.size() == 2 && args[0] == "hold") {
        auto dir = instanceDir();
        auto lock =
            dir ? NamedLock::tryAcquire(*dir, args[1]) : Result<std::optional<NamedLock>>(fail(dir.error()));
        std::printf("%s\n", lock && lock->has_value() ? "held" : "busy");
        std::fflush(stdout);
        std::this_thread::sleep_for(kLongest);
        return 0;
    }
    if (args.size() == 2 && args[0] == "ask") {
        auto dir = instanceDir();
        Status asked = dir ? askToShow(*dir, args[1], std::chrono::seconds(30)) : Status(fail(dir.error()));
        std::printf("%s\n", asked ? "shown" : asked.error().text().c_str());
        std::fflush(stdout);
        return asked ? 0 : 1;
    }
    std::fprintf(stderr, "usage: args OUT ARG... | wait READY STOP | hold NAME | ask NAME\n");
    return 64;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    // The C runtime's own reading of the command line, the one every Windows program gets.
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        args.push_back(zarvek::win32::narrow(argv[i]));
    }
    return run(args);
}
#else
int main(int argc, char** argv) {
    return run(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
