/*
 * Turns references, versions and paths into checked site names, and reads the site's records back
 * through the same checks. A folder or version must already be in clean form; it is refused, not
 * corrected, when it is not. For a recorded build, the version gives the path of the stored
 * manifest, that file is opened with the key and validated, and its version and folder must then
 * match the record's entry.
 */
#include "publish_site.h"

#include <fmt/format.h>

#include "base/file.h"
#include "base/file_io.h"
#include "base/json.h"
#include "base/path_text.h"
#include "base/text.h"

namespace zarvek::publish {

namespace fs = std::filesystem;

Result<std::string> siteFolderOf(std::string_view ref) {
    std::string folder(ref);
    // The last slash is optional in the input but not in the result: "game" and "game/" both give
    // "game/".
    if (!folder.ends_with('/')) {
        folder.push_back('/');
    }
    auto clean = CleanRel(std::string_view(folder).substr(0, folder.size() - 1));
    // A reference that cleaning would change is an error, so the text returned is the one given,
    // apart from the added slash.
    if (!clean || *clean + "/" != folder) {
        return fail(fmt::format("--files-url {} должен быть относительной папкой сайта, например game/",
                                text::quote(ref)));
    }
    return folder;
}

Result<std::string> siteFolderOfManifest(const Manifest& m) {
    std::string_view ref = m.FilesURL.empty() ? kBuildsRoot : std::string_view(m.FilesURL);
    auto folder = siteFolderOf(ref);
    if (!folder) {
        return fail(fmt::format("адрес файлов {} сборки {} — не папка этого сайта", text::quote(ref),
                                text::quote(m.Version)));
    }
    return folder;
}

Status checkVersionName(std::string_view version) {
    auto clean = CleanRel(version);
    // The slash needs its own check: a nested path such as "a/b" can be clean and still name two
    // elements.
    if (!clean || *clean != version || version.find('/') != std::string_view::npos) {
        return fail(
            fmt::format("версия {} не годится в имя папки сборки: нужна версия без / \\ : и подобных "
                        "знаков, например 1.2.0",
                        text::quote(version)));
    }
    return {};
}

std::string siteKey(std::string_view folder, std::string_view path) {
    // Nothing is put between the parts, so the folder must end in "/": "game/1.2/" and
    // "Data/A.txt" give "game/1.2/data/a.txt".
    return LowerPath(std::string(folder) + std::string(path));
}

Result<BuildsRecord> readBuildsRecord(const fs::path& site) {
    const fs::path file = site / kBuildsRecordName;
    std::error_code ec;
    // Looks at the link itself, not its target: a dangling link counts as present and goes on to
    // readFile, instead of passing for a site with no builds yet.
    if (!fs::exists(fs::symlink_status(file, ec))) {
        return BuildsRecord{};
    }
    auto data = readFile(file, kMaxSignedManifest);
    if (!data) {
        return fail(data.error());
    }
    BuildsRecord record;
    if (auto decoded = json::decode(*data, record); !decoded) {
        return fail(Error::wrapf(decoded.error(), "список сборок {} повреждён: {}", pathToUtf8(file)));
    }
    // These strings are later used as site paths and file names, so one bad entry rejects the
    // whole record.
    for (const BuildEntry& e : record.Builds) {
        if (!checkVersionName(e.Version) || !siteFolderOf(e.FilesURL)) {
            return fail(fmt::format("список сборок {} повреждён: неверная запись сборки {}", pathToUtf8(file),
                                    text::quote(e.Version)));
        }
    }
    return record;
}

Status writeBuildsRecord(const fs::path& site, const BuildsRecord& record) {
    // jsonFields takes a non-const record, which the const parameter cannot provide.
    BuildsRecord copy = record;
    return writeFileAtomic(site / kBuildsRecordName, json::encode(copy) + "\n",
                           AtomicWrite{.temporary = TemporaryName::Unique});
}

fs::path storedManifestPath(const fs::path& site, std::string_view version) {
    return site / kBuildsFolderName / pathFromUtf8(std::string(version) + ".json");
}

Result<std::optional<PublishedBuild>> readPublished(const fs::path& file, const PublicKey& key) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(file, ec))) {
        return std::optional<PublishedBuild>();
    }
    auto data = readFile(file, kMaxSignedManifest);
    if (!data) {
        return fail(data.error());
    }
    auto opened = Open<Manifest>(kKindManifest, *data, key);
    if (!opened) {
        return fail(Error::wrapf(opened.error(), "манифест {} не открылся: {}", pathToUtf8(file)));
    }
    PublishedBuild build;
    build.manifest = std::move(*opened);
    if (auto valid = build.manifest.Validate(); !valid) {
        return fail(Error::wrapf(valid.error(), "манифест {} отклонён: {}", pathToUtf8(file)));
    }
    build.version = build.manifest.Version;
    build.folder = ZTRY(siteFolderOfManifest(build.manifest));
    // Keeps the bytes as they were read, not a new encoding of the manifest; moved only now, after
    // Open has used them.
    build.signedFile = std::move(*data);
    return std::optional<PublishedBuild>(std::move(build));
}

Result<PublishedBuild> readRecordedBuild(const fs::path& site, const BuildEntry& entry,
                                         const PublicKey& key) {
    const fs::path file = storedManifestPath(site, entry.Version);
    auto build = readPublished(file, key);
    if (!build) {
        return fail(Error::wrapf(build.error(), "сборка {}: {}", text::quote(entry.Version)));
    }
    // readPublished treats an absent file as a normal result, but a build listed in the record
    // must have its manifest.
    if (!*build) {
        return fail(
            fmt::format("сборка {}: нет её манифеста {}", text::quote(entry.Version), pathToUtf8(file)));
    }
    // The folders are compared as text and the manifest's side ends in "/", so an entry must be
    // recorded as "game/1.2/", not "game/1.2".
    if ((*build)->version != entry.Version || (*build)->folder != entry.FilesURL) {
        return fail(fmt::format("сборка {}: манифест {} описывает другую сборку ({} в {})",
                                text::quote(entry.Version), pathToUtf8(file), text::quote((*build)->version),
                                (*build)->folder));
    }
    return std::move(**build);
}

}  // namespace zarvek::publish
