// zarvek-publish manifest: turns a game folder into a published build. Each build gets a folder of its
// own (game/<version>/), so a player who is still downloading the previous build keeps getting exactly
// the files its manifest names, and every file address can be cached for ever. A file an earlier build
// already has is linked rather than copied; every file is hashed as it is read, so the list describes the
// bytes that were published. The signed manifest is written last, after every file it names is in place
// and on the disk, so a site never lists a file it does not hold yet.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "base/crypto.h"
#include "base/file.h"
#include "base/file_io.h"
#include "base/json.h"
#include "base/path_text.h"
#include "base/text.h"
#include "content/block_map.h"
#include "content/manifest.h"
#include "content/signed.h"
#include "publish_commands_content.h"
#include "publish_site.h"

namespace zarvek::publish {

namespace fs = std::filesystem;

namespace {

struct ManifestOptions {
    std::string key;
    std::string game;
    std::string version;
    std::string exe;
    std::string process;
    std::vector<std::string> args;
    std::string nick;
    std::vector<std::string> keep;
    std::vector<std::string> mirrors;
    std::string filesURL;  // empty: game/<version>/
    std::string out;
    std::int64_t deltaMin = kDeltaMinSize;  // 0: no block maps
};

struct GameFile {
    std::string path;  // relative, "/" between elements
    fs::path full;
    std::int64_t size = 0;
};

std::string q(std::string_view s) {
    return text::quote(s);
}

// A path as UTF-8 with "/" between its elements, as the manifest lists it (on Windows the system's "\"
// becomes "/"; elsewhere a "\" is part of a name and stays).
std::string genericUtf8(const fs::path& path) {
    const std::u8string text = path.generic_u8string();
    return std::string(text.begin(), text.end());
}

// True when `inner` is `outer` or lies below it (both absolute and normal).
bool within(const fs::path& inner, const fs::path& outer) {
    // Compares whole path elements, not text, so /srv/game2 is not taken for a folder inside
    // /srv/game. o stops at the first element of outer that inner does not share; when it reaches
    // the end, all of outer is a prefix of inner.
    auto o = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end()).first;
    // A trailing empty element ("dir/") of outer does not count.
    return o == outer.end() || (std::next(o) == outer.end() && o->empty());
}

// Every regular file below the folder; anything that cannot be published as it is stops the walk.
Result<std::vector<GameFile>> walkGame(const fs::path& game) {
    std::vector<GameFile> files;
    std::error_code ec;
    fs::recursive_directory_iterator it(game, fs::directory_options::none, ec);
    if (ec) {
        return fail(
            fmt::format("не удалось открыть папку игры {}: {}", pathToUtf8(game), systemErrorText(ec)));
    }
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) {
            return fail(fmt::format("не удалось прочитать папку игры: {}", systemErrorText(ec)));
        }
        const fs::directory_entry& entry = *it;
        std::string rel = genericUtf8(entry.path().lexically_relative(game));
        if (!text::validUtf8(rel)) {
            return fail(fmt::format("имя {} не в кодировке UTF-8", q(rel)));
        }
        // The base layer knows every kind of link of the system (on Windows also junctions, which the
        // standard library reports as folders): none is followed out of the game folder.
        auto info = fileInfo(entry.path(), Links::DoNotFollow);
        if (!info) {
            return fail(fmt::format("не удалось прочитать {}: {}", q(rel), info.error().text()));
        }
        if (info->type == FileType::Symlink) {
            return fail(fmt::format("{} — символьная ссылка; в сборку входят только обычные файлы", q(rel)));
        }
        if (info->type == FileType::Directory) {
            if (it.depth() == 0 && text::equalFoldAscii(pathToUtf8(entry.path().filename()), kStateDirName)) {
                return fail(fmt::format("в папке игры есть папка состояния лаунчера {}: уберите её из сборки",
                                        q(rel)));
            }
            continue;
        }
        if (info->type != FileType::Regular) {
            return fail(fmt::format("{} не является обычным файлом", q(rel)));
        }
        // A backslash is a separator to the launcher: such a name would be published under another path.
        if (rel.find('\\') != std::string::npos) {
            return fail(fmt::format("имя {} содержит обратную косую черту", q(rel)));
        }
        files.push_back({std::move(rel), entry.path(), info->size});
    }
    std::sort(files.begin(), files.end(),
              [](const GameFile& a, const GameFile& b) { return a.path < b.path; });
    return files;
}

