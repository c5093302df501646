// The SA-MP client's settings file: reading never fails, and a rewrite keeps the file readable with the
// value set.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "game/samp_cfg.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zarvek;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto values = parseCfg(input);
    if (values.size() != 6 || values["fpslimit"] < 20 || values["fpslimit"] > 90 || values["pagesize"] < 10 ||
        values["pagesize"] > 20) {
        std::abort();
    }
    auto rewritten = rewriteCfg(input, "fpslimit", "77");
    if (!rewritten) {
        if (size <= kCfgSizeLimit) {
            std::abort();
        }
        return 0;
    }
    if (parseCfg(*rewritten)["fpslimit"] != 77 || rewritten->empty() || rewritten->back() != '\n') {
        std::abort();
    }
    // Rewriting again with the same value settles at once: the second rewrite may still turn a stray
    // carriage return that now stands before a line feed into a CR LF file, the third changes nothing.
    auto again = rewriteCfg(*rewritten, "fpslimit", "77");
    if (!again || parseCfg(*again)["fpslimit"] != 77) {
        std::abort();
    }
    auto third = rewriteCfg(*again, "fpslimit", "77");
    if (!third || *third != *again) {
        std::abort();
    }
    return 0;
}
