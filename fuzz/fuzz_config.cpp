// The configuration document and the helpers it shares: relaxing, web-page detection, nicknames.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json.h"
#include "base/text.h"
#include "content/config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zarvek;
    std::string_view input(reinterpret_cast<const char*>(data), size);

    // Relaxing only ever removes text or replaces a comment by one character.
    std::string relaxed = relaxJSON(input);
    if (relaxed.size() > input.size()) {
        std::abort();
    }
    (void)LooksLikeHTML(input);
    (void)CheckNick(input, true);
    (void)CheckNick(input, false);
    (void)validServerHost(input);

    auto cfg = ParseConfig(input, "https://zarvek.example/launcher/config.json");
    if (cfg) {
        if (cfg->Servers.size() > 20 || cfg->News.size() > 30 || cfg->Project.empty() ||
            cfg->Manifest.empty()) {
            std::abort();
        }
        for (const ServerEntry& s : cfg->Servers) {
            if (!s.Host.empty() && (!validServerHost(s.Host) || s.Port < 1 || s.Port > 65535)) {
                std::abort();
            }
        }
        for (const auto& [name, url] : cfg->Links) {
            if (!text::startsWith(url, "http://") && !text::startsWith(url, "https://")) {
                std::abort();
            }
        }
        // What was accepted survives the cache and reads the same from it.
        auto cache =
            decodeConfigCache(encodeConfigCache("https://zarvek.example/launcher/config.json", input));
        if (!cache || cache->Body != input) {
            std::abort();
        }
        auto again = ParseConfig(cache->Body, cache->URL);
        if (!again || json::encode(*again) != json::encode(*cfg)) {
            std::abort();
        }
    }
    auto noBase = ParseConfig(input, "");
    if (noBase && !noBase->Links.empty()) {
        std::abort();
    }
    return 0;
}