// Whether the file gets a block map beside it.
bool getsMap(const GameFile& f, std::int64_t deltaMin) {
    return deltaMin > 0 && f.size >= deltaMin;
}

std::string mapPathOf(std::string_view path) {
    return std::string(path) + std::string(kBlockMapSuffix);
}

// The same rules the launcher applies, reported with the file named, before hours of hashing.
Status checkPaths(const std::vector<GameFile>& files, std::int64_t deltaMin) {
    if (files.empty()) {
        return fail("в папке игры нет файлов");
    }
    if (files.size() > kMaxManifestFiles) {
        return fail(fmt::format("в папке игры {} файлов, а в манифесте может быть не больше {}", files.size(),
                                kMaxManifestFiles));
    }
    std::unordered_map<std::string, const std::string*> seen;
    seen.reserve(files.size());
    for (const GameFile& f : files) {
        ZTRY(CleanRel(f.path));
        auto [it, inserted] = seen.emplace(LowerPath(f.path), &f.path);
        if (!inserted) {
            return fail(
                fmt::format("пути {} и {} различаются только регистром букв", q(*it->second), q(f.path)));
        }
    }
    // A map takes the name of its file plus the suffix: a game file under that name would be overwritten.
    for (const GameFile& f : files) {
        if (!getsMap(f, deltaMin)) {
            continue;
        }
        if (auto clash = seen.find(LowerPath(mapPathOf(f.path))); clash != seen.end()) {
            return fail(
                fmt::format("файл {} лежал бы на месте карты блоков файла {}: переименуйте его или "
                            "поднимите --delta-min выше размера {}",
                            q(*clash->second), q(f.path), q(f.path)));
        }
    }
    return {};
}

// Redraws a single line on standard error: \r goes back to its start, and the trailing spaces
// cover the end of a longer text drawn before. Calls within 200 ms of the last drawn one are
// dropped, except the one marked last, which prints the totals and ends the line.
class Progress {
  public:
    Progress(std::size_t files, std::int64_t bytes) : files_(files), bytes_(bytes) {}
    void update(std::size_t filesDone, std::int64_t bytesDone, bool last) {
        auto now = std::chrono::steady_clock::now();
        if (!last && now - shown_ < std::chrono::milliseconds(200)) {
            return;
        }
        shown_ = now;
        fmt::print(stderr, "\rхэширование и копирование: {} из {} файлов, {} из {}   ", filesDone, files_,
                   text::HumanBytes(bytesDone), text::HumanBytes(bytes_));
        if (last) {
            fmt::print(stderr, "\n");
        }
        std::fflush(stderr);
    }

  private:
    std::size_t files_;
    std::int64_t bytes_;
    std::chrono::steady_clock::time_point shown_{};
};

// The files of the builds already on the site, by content, so that a file the new build shares with
// one of them becomes a link instead of a copy.
struct EarlierFiles {
    std::unordered_map<std::string, std::vector<fs::path>> byHash;  // hash -> files in the site
    std::unordered_set<std::int64_t> sizes;  // a file of another size needs no hash first
    // The files that some manifest already names in the new build's folder: they are never changed.
    std::unordered_map<std::string, std::string> publishedHere;  // siteKey -> hash
    std::unordered_set<std::string> added;                       // siteKey
    // The block maps earlier builds published, by their file's content: a map depends on the content
    // alone, so an unchanged file's map is linked, not built again.
    std::unordered_map<std::string, std::vector<std::pair<std::string, fs::path>>> mapsByHash;  // -> (m, map)

