/*
 * Checks command-line words against a table of known flags, prints errors on one line, and
 * replaces files whole. In replaceFile the data goes through writeAll into a temporary file. The
 * target itself is touched only by the final rename, after the data has been flushed and the
 * descriptor closed.
 */
#include "cli.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "base/file.h"
#include "base/text.h"

namespace zarvek::publish {

Result<std::vector<Flag>> parseFlags(std::span<const std::string> args, std::span<const FlagDef> known) {
    std::vector<Flag> flags;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const FlagDef* def = nullptr;
        for (const FlagDef& candidate : known) {
            if (arg == candidate.name) {
                def = &candidate;
            }
        }
        if (def == nullptr) {
            if (arg.starts_with("-")) {
                return fail(fmt::format("неизвестный параметр {}", text::quote(arg)));
            }
            return fail(fmt::format("лишний аргумент {}", text::quote(arg)));
        }
        Flag flag{arg, {}};
        if (def->takesValue) {
            if (i + 1 >= args.size()) {
                return fail(fmt::format("у параметра {} нет значения", arg));
            }
            // The next word is taken as it stands, even when it begins with "--". Stepping i here
            // keeps the loop from reading it as a flag: for "--out" at 0 and "x" at 1, the loop
            // goes on at 2.
            flag.value = args[++i];
        }
        flags.push_back(std::move(flag));
    }
    return flags;
}

int reportError(const Error& error) {
    std::string line = error.text();
    for (char& c : line) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    fmt::print(stderr, "zarvek-publish: {}\n", line);
    return 1;
}

namespace {

// write may take fewer bytes than asked: of 10 bytes it may take 4, and the next call then gets
// the last 6. EINTR means that nothing was written, so the same call is repeated.
Status writeAll(int fd, std::string_view data, const std::filesystem::path& path) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(fileError("не удалось записать", path, errno));
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace

Status replaceFile(const std::filesystem::path& target, std::string_view data, std::filesystem::perms perms) {
    std::filesystem::path dir = target.parent_path();
    if (dir.empty()) {
        dir = ".";
    }
    // Beside the target, so that the rename stays on one file system and is atomic.
    std::string pattern = (dir / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        return fail(fileError("не удалось создать временный файл", pattern, errno));
    }
    std::filesystem::path tmp = pattern;
    // For failures while fd is still open. The Error is built before the call, so errno is read
    // before close and unlink can change it.
    auto abandon = [&](Error e) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return fail(std::move(e));
    };
    // mkostemp creates the file as 0600; the copy gets the permission bits asked for before any byte lands.
    if (::fchmod(fd, static_cast<mode_t>(perms)) != 0) {
        return abandon(fileError("не удалось задать права файла", tmp, errno));
    }
    if (auto r = writeAll(fd, data, tmp); !r) {
        return abandon(r.error());
    }
    if (::fsync(fd) != 0) {
        return abandon(fileError("не удалось записать", tmp, errno));
    }
    if (::close(fd) != 0) {
        // abandon would close fd a second time, and on Linux the descriptor is gone even when
        // close fails. errno is saved because unlink may overwrite it.
        int code = errno;
        ::unlink(tmp.c_str());
        return fail(fileError("не удалось записать", tmp, code));
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        int code = errno;
        ::unlink(tmp.c_str());
        return fail(fileError("не удалось заменить файл", target, code));
    }
    // Makes the rename itself durable; the file is complete either way.
    int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The target already holds the new data here, so failing to open the folder is not an error.
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return {};
}

}  // namespace zarvek::publish
