// zarvek-publish launcher: the signed description of a launcher build (launcher.json).

#include <fmt/format.h>

#include "base/crypto.h"
#include "base/file.h"
#include "base/json.h"
#include "base/text.h"
#include "cli.h"
#include "commands.h"
#include "content/defaults.h"
#include "content/signed.h"
#include "content/launcher_info.h"

namespace zarvek::publish {

int runLauncher(std::span<const std::string> args) {
    static constexpr FlagDef known[] = {{"--key", true}, {"--exe", true},   {"--version", true},
                                        {"--url", true}, {"--notes", true}, {"--required", false},
                                        {"--out", true}};
    auto flags = parseFlags(args, known);
    if (!flags) {
        return reportError(flags.error());
    }
    std::string keyFile, exeFile, out;
    LauncherInfo info;
    for (const Flag& f : *flags) {
        if (f.name == "--key")
            keyFile = f.value;
        if (f.name == "--exe")
            exeFile = f.value;
        if (f.name == "--version")
            info.Version = f.value;
        if (f.name == "--url")
            info.URL = f.value;
        if (f.name == "--notes")
            info.Notes = f.value;
        if (f.name == "--required")
            info.Required = true;
        if (f.name == "--out")
            out = f.value;
    }
    if (keyFile.empty() || exeFile.empty() || info.Version.empty() || info.URL.empty() || out.empty()) {
        return reportError(Error("нужны --key, --exe, --version, --url и --out"));
    }
    auto key = LoadPrivateKey(keyFile);
    if (!key) {
        return reportError(key.error());
    }
    auto exe = readFile(exeFile, static_cast<std::size_t>(kMaxLauncherSize));
    if (!exe) {
        return reportError(exe.error());
    }
    if (exe->empty()) {
        return reportError(Error(fmt::format("файл {} пуст", exeFile)));
    }
    // Installed launchers refuse a build whose own block names another version; refuse it here first.
    auto defaults = ReadExeDefaults(*exe);
    if (!defaults) {
        return reportError(Error::wrap(exeFile, defaults.error()));
    }
    if (defaults->Version != info.Version) {
        return reportError(Error(fmt::format("в файле {} версия {}, а не {}", exeFile,
                                             text::quote(defaults->Version), text::quote(info.Version))));
    }
    info.Size = static_cast<std::int64_t>(exe->size());
    info.Hash = sha256Hex(*exe);
    auto signedFile = Sign(*key, kKindLauncher, json::encode(info));
    if (!signedFile) {
        return reportError(signedFile.error());
    }
    if (auto written = replaceFile(out, *signedFile, std::filesystem::perms(0644)); !written) {
        return reportError(written.error());
    }
    return 0;
}

}  // namespace zarvek::publish