    void add(const fs::path& site, const PublishedBuild& build, std::string_view folder) {
        for (const MFile& f : build.manifest.Files) {
            // The current manifest is usually also the record's last build.
            if (!added.insert(siteKey(build.folder, f.Path)).second) {
                continue;
            }
            byHash[f.Hash].push_back(site / pathFromUtf8(build.folder) / pathFromUtf8(f.Path));
            sizes.insert(f.Size);
            if (!f.Map.empty()) {
                mapsByHash[f.Hash].emplace_back(
                    f.Map.str(), site / pathFromUtf8(build.folder) / pathFromUtf8(mapPathOf(f.Path)));
            }
            if (LowerPath(build.folder) == LowerPath(folder)) {
                publishedHere[siteKey(build.folder, f.Path)] = f.Hash;
            }
        }
    }
};

// Builds one file under a temporary name beside its place and puts it there. Copies are flushed to the
// disk before they take their name, so the manifest written after them never names a file that a power
// cut could still take back. Nothing is ever written into an existing file: a file is replaced by a
// rename, so a second name of it (an earlier build's link) keeps its content.
class FilePlacer {
  public:
    FilePlacer(const ManifestHooks& hooks, std::function<void(std::int64_t)> advanced)
        : hooks_(hooks), advanced_(std::move(advanced)), buffer_(1 << 20) {}

    Result<std::string> hash(const GameFile& f) { return read(f, nullptr, {}, true); }

    // Makes `temporary` a second name of one of the candidates (the same size on disk); false when none
    // could be linked, as on a file system without hard links or across file systems.
    bool link(const std::vector<fs::path>& candidates, const GameFile& f, const fs::path& temporary) {
        for (const fs::path& existing : candidates) {
            auto info = fileInfo(existing, Links::DoNotFollow);
            if (!info || info->type != FileType::Regular || info->size != f.size) {
                continue;
            }
            std::error_code ec =
                hooks_.link ? hooks_.link(existing, temporary) : systemLink(existing, temporary);
            if (!ec) {
                return true;
            }
        }
        return false;
    }

    // Makes `temporary` a second name of `existing`; false when the system could not.
    bool linkOne(const fs::path& existing, const fs::path& temporary) {
        std::error_code ec = hooks_.link ? hooks_.link(existing, temporary) : systemLink(existing, temporary);
        return !ec;
    }

    // Writes `data` into the new file `temporary` and puts it on the disk.
    Status write(const fs::path& temporary, std::string_view data) {
        auto out = File::createNew(temporary, 0644);
        if (!out) {
            return fail(fileError("не удалось создать", temporary, out.error()));
        }
        if (auto written = out->writeAll(data); !written) {
            return fail(fileError("не удалось записать", temporary, written.error()));
        }
        if (auto flushed = out->flush(); !flushed) {
            return fail(fileError("не удалось записать", temporary, flushed.error()));
        }
        if (auto closed = out->close(); !closed) {
            return fail(fileError("не удалось записать", temporary, closed.error()));
        }
        return {};
    }

    // Copies the game file into `temporary` and returns the SHA-256 of the bytes copied.
    Result<std::string> copy(const GameFile& f, const fs::path& temporary, bool countProgress) {
        auto out = File::createNew(temporary, 0644);
        if (!out) {
            return fail(fileError("не удалось создать", temporary, out.error()));
        }
        std::string hash = ZTRY(read(f, &*out, temporary, countProgress));
        if (auto flushed = out->flush(); !flushed) {
            return fail(fileError("не удалось записать", temporary, flushed.error()));
        }
        if (auto closed = out->close(); !closed) {
            return fail(fileError("не удалось записать", temporary, closed.error()));
        }
        return hash;
    }

    Status place(const GameFile& f, const fs::path& temporary, const fs::path& dest) {
        if (hooks_.beforePlace) {
            ZTRY(hooks_.beforePlace(f.path));
        }
        if (auto renamed = renameOver(temporary, dest); !renamed) {
            return fail(fileError("не удалось записать", dest, renamed.error()));
        }
        return {};
    }

    static Error changedWhileBuilding(const GameFile& f) {
        return Error(fmt::format("файл {} изменился во время сборки манифеста", q(f.path)));
    }

