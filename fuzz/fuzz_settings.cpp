// settings.json as the store reads it (a wrong type keeps the default, then every value is brought into
// range), and the "set" requests of the page. The input starts with the file text; after a zero byte
// come key=value lines applied as the page would send them.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/text.h"
#include "launcher/settings.h"

namespace {

void checkInRange(const zarvek::Settings& s) {
    using zarvek::Settings;
    if (s.Threads < Settings::kMinThreads || s.Threads > Settings::kMaxThreads || s.SpeedLimit < 0 ||
        s.SpeedLimit > Settings::kMaxSpeedLimit || s.Nicks.size() > Settings::kMaxNicks ||
        zarvek::text::codePointCount(s.SeenVersion) > Settings::kMaxSeenVersion) {
        std::abort();
    }
    if (s.AfterLaunch != "minimize" && s.AfterLaunch != "close" && s.AfterLaunch != "stay") {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zarvek;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string_view fileText = input.substr(0, input.find('\0'));
    std::string_view requests =
        fileText.size() < input.size() ? input.substr(fileText.size() + 1) : std::string_view();

    Settings settings;
    Settings decoded = settings;
    if (json::decode(fileText, decoded, json::Mode::KeepDefaults)) {
        settings = std::move(decoded);
    }
    settings.normalize();
    checkInRange(settings);

    // What is saved reads back as the same record.
    std::string saved = encodeSettings(settings);
    Settings reread;
    if (!json::decode(saved, reread, json::Mode::KeepDefaults)) {
        std::abort();
    }
    reread.normalize();
    if (!(reread == settings)) {
        std::abort();
    }

    while (!requests.empty()) {
        std::string_view line = requests.substr(0, requests.find('\n'));
        requests.remove_prefix(std::min(requests.size(), line.size() + 1));
        auto eq = line.find('=');
        std::string_view key = line.substr(0, eq);
        std::string_view value = eq == std::string_view::npos ? std::string_view() : line.substr(eq + 1);
        (void)applySetting(settings, key, value, "1.1");
        checkInRange(settings);
        // The file may hold longer values; what the page sets is limited (trimmed first, then cut, so
        // a cut may end in a blank: the count is what is limited).
        if ((key == "nick" && text::codePointCount(settings.Nick) > Settings::kMaxNick) ||
            (key == "server" && text::codePointCount(settings.Server) > Settings::kMaxServer)) {
            std::abort();
        }
    }
    return 0;
}
