#pragma once
// The site a build is published into, as the release tool lays it out:
//
//     manifest.json          the current build (what the launchers fetch)
//     game/<version>/...     each build's files in a folder of their own, never changed once a manifest
//                            names them; a file that an earlier build already has is a hard link to it
//     builds.json            the builds published here, oldest first (version and files folder)
//     builds/<version>.json  each build's signed manifest exactly as it was published
//
// `manifest` adds a build, `prune` removes old ones. Both read the site through this file.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "content/manifest.h"
#include "content/signed.h"

namespace zarvek::publish {

inline constexpr std::string_view kCurrentManifestName = "manifest.json";
inline constexpr std::string_view kBuildsRecordName = "builds.json";
inline constexpr std::string_view kBuildsFolderName = "builds";
// Where the builds' own folders go when no --files-url is given.
inline constexpr std::string_view kBuildsRoot = "game/";
// A signed manifest is fetched with at most 64 MiB; a larger one never reached a launcher.
inline constexpr std::size_t kMaxSignedManifest = 64u << 20;

// One line of builds.json.
struct BuildEntry {
    std::string Version;
    std::string FilesURL;  // the folder of its files, relative to the site: "game/1.2/"
};

struct BuildsRecord {
    std::vector<BuildEntry> Builds;  // oldest first
};

template <class V>
void jsonFields(V& v, BuildEntry& e) {
    v("version", e.Version);
    v("files_url", e.FilesURL);
}

template <class V>
void jsonFields(V& v, BuildsRecord& r) {
    v("builds", r.Builds);
}

// A build whose manifest could be read: where its files lie in the site and what they are.
struct PublishedBuild {
    std::string version;
    std::string folder;  // relative to the site, ending in "/"
    Manifest manifest;   // validated
    std::string signedFile;
};

// A files folder given as a reference relative to the manifest, in its clean form ending in "/"; an
// absolute address or one that climbs out of the site is refused.
Result<std::string> siteFolderOf(std::string_view ref);
// The folder a manifest's files_url names in the site (empty: "game/", the launcher's default).
Result<std::string> siteFolderOfManifest(const Manifest& m);

// A version becomes a folder and a file name: it must be one clean path element.
Status checkVersionName(std::string_view version);

// The key a file of the site is known by, whatever the letter case (Windows serves names so).
std::string siteKey(std::string_view folder, std::string_view path);

// builds.json, or an empty record when there is none yet.
Result<BuildsRecord> readBuildsRecord(const std::filesystem::path& site);
Status writeBuildsRecord(const std::filesystem::path& site, const BuildsRecord& record);

// The stored copy of a build's signed manifest.
std::filesystem::path storedManifestPath(const std::filesystem::path& site, std::string_view version);

// A signed manifest file of the site, opened with the project's key and validated. Nothing when there
// is no such file.
Result<std::optional<PublishedBuild>> readPublished(const std::filesystem::path& file, const PublicKey& key);

// One build of the record through its stored manifest; a copy that is missing, does not open, or
// describes another version or folder is an error naming the build.
Result<PublishedBuild> readRecordedBuild(const std::filesystem::path& site, const BuildEntry& entry,
                                         const PublicKey& key);

}  // namespace zarvek::publish
