// zarvek-publish defaults: shows or rewrites the built-in defaults block of a launcher executable.

#include <optional>

#include <fmt/format.h>

#include "base/crypto.h"
#include "base/file.h"
#include "base/text.h"
#include "cli.h"
#include "commands.h"
#include "content/defaults.h"

namespace zarvek::publish {

namespace {

struct Plan {
    std::string exe;
    std::string out;
    std::optional<std::string> version;
    std::optional<std::vector<std::string>> configURLs;
    std::optional<std::string> pubKey;
    std::optional<bool> setup;
    bool show = false;

    bool edits() const { return version || configURLs || pubKey || setup; }
};

Result<Plan> makePlan(std::span<const std::string> args) {
    static constexpr FlagDef kFlags[] = {
        {"--exe", true},    {"--out", true},    {"--version", true},   {"--config-url", true},
        {"--pubkey", true}, {"--setup", false}, {"--no-setup", false}, {"--show", false},
    };
    std::vector<Flag> flags = ZTRY(parseFlags(args, kFlags));
    Plan plan;
    auto once = [](std::optional<std::string>& slot, const Flag& flag) -> Status {
        if (slot) {
            return fail(fmt::format("параметр {} указан несколько раз", flag.name));
        }
        if (flag.value.empty()) {
            return fail(fmt::format("пустое значение параметра {}", flag.name));
        }
        slot = flag.value;
        return {};
    };
    std::optional<std::string> exe, out;
    for (const Flag& flag : flags) {
        if (flag.name == "--exe") {
            ZTRY(once(exe, flag));
        } else if (flag.name == "--out") {
            ZTRY(once(out, flag));
        } else if (flag.name == "--version") {
            ZTRY(once(plan.version, flag));
        } else if (flag.name == "--config-url") {
            if (flag.value.empty()) {
                return fail("пустое значение параметра --config-url");
            }
            // The flags together are the new list; the old one is replaced, not extended.
            if (!plan.configURLs) {
                plan.configURLs.emplace();
            }
            plan.configURLs->push_back(flag.value);
        } else if (flag.name == "--pubkey") {
            ZTRY(once(plan.pubKey, flag));
            auto key = ZTRY(decodeKeyBytes(*plan.pubKey));
            plan.pubKey =
                base64Encode(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
        } else if (flag.name == "--setup" || flag.name == "--no-setup") {
            bool value = flag.name == "--setup";
            if (plan.setup && *plan.setup != value) {
                return fail("параметры --setup и --no-setup исключают друг друга");
            }
            plan.setup = value;
        } else if (flag.name == "--show") {
            plan.show = true;
        }
    }
    if (!exe) {
        return fail("укажите файл лаунчера: --exe FILE");
    }
    plan.exe = *exe;
    plan.out = out.value_or("");
    if (!plan.edits() && plan.out.empty() && !plan.show) {
        return fail("нечего делать: укажите изменения, --out или --show");
    }
    return plan;
}

// The block's JSON text as it stands in the file, without its padding; only a block that parses is shown.
Result<std::string> blockJSON(std::string_view data) {
    std::size_t offset = ZTRY(FindBlob(data));
    std::string_view block = data.substr(offset, kBlobSize);
    ZTRY(ParseBlob(block));
    return std::string(text::trim(block.substr(kBlobStart.size(), kBlobJSONSize)));
}

Status run(const Plan& plan) {
    std::string data = ZTRY(readFile(plan.exe));
    if (!plan.edits() && plan.out.empty()) {
        fmt::print("{}\n", ZTRY(blockJSON(data)));
        return {};
    }
    std::string patched = ZTRY(PatchExeDefaults(data, [&](Defaults& d) -> Status {
        if (plan.version) {
            d.Version = *plan.version;
        }
        if (plan.configURLs) {
            d.ConfigURLs = *plan.configURLs;
        }
        if (plan.pubKey) {
            d.PubKey = *plan.pubKey;
        }
        if (plan.setup) {
            d.Setup = *plan.setup;
        }
        return {};
    }));
    std::error_code ec;
    std::filesystem::perms perms = std::filesystem::status(plan.exe, ec).permissions();
    if (ec) {
        return fail(Error(fmt::format("не удалось прочитать права файла {}: {}", plan.exe, ec.message())));
    }
    // The copy must still run: it keeps the permission bits of the executable it came from.
    ZTRY(replaceFile(plan.out.empty() ? plan.exe : plan.out, patched, perms & std::filesystem::perms::all));
    if (plan.show) {
        fmt::print("{}\n", ZTRY(blockJSON(patched)));
    }
    return {};
}

}  // namespace

int runDefaults(std::span<const std::string> args) {
    auto plan = makePlan(args);
    if (!plan) {
        return reportError(plan.error());
    }
    if (auto r = run(*plan); !r) {
        return reportError(r.error());
    }
    return 0;
}

}  // namespace zarvek::publish
