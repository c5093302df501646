#pragma once
// The manifest reader fed in pieces, so that a document coming out of decompression is decoded as it
// arrives and never held whole in memory. The JSON syntax and numbers are the JSON library's own parser's,
// the same one the JSON layer uses; this reader only maps the members onto a Manifest, with the JSON
// layer's rules (unknown members ignored, exact name first and else ignoring letter case, the last of
// duplicate members winning, null leaving a value as it was, a wrong type failing with the layer's
// wording).

#include <cstddef>
#include <memory>
#include <string_view>

#include "base/error.h"

namespace zarvek {

struct Manifest;

class ManifestReader {
  public:
    // Decodes over `out`. `expectedFiles`, when known, sizes the file list once (it is most of the memory).
    explicit ManifestReader(Manifest& out, std::size_t expectedFiles = 0);
    ~ManifestReader();
    ManifestReader(const ManifestReader&) = delete;
    ManifestReader& operator=(const ManifestReader&) = delete;

    // The next piece of the document; a syntax error ends the reading.
    Status write(std::string_view piece);
    // The end of the document: a syntax error of a cut document, or the first field error.
    Status finish();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The shortest entry of "files" a valid manifest can have ({"p":"a","s":0,"h":"<64 digits>"}): a
// document's size divided by it bounds the number of files it can list.
inline constexpr std::size_t kShortestFileEntry = 84;

}  // namespace zarvek