  private:
    // Reads the whole game file, into `out` as well when given, and returns the SHA-256 of what was read;
    // a file whose size no longer matches has changed while the build was being made.
    Result<std::string> read(const GameFile& f, File* out, const fs::path& outPath, bool countProgress) {
        auto in = File::openRead(f.full);
        if (!in) {
            return fail(Error::wrapf(in.error(), "не удалось открыть {}: {}", q(f.path)));
        }
        Sha256 sha;
        std::int64_t total = 0;
        for (;;) {
            auto n = in->read(buffer_.data(), buffer_.size());
            if (!n) {
                return fail(Error::wrapf(n.error(), "не удалось прочитать {}: {}", q(f.path)));
            }
            if (*n == 0) {
                break;
            }
            sha.update(buffer_.data(), *n);
            if (out != nullptr) {
                if (auto written = out->writeAll(std::string_view(buffer_.data(), *n)); !written) {
                    return fail(fileError("не удалось записать", outPath, written.error()));
                }
            }
            total += static_cast<std::int64_t>(*n);
            if (countProgress) {
                advanced_(static_cast<std::int64_t>(*n));
            }
        }
        if (total != f.size) {
            return fail(changedWhileBuilding(f));
        }
        return sha.finishHex();
    }

    static std::error_code systemLink(const fs::path& existing, const fs::path& link) {
        std::error_code ec;
        fs::create_hard_link(existing, link, ec);
        return ec;
    }

    const ManifestHooks& hooks_;
    std::function<void(std::int64_t)> advanced_;
    std::vector<char> buffer_;
};

std::uint64_t randomTag() {
    static std::mt19937_64 generator{std::random_device{}()};
    return generator();
}

// Removes the temporary file of a file that did not take its place.
struct TemporaryFile {
    fs::path path;
    ~TemporaryFile() {
        if (!path.empty()) {
            std::error_code ec;
            fs::remove(path, ec);
        }
    }
};

struct PublishCounts {
    std::size_t kept = 0;
    std::size_t linked = 0;
    std::size_t copied = 0;
    std::size_t replaced = 0;  // published files changed in place (an explicit --files-url only)
    // Block maps.
    std::size_t mapsBuilt = 0;
    std::size_t mapsLinked = 0;
    std::size_t mapsKept = 0;
};

// Puts one file of the build into the site and returns its SHA-256.
Result<std::string> publishFile(const GameFile& f, const fs::path& dest, const std::string& folder,
                                const EarlierFiles& earlier, bool mayReplace, FilePlacer& placer,
                                PublishCounts& counts) {
    std::error_code ec;
    fs::create_directories(dest.parent_path(), ec);
    if (ec) {
        return fail(fmt::format("не удалось создать папку {}: {}", pathToUtf8(dest.parent_path()),
                                systemErrorText(ec)));
    }
    const auto published = earlier.publishedHere.find(siteKey(folder, f.path));
    // A published file of this folder may take the new build's content only when it is the same.
    auto conflict = [&](const std::string& hash) -> Status {
        if (published == earlier.publishedHere.end() || published->second == hash) {
            return {};
        }
        if (!mayReplace) {
            return fail(
                fmt::format("файл {} уже опубликован в {} с другим содержимым: опубликованные файлы не "
                            "меняются, дайте сборке новую версию",
                            q(f.path), folder));
        }
        ++counts.replaced;
        return {};
    };

    // A random name, created afresh: writing through a name that already exists could reach a file that
    // is also an earlier build's (a hard link).
    TemporaryFile temporary{dest};
    temporary.path += fmt::format(".publish-{:016x}.tmp", randomTag());
    std::optional<std::string> known;
    if (earlier.sizes.contains(f.size)) {
        known = ZTRY(placer.hash(f));
        ZTRY(conflict(*known));
        auto info = fileInfo(dest, Links::DoNotFollow);
        if (published != earlier.publishedHere.end() && published->second == *known && info &&
            info->type == FileType::Regular && info->size == f.size) {
            ++counts.kept;
            return *known;
        }
        auto candidates = earlier.byHash.find(*known);
        if (candidates != earlier.byHash.end() && placer.link(candidates->second, f, temporary.path)) {
            ZTRY(placer.place(f, temporary.path, dest));
            temporary.path.clear();
            ++counts.linked;
            return *known;
        }
    }
    std::string hash = ZTRY(placer.copy(f, temporary.path, !known));
    if (known && hash != *known) {
        return fail(FilePlacer::changedWhileBuilding(f));
    }
    if (!known) {
        ZTRY(conflict(hash));
    }
    ZTRY(placer.place(f, temporary.path, dest));
    temporary.path.clear();
    ++counts.copied;
    return hash;
}

