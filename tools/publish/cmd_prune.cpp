// zarvek-publish prune: removes old builds from a site. A build stays when it is among the last --keep
// published or when the current manifest is it; a file stays when the current manifest or a build that
// stays names it (builds that share a folder share files by name). Files go first and the record after,
// so a prune cut short leaves builds that the next prune finishes; the stored manifests go last.

#include <algorithm>
#include <cstdio>
#include <set>
#include <unordered_set>

#include <fmt/format.h>

#include "base/file.h"
#include "base/file_io.h"
#include "base/path_text.h"
#include "base/text.h"
#include "content/block_map.h"
#include "publish_commands_content.h"
#include "publish_site.h"

namespace zarvek::publish {

namespace fs = std::filesystem;

namespace {

struct PruneOptions {
    std::string site;
    std::string pubkey;
    long keep = 0;
};

Result<PublicKey> publicKeyOf(const std::string& key) {
    if (auto parsed = ParsePublicKey(key)) {
        return parsed;
    }
    return LoadPublicKey(pathFromUtf8(key));
}

// True when `inner` is `outer` or lies below it (both absolute and normal).
bool within(const fs::path& inner, const fs::path& outer) {
    auto o = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end()).first;
    return o == outer.end() || (std::next(o) == outer.end() && o->empty());
}

struct Removed {
    std::size_t files = 0;
    std::int64_t bytes = 0;
    std::size_t shared = 0;  // left because a build that stays names them
};

// The site's files of one build: each file it lists and the block map beside each that has one.
std::vector<std::string> publishedPaths(const PublishedBuild& build) {
    std::vector<std::string> paths;
    paths.reserve(build.manifest.Files.size());
    for (const MFile& f : build.manifest.Files) {
        paths.push_back(f.Path);
        if (!f.Map.empty()) {
            paths.push_back(f.Path + std::string(kBlockMapSuffix));
        }
    }
    return paths;
}

// Deletes the files of one build that nothing that stays names, then the folders this left empty.
Result<Removed> removeBuildFiles(const fs::path& site, const PublishedBuild& build,
                                 const std::unordered_set<std::string>& protectedFiles) {
    Removed removed;
    const fs::path folder = (site / pathFromUtf8(build.folder)).lexically_normal();
    std::set<fs::path> parents;
    for (const std::string& path : publishedPaths(build)) {
        if (protectedFiles.contains(siteKey(build.folder, path))) {
            ++removed.shared;
            continue;
        }
        const fs::path file = folder / pathFromUtf8(path);
        auto info = fileInfo(file, Links::DoNotFollow);
        if (!info) {
            continue;  // already gone (an earlier prune cut short)
        }
        if (info->type == FileType::Directory) {
            return fail(fmt::format("на месте файла {} сборки {} лежит папка: ничего с ней не сделано",
                                    pathToUtf8(file), text::quote(build.version)));
        }
        if (auto gone = removeFile(file); !gone) {
            return fail(fileError("не удалось удалить", file, gone.error()));
        }
        ++removed.files;
        removed.bytes += info->type == FileType::Regular ? info->size : 0;
        parents.insert(file.parent_path());
    }
    // Deepest first, so that a folder is looked at after the folders inside it; one that still holds
    // anything (another build's folder, a file of nobody's) stays.
    std::set<fs::path> folders;
    for (fs::path dir : parents) {
        while (within(dir, folder) && folders.insert(dir).second && dir != folder) {
            dir = dir.parent_path();
        }
    }
    std::vector<fs::path> deepestFirst(folders.begin(), folders.end());
    std::ranges::sort(deepestFirst, [](const fs::path& a, const fs::path& b) {
        return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
    });
    for (const fs::path& dir : deepestFirst) {
        (void)removeEmptyFolder(dir);  // refused for a folder that still holds anything, which stays
    }
    return removed;
}

Status prune(const PruneOptions& options) {
    const fs::path site = pathFromUtf8(options.site);
    PublicKey key = ZTRY(publicKeyOf(options.pubkey));
    std::error_code ec;
    if (!fs::is_directory(site, ec)) {
        return fail(fmt::format("папка сайта {} не найдена", options.site));
    }
    const fs::path manifestFile = site / kCurrentManifestName;
    auto current = readPublished(manifestFile, key);
    if (!current) {
        return fail(Error::wrapf(current.error(), "{}; ничего не удалено"));
    }
    if (!*current) {
        return fail(
            fmt::format("в папке сайта нет {}: без текущей сборки неизвестно, что оставить; ничего "
                        "не удалено",
                        kCurrentManifestName));
    }
    BuildsRecord record = ZTRY(readBuildsRecord(site));
    std::vector<PublishedBuild> builds;
    for (const BuildEntry& entry : record.Builds) {
        auto build = readRecordedBuild(site, entry, key);
        if (!build) {
            return fail(Error::wrapf(build.error(), "{}; ничего не удалено"));
        }
        builds.push_back(std::move(*build));
    }

    const PublishedBuild& now = **current;
    auto isCurrent = [&](const PublishedBuild& b) {
        return b.version == now.version && b.folder == now.folder;
    };
    const std::size_t keep = static_cast<std::size_t>(options.keep);
    std::vector<bool> stays(builds.size());
    for (std::size_t i = 0; i < builds.size(); ++i) {
        stays[i] = i + keep >= builds.size() || isCurrent(builds[i]);
    }

    std::unordered_set<std::string> protectedFiles;
    auto protect = [&](const PublishedBuild& b) {
        for (const std::string& path : publishedPaths(b)) {
            protectedFiles.insert(siteKey(b.folder, path));
        }
    };
    protect(now);
    for (std::size_t i = 0; i < builds.size(); ++i) {
        if (stays[i]) {
            protect(builds[i]);
        }
    }

    BuildsRecord left;
    std::vector<std::string> gone;
    for (std::size_t i = 0; i < builds.size(); ++i) {
        if (stays[i]) {
            left.Builds.push_back(record.Builds[i]);
            continue;
        }
        Removed removed = ZTRY(removeBuildFiles(site, builds[i], protectedFiles));
        std::string line =
            fmt::format("удалена сборка {} ({}): {}, {}", builds[i].version, builds[i].folder,
                        text::countOf(static_cast<std::int64_t>(removed.files), "файл", "файла", "файлов"),
                        text::HumanBytes(removed.bytes));
        if (removed.shared > 0) {
            line += fmt::format("; оставлено файлов — {}: их называют оставшиеся сборки", removed.shared);
        }
        fmt::print("{}\n", line);
        gone.push_back(builds[i].version);
    }
    if (gone.empty()) {
        fmt::print("удалять нечего: сборок на сайте {}, оставить нужно последние {} и текущую\n",
                   builds.size(), keep);
        return {};
    }
    ZTRY(writeBuildsRecord(site, left));
    for (const std::string& version : gone) {
        if (auto removed = removeFile(storedManifestPath(site, version)); !removed) {
            fmt::print(
                stderr, "внимание: {}\n",
                fileError("не удалось удалить", storedManifestPath(site, version), removed.error()).text());
        }
    }
    std::string kept;
    bool currentListed = false;
    for (std::size_t i = 0; i < builds.size(); ++i) {
        if (stays[i]) {
            currentListed = currentListed || isCurrent(builds[i]);
            kept +=
                (kept.empty() ? "" : ", ") + builds[i].version + (isCurrent(builds[i]) ? " (текущая)" : "");
        }
    }
    if (!currentListed) {
        kept += (kept.empty() ? "" : ", ") + now.version + " (текущая)";
    }
    fmt::print("оставлены сборки: {}\n", kept);
    std::fflush(stdout);
    return {};
}

}  // namespace

CommandRun definePrune(CLI::App& command) {
    auto o = std::make_shared<PruneOptions>();
    command.add_option("--site", o->site, "папка сайта, куда публикует zarvek-publish manifest --out")
        ->type_name("SITEDIR")
        ->required();
    command
        .add_option("--pubkey", o->pubkey,
                    "открытый ключ проекта: 44 символа base64 или файл с ним (подойдёт и закрытый ключ); "
                    "манифесты сайта читаются только проверенными")
        ->type_name("KEY")
        ->required();
    command.add_option("--keep", o->keep, "сколько последних опубликованных сборок оставить, от 1")
        ->type_name("N")
        ->required()
        ->check(cli::wholeNumber(1, 1000000));
    return [o] { return prune(*o); };
}

int runPrune(std::span<const std::string> args) {
    return runCommand(kPruneCommand, args);
}

}  // namespace zarvek::publish
