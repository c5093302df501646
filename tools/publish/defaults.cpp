// zarvek-publish defaults: shows or rewrites the built-in defaults block of a launcher executable.

#include <optional>

#include <fmt/format.h>

#include "base/crypto.h"
#include "base/file.h"
#include "base/path_text.h"
#include "base/text.h"
#include "commands.h"
#include "content/defaults.h"
#include "content/signed.h"

namespace zarvek::publish {

namespace {

// The checked request. An unset optional means that the block keeps its present value, which
// differs from setting it to an empty or false one.
struct Plan {
    std::string exe;
    std::string out;
    std::optional<std::string> version;
    std::optional<std::vector<std::string>> configURLs;
    std::optional<std::string> pubKey;
    std::optional<bool> setup;
    bool show = false;

    // Tests whether the values are present, not what they are: --no-setup stores false in setup,
    // and that still counts as an edit.
    bool edits() const { return version || configURLs || pubKey || setup; }
};

// What the words say, before they are checked together.
struct Words {
    std::string exe, out, version, pubKey;
    std::vector<std::string> configURLs;
    bool setup = false, noSetup = false, show = false;
};

// Turns the raw words into a Plan during parsing, so a problem is thrown as UsageProblem and not
// returned as a Status. The command is needed to tell an option that was given from one left at
// its default.
Plan makePlan(const Words& words, const CLI::App& command) {
    Plan plan;
    plan.exe = words.exe;
    plan.out = words.out;
    plan.show = words.show;
    for (const char* name : {"--exe", "--out", "--version", "--pubkey", "--config-url"}) {
        const CLI::Option* option = command.get_option(name);
        // An option that was not given has no results, so its empty default is not refused here. A
        // repeated --config-url has each of its values looked at.
        for (const std::string& value : option->results()) {
            if (value.empty()) {
                throw cli::UsageProblem(fmt::format("пустое значение параметра {}", name));
            }
        }
    }
    if (command.count("--version") > 0) {
        plan.version = words.version;
    }
    // The flags together are the new list; the old one is replaced, not extended.
    if (command.count("--config-url") > 0) {
        plan.configURLs = words.configURLs;
    }
    if (command.count("--pubkey") > 0) {
        plan.pubKey = words.pubKey;
    }
    // The two flags exclude each other, so words.setup alone carries the answer: true for --setup,
    // false for --no-setup.
    if (words.setup || words.noSetup) {
        plan.setup = words.setup;
    }
    // --out without edits is a valid request and goes through the patching path with nothing to
    // change.
    if (!plan.edits() && plan.out.empty() && !plan.show) {
        throw cli::UsageProblem("нечего делать: укажите изменения, --out или --show");
    }
    return plan;
}

// The block's JSON text as it stands in the file, without its padding; only a block that parses is shown.
Result<std::string> blockJSON(std::string_view data) {
    std::size_t offset = ZTRY(FindBlob(data));
    std::string_view block = data.substr(offset, kBlobSize);
    // ParseBlob is called only for its verdict. The text returned is cut from the raw block after
    // the kBlobStart marker, so it is shown as stored and not encoded anew.
    ZTRY(ParseBlob(block));
    return std::string(text::trim(block.substr(kBlobStart.size(), kBlobJSONSize)));
}

Status run(Plan plan) {
    // Parsing and encoding again puts the key into the block in the form EncodePublicKey gives,
    // and a bad key fails before the executable is read.
    if (plan.pubKey) {
        plan.pubKey = EncodePublicKey(ZTRY(ParsePublicKey(*plan.pubKey)));
    }
    std::string data = ZTRY(readFile(pathFromUtf8(plan.exe)));
    // makePlan has refused a plan with no edits, no --out and no --show, so only --show can lead
    // here. Nothing is written on this path.
    if (!plan.edits() && plan.out.empty()) {
        fmt::print("{}\n", ZTRY(blockJSON(data)));
        return {};
    }
    // The callback assigns only the fields the plan holds; the rest of d stays as it was handed
    // in.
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
    // Read before the write, because without --out the target is this same file. The mask used
    // below keeps only the read, write and execute bits: 0755 stays 0755, while 04755 becomes
    // 0755.
    std::filesystem::perms perms = std::filesystem::status(pathFromUtf8(plan.exe), ec).permissions();
    if (ec) {
        return fail(
            Error(fmt::format("не удалось прочитать права файла {}: {}", plan.exe, systemErrorText(ec))));
    }
    // The copy must still run: it keeps the permission bits of the executable it came from.
    ZTRY(
        writeFileAtomic(pathFromUtf8(plan.out.empty() ? plan.exe : plan.out), patched,
                        {static_cast<unsigned>(perms & std::filesystem::perms::all), TemporaryName::Unique}));
    // Prints the block from the patched bytes in memory, after the write has succeeded.
    if (plan.show) {
        fmt::print("{}\n", ZTRY(blockJSON(patched)));
    }
    return {};
}

}  // namespace

CommandRun defineDefaults(CLI::App& command) {
    auto words = std::make_shared<Words>();
    auto plan = std::make_shared<Plan>();
    command.add_option("--exe", words->exe, "файл лаунчера")->type_name("FILE")->required();
    command.add_option("--out", words->out, "записать результат в этот файл, а не на место --exe")
        ->type_name("FILE");
    command.add_option("--version", words->version, "новая версия лаунчера")->type_name("V");
    command
        .add_option("--config-url", words->configURLs, "адрес config.json (можно несколько: новый список)")
        ->type_name("URL");
    command.add_option("--pubkey", words->pubKey, "открытый ключ проекта, 44 символа base64")
        ->type_name("KEY");
    CLI::Option* setup = command.add_flag("--setup", words->setup, "копия запускается как установщик");
    CLI::Option* noSetup = command.add_flag("--no-setup", words->noSetup, "копия запускается как лаунчер");
    setup->excludes(noSetup);
    command.add_flag("--show", words->show, "напечатать JSON блока");
    // CLI11 calls this once the command's words are parsed, so makePlan sees the filled Words. The
    // plan is shared with the lambda returned below, which runs later and passes a copy that run
    // may change.
    command.callback([words, plan, &command] { *plan = makePlan(*words, command); });
    return [plan] { return run(*plan); };
}

}  // namespace zarvek::publish
