/*
 * Looks up the built-in page files by URL path and picks a content type from the path's ending.
 */
#include "frontend/embedded.h"

namespace zarvek {

std::optional<EmbeddedFile> findEmbeddedFile(std::string_view path) {
    if (path == "/") {
        path = "/index.html";
    }
    // Compares whole paths with letter case, so "/index.html?x" finds nothing. The returned copy
    // holds views, not the file's bytes.
    for (const EmbeddedFile& f : embeddedFiles()) {
        if (f.path == path) {
            return f;
        }
    }
    return std::nullopt;
}

std::string_view contentTypeFor(std::string_view path) {
    struct Type {
        std::string_view extension;
        std::string_view type;
    };
    static constexpr Type types[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".webp", "image/webp"},
        {".woff2", "font/woff2"},
        {".txt", "text/plain; charset=utf-8"},
        {".ico", "image/x-icon"},
    };
    for (const Type& t : types) {
        if (path.size() >= t.extension.size() &&
            path.substr(path.size() - t.extension.size()) == t.extension) {
            return t.type;
        }
    }
    // Also the answer for "/", which is mapped to "/index.html" only in findEmbeddedFile; the path
    // of the found file gives the HTML type.
    return "application/octet-stream";
}

}  // namespace zarvek
