// Path rules and web addresses: CleanRel, keep patterns, reference resolution, file addresses.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/text.h"
#include "content/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zarvek;
    std::string_view input(reinterpret_cast<const char*>(data), size);

    auto clean = CleanRel(input);
    if (clean) {
        auto again = CleanRel(*clean);
        if (clean->find('\\') != std::string::npos || !again || *again != *clean ||
            clean->size() != input.size()) {
            std::abort();
        }
        (void)FileURL("https://cdn.example/game", *clean);
    }

    // The first line is a keep pattern, the rest a path.
    std::size_t nl = input.find('\n');
    Manifest m;
    m.Keep.emplace_back(input.substr(0, nl));
    std::string_view path = nl == std::string_view::npos ? input : input.substr(nl + 1);
    bool kept = m.Kept(path);
    // Letter case never matters.
    if (m.Kept(LowerPath(path)) != kept) {
        std::abort();
    }

    for (std::string_view base : {"https://zarvek.example/launcher/manifest.json", "http://a/b/c/d;p?q"}) {
        auto resolved = ResolveURL(base, input);
        if (resolved) {
            if (!text::startsWith(*resolved, "http://") && !text::startsWith(*resolved, "https://")) {
                std::abort();
            }
            // A resolved address is already in its final form.
            auto again = ResolveURL(base, *resolved);
            if (!again || *again != *resolved) {
                std::abort();
            }
        }
        (void)resolveReference(base, input);
    }
    (void)ResolveURL(input, "game/");
    return 0;
}
