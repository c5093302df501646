/*
 * Ties the name and help line of three commands to the functions that declare their options, as
 * constants of the type runCommand takes. The functions are declared first because each constant
 * stores the address of one.
 */
#pragma once
// The commands of zarvek-publish that deal with keys and launcher executables.

#include "command.h"

namespace zarvek::publish {

CommandRun defineKeygen(CLI::App& command);
CommandRun defineDefaults(CLI::App& command);
CommandRun defineLauncher(CLI::App& command);

// inline lets many source files include this header and still share one object for each constant.
inline constexpr CommandDef kKeygenCommand{
    "keygen",
    "создаёт закрытый ключ Ed25519 (PEM, PKCS#8, права 0600; существующий файл не заменяется) и печатает "
    "открытый ключ: 44 символа base64",
    defineKeygen};
inline constexpr CommandDef kDefaultsCommand{
    "defaults",
    "переписывает встроенный блок настроек лаунчера на месте или в файл --out; все --config-url вместе "
    "дают новый список адресов; --show печатает JSON блока",
    defineDefaults};
inline constexpr CommandDef kLauncherCommand{
    "launcher",
    "пишет подписанное описание сборки лаунчера (launcher.json): размер и SHA-256 файла; версия во "
    "встроенном блоке файла должна совпадать с --version",
    defineLauncher};

}  // namespace zarvek::publish