// A published map file whose bytes hash to `mapHash` and decode as the map of a file of `size`; nothing
// when it is missing or other.
std::optional<std::string> readMapFile(const fs::path& file, std::int64_t size, const std::string& mapHash) {
    auto data = readFile(file, static_cast<std::size_t>(MaxBlockMapBytes(size)));
    if (!data || sha256Hex(*data) != mapHash || !DecodeBlockMap(*data, size)) {
        return std::nullopt;
    }
    return std::move(*data);
}

// Puts the block map of one published file (whose SHA-256 is `hash`) beside it and returns the map's
// SHA-256. A map an earlier build published for the same content is linked or copied; otherwise it is
// built from the game file, whose content must still be the one hashed.
Result<std::string> publishMap(const GameFile& f, const fs::path& dest, const std::string& hash,
                               const std::string& folder, const EarlierFiles& earlier, FilePlacer& placer,
                               PublishCounts& counts) {
    const GameFile mapFile{mapPathOf(f.path), {}, 0};
    if (earlier.publishedHere.contains(siteKey(folder, mapFile.path))) {
        return fail(
            fmt::format("файл {} уже опубликован в {}, а под этим именем должна лечь карта блоков "
                        "файла {}: дайте сборке новую версию",
                        q(mapFile.path), folder, q(f.path)));
    }
    fs::path mapDest = dest;
    mapDest += std::string(kBlockMapSuffix);

    std::optional<std::string> bytes;
    std::string mapHash;
    fs::path source;
    if (auto known = earlier.mapsByHash.find(hash); known != earlier.mapsByHash.end()) {
        for (const auto& [m, path] : known->second) {
            if ((bytes = readMapFile(path, f.size, m))) {
                mapHash = m;
                source = path;
                break;
            }
        }
    }
    if (!bytes) {
        std::string whole;
        auto map = BuildBlockMap(CancelToken::none(), f.full, 0, &whole);
        if (!map) {
            return fail(Error::wrapf(map.error(), "не удалось построить карту блоков {}: {}", q(f.path)));
        }
        if (whole != hash) {
            return fail(FilePlacer::changedWhileBuilding(f));
        }
        bytes = EncodeBlockMap(*map);
        mapHash = sha256Hex(*bytes);
    }
    if (readMapFile(mapDest, f.size, mapHash)) {
        ++counts.mapsKept;
        return mapHash;
    }
    ++(source.empty() ? counts.mapsBuilt : counts.mapsLinked);
    // As for game files: a fresh temporary name, and a rename over the place, so a map that is also an
    // earlier build's keeps its content.
    TemporaryFile temporary{mapDest};
    temporary.path += fmt::format(".publish-{:016x}.tmp", randomTag());
    if (source.empty() || !placer.linkOne(source, temporary.path)) {
        ZTRY(placer.write(temporary.path, *bytes));
    }
    ZTRY(placer.place(mapFile, temporary.path, mapDest));
    temporary.path.clear();
    return mapHash;
}

// The launcher takes a mirror only as an absolute http or https address of the files; one it would refuse
// is refused here, before hours of hashing and before anything is signed.
Result<std::vector<std::string>> checkMirrors(const std::vector<std::string>& given) {
    std::vector<std::string> mirrors;
    for (const std::string& ref : given) {
        auto absolute = ResolveURL(ref, ref);
        if (!absolute || absolute->find_first_of("?#") != std::string::npos) {
            return fail(
                fmt::format("--mirror {}: нужен полный адрес файлов сборки на зеркале, http или https, "
                            "например https://mirror.example/launcher/game/1.2/",
                            q(ref)));
        }
        if (std::ranges::find(mirrors, *absolute) != mirrors.end()) {
            return fail(fmt::format("зеркало {} указано дважды", q(ref)));
        }
        mirrors.push_back(std::move(*absolute));
    }
    return mirrors;
}

