#pragma once
// The signing and manifest commands of zarvek-publish. Each run* takes the words after the command's name
// and returns the process exit code: 0 done, 1 failed (the reason on standard error), 2 wrong usage.

#include <span>
#include <string>

#include "command.h"

namespace zarvek::publish {

CommandRun defineSign(CLI::App& command);
CommandRun defineVerify(CLI::App& command);
CommandRun defineManifest(CLI::App& command);

inline constexpr CommandDef kSignCommand{"sign", "подписывает документ JSON (вид manifest или launcher)",
                                         defineSign};
inline constexpr CommandDef kVerifyCommand{
    "verify", "проверяет подписанный файл так же, как лаунчер, и печатает его документ", defineVerify};
inline constexpr CommandDef kManifestCommand{
    "manifest",
    "хэширует папку игры, копирует файлы в папку сайта (game/ по умолчанию) и пишет рядом подписанный "
    "manifest.json",
    defineManifest};

int runSign(std::span<const std::string> args);
int runVerify(std::span<const std::string> args);
int runManifest(std::span<const std::string> args);

}  // namespace zarvek::publish
