/*
 * Gives a test a folder that lives as long as its object: the operating system's half makes it and
 * later restores the rights that removal needs. Files are written through the project's own file
 * layer, whose errors are turned into exceptions here.
 */
#include "support/temp_dir.h"

#include <stdexcept>

#include "base/file.h"
#include "base/file_io.h"
#include "base/path_text.h"
#include "support/temp_dir_os.h"

namespace zarvek::testing {

TempDir::TempDir() : path_(os::makeUniqueFolder()) {}

TempDir::~TempDir() {
    os::makeRemovable(path_);
    std::error_code ec;
    // The error code form keeps a failed removal from throwing out of the destructor, which would
    // end the process.
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::operator/(std::string_view name) const {
    // In the system's own separators, as the system hands a path back (backslashes on Windows), so that
    // a test compares like with like.
    return (path_ / pathFromUtf8(name)).make_preferred();
}

std::filesystem::path TempDir::write(std::string_view relative, std::string_view data) const {
    std::filesystem::path p = *this / relative;
    std::filesystem::create_directories(p.parent_path());
    auto file = File::create(p, 0644);
    if (!file) {
        throw std::runtime_error(fileError("cannot create", p, file.error()).text());
    }
    if (auto written = file->writeAll(data); !written) {
        throw std::runtime_error(fileError("cannot write", p, written.error()).text());
    }
    // A write error may surface only on closing, so this result counts too.
    if (auto closed = file->close(); !closed) {
        throw std::runtime_error(fileError("cannot write", p, closed.error()).text());
    }
    return p;
}

std::string readAll(const std::filesystem::path& path) {
    auto data = readFile(path);
    return data ? std::move(*data) : std::string();
}

}  // namespace zarvek::testing