// Makes the names of the new files durable: every folder that got one, and the folders above it up to
// the site (a new build's folders are new names themselves).
Status flushFolders(const std::set<fs::path>& touched, const fs::path& site) {
    std::set<fs::path> folders;
    for (fs::path dir : touched) {
        while (within(dir, site) && folders.insert(dir).second && dir != site) {
            dir = dir.parent_path();
        }
    }
    for (const fs::path& dir : folders) {
        ZTRY(flushFolderEntries(dir));
    }
    return {};
}

// The earlier builds of the site: the record's, and the current manifest's when the record lacks it (a
// site published before the record existed). A build whose manifest cannot be read is only warned
// about: its files are not linked to, and nothing of it is changed.
struct SiteBuilds {
    BuildsRecord record;
    std::vector<PublishedBuild> builds;
    std::optional<PublishedBuild> current;
};

Result<SiteBuilds> readSite(const fs::path& site, const PublicKey& key) {
    SiteBuilds s;
    s.record = ZTRY(readBuildsRecord(site));
    for (const BuildEntry& entry : s.record.Builds) {
        auto build = readRecordedBuild(site, entry, key);
        if (!build) {
            fmt::print(stderr, "внимание: {}; с файлами этой сборки новая не связывается\n",
                       build.error().text());
            continue;
        }
        s.builds.push_back(std::move(*build));
    }
    auto current = readPublished(site / kCurrentManifestName, key);
    if (!current) {
        fmt::print(stderr, "внимание: {}; с его файлами новая сборка не связывается\n",
                   current.error().text());
    } else {
        s.current = std::move(*current);
    }
    return s;
}

