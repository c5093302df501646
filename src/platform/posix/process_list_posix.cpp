// The process list read from /proc.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <memory>
#include <optional>

#include "base/case_fold.h"
#include "base/file.h"
#include "base/posix/owned_fd.h"
#include "base/text.h"
#include "platform/process.h"

namespace zarvek {

namespace {

// The kernel keeps at most 15 bytes of a command name.
constexpr std::size_t kCommNameLimit = 15;
constexpr std::size_t kImagePathLimit = 1024;

// One process's folder of the table, held open: every file is then read from the same process, and a
// number reused by a new process meanwhile yields read errors, never the newcomer's files.
class ProcessFolder {
  public:
    explicit ProcessFolder(const std::string& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW)) {}

    bool open() const { return fd_.valid(); }

    std::optional<uid_t> owner() const {
        struct stat st {};
        if (::fstat(fd_.get(), &st) != 0) {
            return std::nullopt;
        }
        return st.st_uid;
    }

    std::optional<std::string> read(const char* name, std::size_t limit) const {
        OwnedFd fd(::openat(fd_.get(), name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (!fd.valid()) {
            return std::nullopt;
        }
        std::string data(limit, '\0');
        std::size_t got = 0;
        while (got < limit) {
            ssize_t n = ::read(fd.get(), data.data() + got, limit - got);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                return std::nullopt;
            }
            if (n == 0) {
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        data.resize(got);
        return data;
    }

    // The target of a link in the folder; the error number when it cannot be read.
    std::pair<std::string, int> link(const char* name) const {
        char target[kImagePathLimit + 1];
        ssize_t n = ::readlinkat(fd_.get(), name, target, kImagePathLimit);
        if (n < 0) {
            return {{}, errno};
        }
        if (n == 0 || static_cast<std::size_t>(n) >= kImagePathLimit) {
            return {{}, ENAMETOOLONG};
        }
        return {std::string(target, static_cast<std::size_t>(n)), 0};
    }

  private:
    OwnedFd fd_;
};

// Another user's processes are none of ours: a look-alike of theirs must not keep this user's launcher
// waiting for a game that is not this user's. The kernel shows the owner twice: as the owner of the
// process's folder (its effective user, or root for a process that forbids looking into it) and as the
// real and effective ids in its status. Both must be this user; what cannot be read is not ours.
bool ownedBy(const ProcessFolder& process, uid_t uid) {
    if (process.owner() != uid) {
        return false;
    }
    auto status = process.read("status", 4096);
    if (!status) {
        return false;
    }
    std::size_t at = status->starts_with("Uid:") ? 0 : status->find("\nUid:");
    if (at == std::string::npos) {
        return false;
    }
    std::string_view ids(*status);
    ids.remove_prefix(at + (at == 0 ? 4 : 5));
    ids = ids.substr(0, ids.find('\n'));
    // "Uid:" real, effective, saved, file system.
    for (int i = 0; i < 2; ++i) {
        while (!ids.empty() && (ids.front() == ' ' || ids.front() == '\t')) {
            ids.remove_prefix(1);
        }
        uid_t id = 0;
        auto [end, ec] = std::from_chars(ids.data(), ids.data() + ids.size(), id);
        if (ec != std::errc() || end == ids.data() || id != uid) {
            return false;
        }
        ids.remove_prefix(static_cast<std::size_t>(end - ids.data()));
    }
    return true;
}

// The last element of a path written with either kind of separator.
std::string_view lastElement(std::string_view path) {
    std::size_t cut = path.find_last_of("/\\");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// The programs Wine runs a Windows program in: "wine", "wine64" or "wine32" as the builds name them,
// each directly or through its "-preloader", which reserves the Windows address space first.
bool isWineLoader(std::string_view image) {
    std::string_view file = lastElement(image);
    if (!file.starts_with("wine")) {
        return false;
    }
    file.remove_prefix(4);
    if (file.starts_with("32") || file.starts_with("64")) {
        file.remove_prefix(2);
    }
    return file.empty() || file == "-preloader";
}

// The Unix path of the Windows program a Wine process shows as its first argument: "Z:\home\x" is
// "/home/x"; Wine keeps a Unix path given to it as it is. Other drives are folders of Wine's own.
std::optional<std::string> unixPathOfWindowsPath(std::string_view path) {
    if (path.size() >= 3 && (path[0] == 'Z' || path[0] == 'z') && path[1] == ':' && path[2] == '\\') {
        std::string out(path.substr(2));
        for (char& c : out) {
            if (c == '\\') {
                c = '/';
            }
        }
        return out;
    }
    if (path.starts_with("/")) {
        return std::string(path);
    }
    return std::nullopt;
}

// Names and folders compare in the one case folding of the program, so "GTA_SA.EXE" in "Игры" is the
// game in "игры" too.
std::string foldCase(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    text::appendFolded(out, s);
    return out;
}

bool insideFolder(const std::string& path, const std::string& prefix) {
    std::string cleaned = std::filesystem::path(path).lexically_normal().string();
    return foldCase(cleaned).starts_with(prefix);
}

bool isZombie(const ProcessFolder& process) {
    auto stat = process.read("stat", 512);
    if (!stat) {
        return false;
    }
    // "pid (comm) S ...": the state follows the last closing parenthesis.
    std::size_t close = stat->rfind(')');
    return close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] == 'Z';
}

enum class Verdict { NotIt, Inside, Elsewhere, Unreadable };

Verdict inspect(const std::string& procDir, const std::string& wanted, const std::string& prefix) {
    ProcessFolder process(procDir);
    if (!process.open()) {
        return Verdict::NotIt;  // the process has ended meanwhile
    }
    auto comm = process.read("comm", 64);
    if (!comm) {
        return Verdict::NotIt;
    }
    if (!comm->empty() && comm->back() == '\n') {
        comm->pop_back();
    }
    bool byCommand = foldCase(*comm) == foldCase(std::string_view(wanted).substr(0, kCommNameLimit));
    auto cmdline = process.read("cmdline", 8192);
    std::string first = cmdline ? std::string(cmdline->c_str()) : std::string();
    bool byFirstArgument = !first.empty() && foldCase(lastElement(first)) == foldCase(wanted);
    if (!byCommand && !byFirstArgument) {
        return Verdict::NotIt;
    }
    if (!ownedBy(process, ::geteuid())) {
        return Verdict::NotIt;
    }
    if (isZombie(process)) {
        return Verdict::NotIt;
    }
    auto [exe, error] = process.link("exe");
    if (error == ENOENT) {
        // Ended (or became a zombie) since its name was read: gone, not hidden from us.
        return Verdict::NotIt;
    }
    if (error != 0) {
        return Verdict::Unreadable;
    }
    if (exe.ends_with(" (deleted)")) {
        exe.resize(exe.size() - 10);
    }
    if (isWineLoader(exe)) {
        // Wine keeps the Windows program's path as the first argument; only a Wine process of ours
        // vouches for it, as any program may call itself so.
        if (!byFirstArgument) {
            return Verdict::Elsewhere;
        }
        auto unixPath = unixPathOfWindowsPath(first);
        return unixPath && insideFolder(*unixPath, prefix) ? Verdict::Inside : Verdict::Elsewhere;
    }
    if (!byCommand && foldCase(lastElement(exe)) != foldCase(wanted)) {
        // Named so by its first argument only, and neither the game's program nor Wine's.
        return Verdict::Elsewhere;
    }
    return insideFolder(exe, prefix) ? Verdict::Inside : Verdict::Elsewhere;
}

}  // namespace

bool processRunning(std::string_view name, const std::filesystem::path& dir) {
    return processRunningIn("/proc", name, dir);
}

bool processRunningIn(const std::filesystem::path& procRoot, std::string_view name,
                      const std::filesystem::path& dir) {
    if (name.empty()) {
        return false;
    }
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir(procRoot.c_str()), ::closedir);
    if (!proc) {
        return false;
    }
    std::string prefix = foldCase(dir.lexically_normal().string());
    while (!prefix.empty() && prefix.back() == '/') {
        prefix.pop_back();
    }
    prefix += '/';
    std::string wanted(name);
    while (dirent* entry = ::readdir(proc.get())) {
        std::string_view id = entry->d_name;
        if (id.empty() || !std::isdigit(static_cast<unsigned char>(id[0]))) {
            continue;
        }
        // A process of ours whose image cannot be read counts as running from there: better to wait for
        // a game that is not ours than to start a second one.
        Verdict v = inspect((procRoot / id).string(), wanted, prefix);
        if (v == Verdict::Inside || v == Verdict::Unreadable) {
            return true;
        }
    }
    return false;
}

}  // namespace zarvek
