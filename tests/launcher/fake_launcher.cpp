// A stand-in for a build of the launcher in the self-update tests of the Windows build, where the new
// build must be a real program. Started, it writes the marker its own file carries ("\nmarker=NAME\n", put
// there by the test after the program's bytes, before the defaults block) and its arguments, one a line,
// into "started.txt" beside itself, then ends.

#include <string>
#include <vector>

#include "base/file.h"
#include "platform/program.h"

int main(int argc, char** argv) {
    const std::filesystem::path self = zarvek::runningExecutable();
    auto bytes = zarvek::readFile(self);
    if (self.empty() || !bytes) {
        return 3;
    }
    constexpr std::string_view kMarker = "\nmarker=";
    const std::size_t at = bytes->rfind(kMarker);
    if (at == std::string::npos) {
        return 4;
    }
    const std::size_t from = at + kMarker.size();
    std::string record = bytes->substr(from, bytes->find('\n', from) - from) + "\n";
    for (const std::string& arg : zarvek::programArguments(argc, argv)) {
        record += arg + "\n";
    }
    return zarvek::writeFileAtomic(self.parent_path() / "started.txt", record) ? 0 : 5;
}