Status buildManifest(const ManifestOptions& options, const ManifestHooks& hooks) {
    fs::path game = pathFromUtf8(options.game);
    const std::string& version = options.version;
    fs::path site = pathFromUtf8(options.out);
    const bool explicitFolder = !options.filesURL.empty();
    const std::string& process = options.process;
    const std::string& nick = options.nick;
    if (!nick.empty() && nick != "registry") {
        return fail(fmt::format("--nick принимает только значение registry, а не {}", q(nick)));
    }
    if (process.find_first_of("/\\:") != std::string::npos) {
        return fail(fmt::format("--process {} должен быть именем файла без папки", q(process)));
    }
    if (text::trim(version).empty()) {
        return fail("не указана версия сборки");
    }
    ZTRY(checkVersionName(version));
    std::vector<std::string> mirrors = ZTRY(checkMirrors(options.mirrors));
    const std::string folder =
        explicitFolder ? ZTRY(siteFolderOf(options.filesURL)) : std::string(kBuildsRoot) + version + "/";

    PrivateKey key = ZTRY(LoadPrivateKey(pathFromUtf8(options.key)));

    std::error_code ec;
    if (!fs::is_directory(game, ec)) {
        return fail(fmt::format("папка игры {} не найдена", options.game));
    }
    fs::path gameAbs = fs::weakly_canonical(fs::absolute(game), ec);
    fs::path siteAbs = fs::weakly_canonical(fs::absolute(site), ec);
    fs::path filesAbs = (siteAbs / pathFromUtf8(folder)).lexically_normal();
    if (within(siteAbs, gameAbs)) {
        return fail("папка сайта не может лежать внутри папки игры");
    }
    if (within(gameAbs, filesAbs)) {
        return fail("папка игры не может лежать внутри папки файлов сайта");
    }

    if (options.deltaMin < 0) {
        return fail("--delta-min не может быть меньше 0");
    }
    std::vector<GameFile> files = ZTRY(walkGame(gameAbs));
    ZTRY(checkPaths(files, options.deltaMin));

    std::string cleanExe = ZTRY(CleanRel(options.exe));
    const GameFile* exeFile = nullptr;
    std::string lowerExe = LowerPath(cleanExe);
    for (const GameFile& f : files) {
        if (LowerPath(f.path) == lowerExe) {
            exeFile = &f;
            break;
        }
    }
    if (exeFile == nullptr) {
        return fail(fmt::format("файл запуска {} не найден в папке игры", q(cleanExe)));
    }

    SiteBuilds earlierBuilds = ZTRY(readSite(siteAbs, key.publicKey()));
    EarlierFiles earlier;
    for (const PublishedBuild& b : earlierBuilds.builds) {
        earlier.add(siteAbs, b, folder);
    }
    if (earlierBuilds.current) {
        earlier.add(siteAbs, *earlierBuilds.current, folder);
    }

    Manifest m;
    m.Format = 1;
    m.Version = version;
    m.Created = static_cast<std::int64_t>(std::time(nullptr));
    m.FilesURL = folder;
    m.Mirrors = mirrors;
    m.Launch.Exe = exeFile->path;
    m.Launch.Args = options.args;
    m.Launch.Nick = nick;
    m.Launch.Process = process;
    m.Keep = options.keep;
    m.Files.reserve(files.size());

    std::int64_t totalBytes = 0;
    for (const GameFile& f : files) {
        totalBytes += f.size;
    }
    Progress progress(files.size(), totalBytes);
    std::int64_t done = 0;
    std::size_t filesDone = 0;
    FilePlacer placer(hooks, [&](std::int64_t n) {
        done += n;
        progress.update(filesDone, done, false);
    });
    PublishCounts counts;
    std::set<fs::path> touched;
    for (const GameFile& f : files) {
        fs::path dest = filesAbs / pathFromUtf8(f.path);
        std::string hash = ZTRY(publishFile(f, dest, folder, earlier, explicitFolder, placer, counts));
        std::string map;
        if (getsMap(f, options.deltaMin)) {
            map = ZTRY(publishMap(f, dest, hash, folder, earlier, placer, counts));
        }
        touched.insert(dest.parent_path());
        m.Files.push_back({f.path, f.size, std::move(hash), std::move(map)});
        ++filesDone;
        progress.update(filesDone, done, filesDone == files.size());
    }
    ZTRY(flushFolders(touched, siteAbs));

    Manifest check = m;
    if (auto valid = check.Validate(); !valid) {
        return fail(Error::wrapf(valid.error(), "манифест отклонён: {}"));
    }
    std::string document = json::encode(m);
    std::string signedFile = ZTRY(Sign(key, kKindManifest, document));
    auto reopened = Open<Manifest>(kKindManifest, signedFile, key.publicKey());
    if (!reopened || !reopened->Validate() || reopened->Files.size() != m.Files.size()) {
        return fail("подписанный манифест не прошёл собственную проверку");
    }

    // The record first, the manifest last: a build is on the list before any launcher can be sent to it,
    // and a publish cut short before this point leaves the site's current build as it was.
    BuildsRecord record = earlierBuilds.record;
    auto recorded = [&](std::string_view v) {
        return std::ranges::any_of(record.Builds,
                                   [&](const BuildEntry& e) { return LowerPath(e.Version) == LowerPath(v); });
    };
    const AtomicWrite unique{.temporary = TemporaryName::Unique};
    if (const auto& current = earlierBuilds.current; current && !recorded(current->version) &&
                                                     LowerPath(current->version) != LowerPath(version) &&
                                                     checkVersionName(current->version)) {
        ZTRY(writeFileAtomic(storedManifestPath(siteAbs, current->version), current->signedFile, unique));
        record.Builds.push_back({current->version, current->folder});
    }
    std::erase_if(record.Builds,
                  [&](const BuildEntry& e) { return LowerPath(e.Version) == LowerPath(version); });
    record.Builds.push_back({version, folder});
    ZTRY(writeFileAtomic(storedManifestPath(siteAbs, version), signedFile, unique));
    ZTRY(writeBuildsRecord(siteAbs, record));

    fs::path manifestPath = siteAbs / kCurrentManifestName;
    ZTRY(writeFileAtomic(manifestPath, signedFile, unique));
    fmt::print(stderr, "{}: версия {}, {}, {}\n", pathToUtf8(manifestPath), version,
               text::countOf(static_cast<std::int64_t>(m.Files.size()), "файл", "файла", "файлов"),
               text::HumanBytes(totalBytes));
    fmt::print(stderr,
               "файлы сборки в {}: связано с файлами прежних сборок — {}, скопировано — {}, уже было на "
               "месте — {}\n",
               folder, counts.linked, counts.copied, counts.kept);
    if (const std::size_t maps = counts.mapsBuilt + counts.mapsLinked + counts.mapsKept; maps > 0) {
        fmt::print(
            stderr,
            "карты блоков (файлы от {}): построено — {}, взято из прежних сборок — {}, уже было на месте "
            "— {}\n",
            text::HumanBytes(options.deltaMin), counts.mapsBuilt, counts.mapsLinked, counts.mapsKept);
    }
    if (counts.replaced > 0) {
        fmt::print(
            stderr,
            "внимание: в {} заменены файлы, которые называет прежняя сборка ({}): загрузка, идущая сейчас, "
            "может получить новый файл вместо прежнего; без --files-url каждая сборка получает свою "
            "папку\n",
            folder, counts.replaced);
    }
    return {};
}
}  // namespace

