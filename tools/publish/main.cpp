// zarvek-publish: the project's release tool (signing keys, signed files, the launcher's defaults block).

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "commands.h"
#include "publish_commands_content.h"

namespace {

using namespace zarvek::publish;

struct Command {
    std::string_view name;
    int (*run)(std::span<const std::string> args);
    std::string_view usage;
};

// One line per command; manifest, sign, verify and launcher join here.
constexpr Command kCommands[] = {
    {"keygen", runKeygen,
     "keygen --out KEYFILE\n"
     "      создаёт закрытый ключ Ed25519 (PEM, PKCS#8, права 0600; существующий файл не заменяется)\n"
     "      и печатает открытый ключ: 44 символа base64"},
    {"defaults", runDefaults,
     "defaults --exe FILE [--out FILE] [--version V] [--config-url URL]... [--pubkey KEY]\n"
     "         [--setup | --no-setup] [--show]\n"
     "      переписывает встроенный блок настроек лаунчера на месте или в файл --out;\n"
     "      все --config-url вместе дают новый список адресов; --show печатает JSON блока"},
    {"manifest", runManifest,
     "manifest --key KEYFILE --game DIR --version V --exe REL [--process NAME] [--arg A]...\n"
     "         [--nick registry] [--keep PATTERN]... [--files-url REF] --out SITEDIR\n"
     "      хэширует папку игры, копирует файлы в папку сайта (game/ по умолчанию)\n"
     "      и пишет рядом подписанный manifest.json"},
    {"sign", runSign,
     "sign --key KEYFILE --kind KIND --in DOC --out FILE\n"
     "      подписывает документ JSON (вид manifest или launcher)"},
    {"verify", runVerify,
     "verify --pubkey KEY --kind KIND FILE\n"
     "      проверяет подписанный файл и печатает его документ"},
    {"launcher", runLauncher,
     "launcher --key KEYFILE --exe FILE --version V --url REF [--notes TEXT] [--required] --out FILE\n"
     "      пишет подписанное описание сборки лаунчера (launcher.json): размер и SHA-256 файла;\n"
     "      версия во встроенном блоке файла должна совпадать с --version"},
};

void printHelp(std::FILE* to) {
    fmt::print(to, "использование: zarvek-publish КОМАНДА [ПАРАМЕТРЫ]\n\nкоманды:\n");
    for (const Command& command : kCommands) {
        fmt::print(to, "  {}\n", command.usage);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (args.empty()) {
        fmt::print(stderr, "zarvek-publish: укажите команду (zarvek-publish --help)\n");
        return 1;
    }
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        printHelp(stdout);
        return 0;
    }
    for (const Command& command : kCommands) {
        if (args[0] == command.name) {
            if (args.size() == 2 && args[1] == "--help") {
                fmt::print("использование: zarvek-publish {}\n", command.usage);
                return 0;
            }
            return command.run(std::span<const std::string>(args).subspan(1));
        }
    }
    fmt::print(stderr, "zarvek-publish: неизвестная команда {} (zarvek-publish --help)\n",
               zarvek::text::quote(args[0]));
    return 1;
}
