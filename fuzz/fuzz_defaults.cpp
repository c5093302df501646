// The built-in defaults block as a tool or the program finds it in an executable file: the search for the
// one complete block, the record inside it, the key it carries, and the rewrite of the block.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "content/defaults.h"
#include "content/signed.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zarvek;
    std::string_view input(reinterpret_cast<const char*>(data), size);

    (void)ParsePublicKey(input);
    if (input.size() >= kBlobSize) {
        (void)ParseBlob(input.substr(0, kBlobSize));
    }
    // The input as the JSON part of a block: what parses must come back the same from a block of its own.
    if (input.size() <= kBlobJSONSize) {
        std::string block(kBlobStart);
        block += input;
        block.append(kBlobJSONSize - input.size(), ' ');
        block += blobEndMarker();
        if (auto parsed = ParseBlob(block)) {
            auto remade = MakeBlob(*parsed);
            if (remade) {
                auto again = ParseBlob(*remade);
                if (!again || !(*again == *parsed) || remade->size() != kBlobSize) {
                    std::abort();
                }
            }
        }
    }

    auto found = FindBlob(input);
    auto read = ReadExeDefaults(input);
    if (found.has_value() != read.has_value() && read) {
        std::abort();  // a record can only come from a block that was found
    }
    auto patched = PatchExeDefaults(input, [](Defaults& d) -> Status {
        d.Setup = !d.Setup;
        return {};
    });
    if (patched) {
        // The rewrite keeps the file's length, changes only the block, and reads back as edited.
        if (patched->size() != input.size() || !found || !read) {
            std::abort();
        }
        auto back = ReadExeDefaults(*patched);
        if (!back || back->Setup == read->Setup || back->Version != read->Version ||
            back->ConfigURLs != read->ConfigURLs || back->PubKey != read->PubKey) {
            std::abort();
        }
        if (patched->compare(0, *found, input.substr(0, *found)) != 0 ||
            patched->compare(*found + kBlobSize, std::string::npos, input.substr(*found + kBlobSize)) != 0) {
            std::abort();
        }
    }
    return 0;
}
