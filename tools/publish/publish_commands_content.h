#pragma once
// The signing and manifest commands of zarvek-publish. Each run* takes the words after the command's name
// and returns the process exit code: 0 done, 1 failed (the reason on standard error), 2 wrong usage.

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "command.h"

namespace zarvek::publish {

CommandRun defineSign(CLI::App& command);
CommandRun defineVerify(CLI::App& command);
CommandRun defineManifest(CLI::App& command);
CommandRun definePrune(CLI::App& command);

inline constexpr CommandDef kSignCommand{"sign", "подписывает документ JSON (вид manifest или launcher)",
                                         defineSign};
inline constexpr CommandDef kVerifyCommand{
    "verify", "проверяет подписанный файл так же, как лаунчер, и печатает его документ", defineVerify};

inline constexpr CommandDef kManifestCommand{
    "manifest",
    "хэширует папку игры и выкладывает сборку в папку сайта, в отдельную папку game/ВЕРСИЯ/ (файлы, "
    "неизменные с прежних сборок, — жёсткими ссылками на них, где ссылки невозможны — копиями); последним "
    "пишет подписанный manifest.json; --mirror добавляет в него адреса зеркал; рядом с большими файлами "
    "кладёт карты блоков (--delta-min), по которым лаунчер скачивает только изменившиеся части",
    defineManifest};
inline constexpr CommandDef kPruneCommand{
    "prune",
    "удаляет из папки сайта сборки старше последних --keep; сборка текущего manifest.json и его файлы "
    "остаются всегда; печатает, что удалено",
    definePrune};

// What the manifest command does to the site's files, for tests that play a file system without hard
// links or cut a publish short.
struct ManifestHooks {
    // Makes `link` a second name of the existing file `existing`; empty: the system's hard link.
    std::function<std::error_code(const std::filesystem::path& existing, const std::filesystem::path& link)>
        link;
    // Called for each file once its content is ready under a temporary name, before it takes its place;
    // an error ends the publish there.
    std::function<Status(std::string_view path)> beforePlace;
};

int runSign(std::span<const std::string> args);
int runVerify(std::span<const std::string> args);
int runManifest(std::span<const std::string> args);
int runManifestWith(const ManifestHooks& hooks, std::span<const std::string> args);
int runPrune(std::span<const std::string> args);

}  // namespace zarvek::publish
