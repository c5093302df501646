#pragma once
// The page files built into the executable.

#include <optional>
#include <span>
#include <string_view>

namespace zarvek {

struct EmbeddedFile {
    std::string_view path;  // "/index.html"
    std::string_view data;
};

std::span<const EmbeddedFile> embeddedFiles();
// The file at an URL path; "/" is "/index.html".
std::optional<EmbeddedFile> findEmbeddedFile(std::string_view path);
// Content type by the file's extension.
std::string_view contentTypeFor(std::string_view path);

}  // namespace zarvek