namespace {

CommandRun defineManifestWith(CLI::App& command, const ManifestHooks& hooks) {
    auto o = std::make_shared<ManifestOptions>();
    command.add_option("--key", o->key, "закрытый ключ проекта (PEM)")->type_name("KEYFILE")->required();
    command.add_option("--game", o->game, "папка игры, из которой собирается сборка")
        ->type_name("DIR")
        ->required();
    command.add_option("--version", o->version, "версия сборки; она же имя папки сборки game/ВЕРСИЯ/")
        ->type_name("V")
        ->required();
    command.add_option("--exe", o->exe, "файл запуска игры, путь в папке игры")->type_name("REL")->required();
    command.add_option("--process", o->process, "имя процесса игры, за которым следит лаунчер")
        ->type_name("NAME");
    command
        .add_option(
            "--arg", o->args,
            "аргумент командной строки игры (можно несколько); лаунчер подставляет {host} (адрес сервера "
            "из настроек), {ip} (его последний известный IP или адрес), {port}, {nick} и {dir} (папка "
            "игры); аргумент, начинающийся с «-», пишется так: --arg=-c")
        ->type_name("A");
    command.add_option("--nick", o->nick, "registry: лаунчер записывает ник в реестр SA-MP")
        ->type_name("registry");
    command
        .add_option("--keep", o->keep, "шаблон файлов игрока, которые лаунчер не трогает (можно несколько)")
        ->type_name("PATTERN");
    command
        .add_option("--mirror", o->mirrors,
                    "адрес файлов этой сборки на зеркале, полный http или https (можно несколько); лаунчер "
                    "берёт с зеркал те же пути и проверяет каждый файл по SHA-256")
        ->type_name("URL");
    command
        .add_option("--files-url", o->filesURL,
                    "папка файлов на сайте, относительно манифеста, вместо game/ВЕРСИЯ/; файлы прежней "
                    "сборки в той же папке заменяются на месте")
        ->type_name("REF");
    command
        .add_option(
            "--delta-min", o->deltaMin,
            fmt::format("файлы от этого размера в байтах получают рядом карту блоков <файл>{}: по ней "
                        "лаунчер обновляет большой файл по частям, берёт из прежней копии всё, что "
                        "не изменилось; 0 — без карт; по умолчанию {}",
                        kBlockMapSuffix, kDeltaMinSize))
        ->type_name("BYTES");
    command
        .add_option("--out", o->out,
                    "папка сайта: туда выкладываются файлы, пишутся builds.json, builds/ВЕРСИЯ.json и "
                    "manifest.json")
        ->type_name("SITEDIR")
        ->required();
    return [o, hooks] { return buildManifest(*o, hooks); };
}

}  // namespace

CommandRun defineManifest(CLI::App& command) {
    return defineManifestWith(command, {});
}

// args holds the words after the command name; runCommand puts the name in front itself.
int runManifest(std::span<const std::string> args) {
    return runCommand(kManifestCommand, args);
}

int runManifestWith(const ManifestHooks& hooks, std::span<const std::string> args) {
    return runCommand(
        kManifestCommand, [&hooks](CLI::App& command) { return defineManifestWith(command, hooks); }, args);
}

}  // namespace zarvek::publish
