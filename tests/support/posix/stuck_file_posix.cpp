/*
 * Uses a named pipe as a file whose opening for writing can be made to block. While reader_ is
 * open a writer gets through; once hold closes it, a blocking open for writing waits until release
 * opens it again. If the pipe cannot be made, reason_ says why and release does nothing.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/stuck_file.h"

namespace zarvek::testing {

StuckFile::StuckFile(const std::filesystem::path& path) : path_(path) {
    if (::mkfifo(path.c_str(), 0644) != 0) {
        reason_ = std::string("no named pipe can be made here: ") + std::strerror(errno);
        return;
    }
    release();
}

StuckFile::~StuckFile() {
    if (reader_ >= 0) {
        ::close(reader_);
    }
}

void StuckFile::hold() {
    if (reader_ >= 0) {
        ::close(reader_);
        reader_ = -1;
    }
}

void StuckFile::release() {
    if (reader_ < 0 && reason_.empty()) {
        // A reader that does not wait for a writer; its being there lets a writer's open through.
        reader_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
}

std::string StuckFile::take() {
    std::string out;
    char buf[4096];
    // The descriptor does not block: read gives -1 when a writer is there but silent and 0 when
    // there is none, and both end the loop. While held, the result is empty.
    for (ssize_t n; reader_ >= 0 && (n = ::read(reader_, buf, sizeof buf)) > 0;) {
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace zarvek::testing
