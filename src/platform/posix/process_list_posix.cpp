// The process list read from /proc.

#include <dirent.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <fstream>
#include <memory>
#include <optional>

#include "base/case_fold.h"
#include "base/file.h"
#include "base/text.h"
#include "platform/process.h"

namespace zarvek {

namespace {

// The kernel keeps at most 15 bytes of a command name.
constexpr std::size_t kCommNameLimit = 15;
constexpr std::size_t kImagePathLimit = 1024;

std::optional<std::string> readSmall(const std::string& path, std::size_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string data(limit, '\0');
    in.read(data.data(), static_cast<std::streamsize>(limit));
    data.resize(static_cast<std::size_t>(in.gcount()));
    if (in.bad()) {
        return std::nullopt;
    }
    return data;
}

// The last element of a path written with either kind of separator.
std::string_view lastElement(std::string_view path) {
    std::size_t cut = path.find_last_of("/\\");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// A Windows path that Wine shows for a Unix file: "Z:\home\x" is "/home/x". Other drives are Wine's own.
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

bool isZombie(const std::string& procDir) {
    auto stat = readSmall(procDir + "/stat", 512);
    if (!stat) {
        return false;
    }
    // "pid (comm) S ...": the state follows the last closing parenthesis.
    std::size_t close = stat->rfind(')');
    return close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] == 'Z';
}

enum class Verdict { NotIt, Inside, Elsewhere, Unreadable };

Verdict inspect(const std::string& procDir, const std::string& wanted, const std::string& prefix) {
    auto comm = readSmall(procDir + "/comm", 64);
    if (!comm) {
        return Verdict::NotIt;  // the process has ended meanwhile
    }
    if (!comm->empty() && comm->back() == '\n') {
        comm->pop_back();
    }
    bool byCommand = foldCase(*comm) == foldCase(std::string_view(wanted).substr(0, kCommNameLimit));
    auto cmdline = readSmall(procDir + "/cmdline", 8192);
    std::string first = cmdline ? std::string(cmdline->c_str()) : std::string();
    bool byFirstArgument = !first.empty() && foldCase(lastElement(first)) == foldCase(wanted);
    if (!byCommand && !byFirstArgument) {
        return Verdict::NotIt;
    }
    if (isZombie(procDir)) {
        return Verdict::NotIt;
    }
    if (byFirstArgument) {
        // Wine keeps the Windows program's path as the first argument.
        if (auto unixPath = unixPathOfWindowsPath(first)) {
            return insideFolder(*unixPath, prefix) ? Verdict::Inside : Verdict::Elsewhere;
        }
    }
    char target[kImagePathLimit + 1];
    ssize_t n = ::readlink((procDir + "/exe").c_str(), target, kImagePathLimit);
    if (n < 0 && errno == ENOENT) {
        // Ended (or became a zombie) since its name was read: gone, not hidden from us.
        return Verdict::NotIt;
    }
    if (n <= 0 || static_cast<std::size_t>(n) >= kImagePathLimit) {
        return Verdict::Unreadable;
    }
    std::string exe(target, static_cast<std::size_t>(n));
    if (exe.ends_with(" (deleted)")) {
        exe.resize(exe.size() - 10);
    }
    if (!byCommand && foldCase(lastElement(exe)) != foldCase(wanted)) {
        // Named so by its first argument only, with no path of its own to go by.
        return cmdline ? Verdict::Elsewhere : Verdict::Unreadable;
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
        Verdict v = inspect((procRoot / id).string(), wanted, prefix);
        if (v == Verdict::Inside || v == Verdict::Unreadable) {
            return true;
        }
    }
    return false;
}

}  // namespace zarvek
