#include "base/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace zarvek {

std::string systemErrorText(int code) {
    return std::error_code(code, std::generic_category()).message();
}

Error fileError(std::string_view what, const std::filesystem::path& path, int code) {
    return Error(fmt::format("{} {}: {}", what, path.string(), systemErrorText(code)));
}

namespace {

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_;
};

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

Status writeFileAtomic(const std::filesystem::path& path, std::string_view data) {
    std::error_code ec;
    std::filesystem::path parent = path.parent_path();
    if (!parent.empty()) {
        std::filesystem::create_directories(parent, ec);
        if (ec) {
            return fail(Error(fmt::format("не удалось создать папку {}: {}", parent.string(), ec.message())));
        }
    }
    std::filesystem::path tmp = path;
    tmp += ".tmp";
    FileDescriptor fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd.get() < 0) {
        return fail(fileError("не удалось создать файл", tmp, errno));
    }
    ZTRY(writeAll(fd.get(), data, tmp));
    // Without this flush a power cut after the rename can leave an empty file under the real name.
    if (::fsync(fd.get()) != 0) {
        return fail(fileError("не удалось записать", tmp, errno));
    }
    if (::close(fd.release()) != 0) {
        return fail(fileError("не удалось записать", tmp, errno));
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        return fail(fileError("не удалось переименовать файл", tmp, errno));
    }
    // Make the rename itself durable; a failure here leaves a complete file either way.
    FileDescriptor dir(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) {
        ::fsync(dir.get());
    }
    return {};
}

Result<std::string> readFile(const std::filesystem::path& path, std::size_t limit) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        return fail(fileError("не удалось открыть файл", path, errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        return fail(fileError("не удалось прочитать файл", path, errno));
    }
    if (S_ISDIR(st.st_mode)) {
        return fail(fileError("не удалось прочитать файл", path, EISDIR));
    }
    std::string out;
    if (st.st_size > 0) {
        if (static_cast<std::uint64_t>(st.st_size) > limit) {
            return fail(Error(fmt::format("файл {} слишком большой", path.string())));
        }
        out.reserve(static_cast<std::size_t>(st.st_size));
    }
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(fileError("не удалось прочитать файл", path, errno));
        }
        if (n == 0) {
            break;
        }
        if (out.size() + static_cast<std::size_t>(n) > limit) {
            return fail(Error(fmt::format("файл {} слишком большой", path.string())));
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace zarvek
