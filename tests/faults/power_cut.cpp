/*
 * Runs a child program with the durability shim preloaded, then turns the log it leaves into
 * simulated data loss on disk. The log file is the only link between the two halves: the child
 * must have ended before its events are read or replayed. A replay keeps, per file, the ranges
 * written since its last flush and overwrites just those with zeros.
 */
#include "power_cut.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

extern char** environ;

namespace zarvek::testing {

namespace {

using Key = std::pair<unsigned long long, unsigned long long>;  // device, inode
struct Range {
    long long offset;
    long long length;
};

}  // namespace

// The cut marker is left out, so in a log written by one thread element i is the shim's event i +
// 1, the number to pass as a cut point. A log that cannot be opened gives an empty list.
std::vector<char> shimEvents(const std::filesystem::path& log) {
    std::ifstream in(log);
    std::vector<char> out;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] != 'K') {
            out.push_back(line[0]);
        }
    }
    return out;
}

ChildRun runUnderShim(const std::vector<std::string>& args, const std::filesystem::path& log, long cutAt,
                      const std::vector<std::string>& extraEnv) {
    std::vector<std::string> env;
    // The preloaded shim comes ahead of the ASan runtime, which ASan would otherwise refuse at
    // startup. Inherited options are appended after this one, so they stay in force.
    std::string asan = "ASAN_OPTIONS=verify_asan_link_order=0";
    for (char** e = environ; *e != nullptr; ++e) {
        std::string_view entry(*e);
        if (entry.starts_with("ASAN_OPTIONS=")) {
            asan += ":" + std::string(entry.substr(13));
        } else if (!entry.starts_with("LD_PRELOAD=") && !entry.starts_with("ZARVEK_SHIM_")) {
            env.emplace_back(entry);
        }
    }
    env.push_back(asan);
    env.push_back(std::string("LD_PRELOAD=") + ZARVEK_DURABILITY_SHIM);
    env.push_back("ZARVEK_SHIM_LOG=" + log.string());
    env.push_back("ZARVEK_SHIM_CUT_AT=" + std::to_string(cutAt));
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    // Pointers are taken only once env has its final size; a later push_back could move the
    // strings and leave them dangling.
    std::vector<char*> envp;
    for (auto& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> argvText{ZARVEK_CRASH_CHILD};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argvText) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    // The shim appends, so events of an earlier run would otherwise mix with this one's.
    std::filesystem::remove(log);
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) {
        throw std::runtime_error("cannot start the crash child");
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    ChildRun run;
    if (WIFSIGNALED(status)) {
        // Death by another signal leaves cut false and exitCode at -1.
        run.cut = WTERMSIG(status) == SIGKILL;
        std::ifstream in(log);
        std::string line;
        while (std::getline(in, line)) {
            if (line.starts_with("K ")) {
                // The kind is the last word: "K 12 write" gives "write".
                run.cutKind = line.substr(line.rfind(' ') + 1);
            }
        }
    } else if (WIFEXITED(status)) {
        run.exitCode = WEXITSTATUS(status);
    }
    return run;
}

int powerCut(const std::filesystem::path& log, const std::filesystem::path& folder) {
    // Keyed by device and inode rather than path, so writes made under a temporary name still
    // count after a rename.
    std::map<Key, std::vector<Range>> dirty;
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        char kind = 0;
        fields >> kind;
        Key key{};
        if (kind == 'W') {
            Range r{};
            fields >> key.first >> key.second >> r.offset >> r.length;
            dirty[key].push_back(r);
        } else if (kind == 'F') {
            fields >> key.first >> key.second;
            dirty.erase(key);
        } else if (kind == 'S') {
            dirty.clear();
        }
    }
    int changed = 0;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        struct ::stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            continue;
        }
        auto found = dirty.find(Key{st.st_dev, st.st_ino});
        if (found == dirty.end()) {
            continue;
        }
        int fd = ::open(it->path().c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        for (const Range& r : found->second) {
            // Clipped to the present size, since writing past it would grow the file: offset 900,
            // length 200 in a 1000-byte file zeroes 100 bytes.
            long long end = std::min<long long>(r.offset + r.length, st.st_size);
            if (end > r.offset) {
                std::string zeros(static_cast<std::size_t>(end - r.offset), '\0');
                (void)::pwrite(fd, zeros.data(), zeros.size(), r.offset);
            }
        }
        ::close(fd);
        // The zeroing itself moves the modification time, so the times read beforehand are put
        // back last.
        struct ::timespec times[2] = {st.st_atim, st.st_mtim};
        ::utimensat(AT_FDCWD, it->path().c_str(), times, AT_SYMLINK_NOFOLLOW);
        ++changed;
    }
    return changed;
}

}  // namespace zarvek::testing
