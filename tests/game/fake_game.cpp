// The fake game: behaves as the game does for the launcher. It reads "fakegame.txt" in its working
// folder (line 1: the file to record into, line 2: how many milliseconds to run), records its working
// folder and arguments there, runs for that long under whatever name it was started as, then ends.

#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    std::ifstream config("fakegame.txt");
    std::string recordPath;
    std::string runMs;
    if (!std::getline(config, recordPath) || !std::getline(config, runMs)) {
        return 3;
    }
    char cwd[PATH_MAX] = {};
    if (::getcwd(cwd, sizeof cwd) == nullptr) {
        return 4;
    }
    {
        std::ofstream record(recordPath + ".part", std::ios::binary);
        record << "cwd=" << cwd << "\n";
        record << "argv0=" << argv[0] << "\n";
        for (int i = 1; i < argc; ++i) {
            record << "arg=" << argv[i] << "\n";
        }
    }
    // Appears whole, so a reader never sees half a record.
    std::rename((recordPath + ".part").c_str(), recordPath.c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(runMs)));
    return 0;
}
