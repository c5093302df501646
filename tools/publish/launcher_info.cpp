// zarvek-publish launcher: the signed description of a launcher build (launcher.json).

#include <fmt/format.h>

#include "base/crypto.h"
#include "base/file.h"
#include "base/json.h"
#include "base/path_text.h"
#include "base/text.h"
#include "commands.h"
#include "content/defaults.h"
#include "content/launcher_info.h"
#include "content/signed.h"

namespace zarvek::publish {

namespace {

// The command line fills Version, URL, Notes and Required of info; Size and Hash are worked out
// from the executable.
struct LauncherOptions {
    std::string key;
    std::string exe;
    std::string out;
    LauncherInfo info;
};

Status describeLauncher(const LauncherOptions& options) {
    // A copy, since the options are const and Size and Hash are still to be filled in.
    LauncherInfo info = options.info;
    const std::string& exeFile = options.exe;
    // Marking an option as required makes it present but does not give it text, so empty values
    // are refused here, before the key is loaded.
    if (info.Version.empty() || info.URL.empty()) {
        return fail("пустая версия или адрес сборки");
    }
    PrivateKey key = ZTRY(LoadPrivateKey(pathFromUtf8(options.key)));
    std::string exe = ZTRY(readFile(pathFromUtf8(exeFile), static_cast<std::size_t>(kMaxLauncherSize)));
    if (exe.empty()) {
        return fail(fmt::format("файл {} пуст", exeFile));
    }
    // Installed launchers refuse a build whose own block names another version; refuse it here first.
    auto defaults = ReadExeDefaults(exe);
    if (!defaults) {
        return fail(Error::wrap(exeFile, defaults.error()));
    }
    // The versions are compared as exact text: a block that says 1.4.0 does not match --version
    // 1.4.
    if (defaults->Version != info.Version) {
        return fail(fmt::format("в файле {} версия {}, а не {}", exeFile, text::quote(defaults->Version),
                                text::quote(info.Version)));
    }
    // Size and hash come from the same bytes whose block was just checked, so they agree even if
    // the file on disk changes meanwhile.
    info.Size = static_cast<std::int64_t>(exe.size());
    info.Hash = sha256Hex(exe);
    // Encoding must follow the two assignments above, because the signature covers the finished
    // JSON text.
    std::string signedFile = ZTRY(Sign(key, kKindLauncher, json::encode(info)));
    // Mode 0644 lets everyone read the result, which holds only the signed description and not the
    // key.
    return writeFileAtomic(pathFromUtf8(options.out), signedFile, {0644, TemporaryName::Unique});
}

}  // namespace

// Several options write straight into o->info, so describeLauncher starts from a partly filled
// description.
CommandRun defineLauncher(CLI::App& command) {
    auto o = std::make_shared<LauncherOptions>();
    command.add_option("--key", o->key, "закрытый ключ проекта (PEM)")->type_name("KEYFILE")->required();
    command.add_option("--exe", o->exe, "файл новой сборки лаунчера")->type_name("FILE")->required();
    command.add_option("--version", o->info.Version, "версия сборки; должна совпадать с версией в её блоке")
        ->type_name("V")
        ->required();
    command.add_option("--url", o->info.URL, "адрес файла сборки, относительно launcher.json")
        ->type_name("REF")
        ->required();
    command.add_option("--notes", o->info.Notes, "что нового, для игрока")->type_name("TEXT");
    command.add_flag("--required", o->info.Required, "обновление обязательно");
    command.add_option("--out", o->out, "файл launcher.json")->type_name("FILE")->required();
    return [o] { return describeLauncher(*o); };
}

}  // namespace zarvek::publish
