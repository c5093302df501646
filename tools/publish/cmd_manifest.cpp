// zarvek-publish manifest: turns a game folder into a published build. Every file is hashed while it is
// copied into the site's files folder, so the list describes exactly the bytes that were published; the
// signed manifest is written last, so a site never lists a file it does not hold yet.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <unordered_map>

#include <fmt/format.h>

#include "base/crypto.h"
#include "base/file.h"
#include "base/file_io.h"
#include "base/json.h"
#include "base/path_text.h"
#include "base/text.h"
#include "content/manifest.h"
#include "content/signed.h"
#include "publish_commands_content.h"

namespace zarvek::publish {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDefaultFilesURL = "game/";

struct ManifestOptions {
    std::string key;
    std::string game;
    std::string version;
    std::string exe;
    std::string process;
    std::vector<std::string> args;
    std::string nick;
    std::vector<std::string> keep;
    std::string filesURL{kDefaultFilesURL};
    std::string out;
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

// The same rules the launcher applies, reported with the file named, before hours of hashing.
Status checkPaths(const std::vector<GameFile>& files) {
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
    return {};
}

Result<std::string> filesFolderOf(std::string_view ref) {
    std::string folder(ref);
    if (!folder.ends_with('/')) {
        folder.push_back('/');
    }
    auto clean = CleanRel(std::string_view(folder).substr(0, folder.size() - 1));
    if (!clean || *clean + "/" != folder) {
        return fail(
            fmt::format("--files-url {} должен быть относительной папкой сайта, например game/", q(ref)));
    }
    return folder;
}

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

// Copies one file to dest (through a temporary name) and returns the SHA-256 of the bytes copied.
Result<std::string> copyAndHash(const GameFile& f, const fs::path& dest, std::vector<char>& buffer,
                                const std::function<void(std::int64_t)>& advanced) {
    std::error_code ec;
    fs::create_directories(dest.parent_path(), ec);
    if (ec) {
        return fail(fmt::format("не удалось создать папку {}: {}", pathToUtf8(dest.parent_path()),
                                systemErrorText(ec)));
    }
    fs::path tmp = dest;
    tmp += ".publish-tmp";
    std::ifstream in(f.full, std::ios::binary);
    if (!in) {
        return fail(fmt::format("не удалось открыть {}", q(f.path)));
    }
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) {
        return fail(fmt::format("не удалось создать {}", pathToUtf8(tmp)));
    }
    Sha256 hash;
    std::int64_t copied = 0;
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        std::streamsize n = in.gcount();
        if (n <= 0) {
            break;
        }
        hash.update(buffer.data(), static_cast<std::size_t>(n));
        out.write(buffer.data(), n);
        copied += n;
        advanced(n);
    }
    bool readFailed = in.bad();
    out.close();
    if (readFailed || !out) {
        fs::remove(tmp, ec);
        return fail(fmt::format("не удалось скопировать {}", q(f.path)));
    }
    if (copied != f.size) {
        fs::remove(tmp, ec);
        return fail(fmt::format("файл {} изменился во время сборки манифеста", q(f.path)));
    }
    fs::rename(tmp, dest, ec);
    if (ec) {
        fs::remove(tmp, ec);
        return fail(fmt::format("не удалось записать {}: {}", pathToUtf8(dest), systemErrorText(ec)));
    }
    return hash.finishHex();
}

Status buildManifest(const ManifestOptions& options) {
    const std::string& keyFile = options.key;
    fs::path game = pathFromUtf8(options.game);
    const std::string& version = options.version;
    const std::string& exe = options.exe;
    fs::path site = pathFromUtf8(options.out);
    std::string filesFolder = ZTRY(filesFolderOf(options.filesURL));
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

    PrivateKey key = ZTRY(LoadPrivateKey(pathFromUtf8(keyFile)));

    std::error_code ec;
    if (!fs::is_directory(game, ec)) {
        return fail(fmt::format("папка игры {} не найдена", options.game));
    }
    fs::path gameAbs = fs::weakly_canonical(fs::absolute(game), ec);
    fs::path siteAbs = fs::weakly_canonical(fs::absolute(site), ec);
    fs::path filesAbs = (siteAbs / pathFromUtf8(filesFolder)).lexically_normal();
    if (within(siteAbs, gameAbs)) {
        return fail("папка сайта не может лежать внутри папки игры");
    }
    if (within(gameAbs, filesAbs)) {
        return fail("папка игры не может лежать внутри папки файлов сайта");
    }

    std::vector<GameFile> files = ZTRY(walkGame(gameAbs));
    ZTRY(checkPaths(files));

    std::string cleanExe = ZTRY(CleanRel(exe));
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

    Manifest m;
    m.Format = 1;
    m.Version = version;
    m.Created = static_cast<std::int64_t>(std::time(nullptr));
    m.FilesURL = filesFolder;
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
    std::vector<char> buffer(1 << 20);
    std::int64_t done = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const GameFile& f = files[i];
        std::string hash = ZTRY(copyAndHash(f, filesAbs / pathFromUtf8(f.path), buffer, [&](std::int64_t n) {
            done += n;
            progress.update(i, done, false);
        }));
        m.Files.push_back({f.path, f.size, std::move(hash)});
        progress.update(i + 1, done, i + 1 == files.size());
    }

    Manifest check = m;
    if (auto valid = check.Validate(); !valid) {
        return fail(Error::wrapf(valid.error(), "манифест отклонён: {}"));
    }
    std::string document = json::encode(m);
    std::string signedFile = ZTRY(Sign(key, kKindManifest, document));
    Manifest reopened;
    if (!Open(kKindManifest, signedFile, key.publicKey(), reopened) || !reopened.Validate() ||
        reopened.Files.size() != m.Files.size()) {
        return fail("подписанный манифест не прошёл собственную проверку");
    }
    fs::path manifestPath = siteAbs / "manifest.json";
    ZTRY(writeFileAtomic(manifestPath, signedFile));
    fmt::print(stderr, "{}: версия {}, {} файлов, {}\n", pathToUtf8(manifestPath), version, m.Files.size(),
               text::HumanBytes(totalBytes));
    return {};
}

}  // namespace

CommandRun defineManifest(CLI::App& command) {
    auto o = std::make_shared<ManifestOptions>();
    command.add_option("--key", o->key, "закрытый ключ проекта (PEM)")->type_name("KEYFILE")->required();
    command.add_option("--game", o->game, "папка игры, из которой собирается сборка")
        ->type_name("DIR")
        ->required();
    command.add_option("--version", o->version, "версия сборки")->type_name("V")->required();
    command.add_option("--exe", o->exe, "файл запуска игры, путь в папке игры")->type_name("REL")->required();
    command.add_option("--process", o->process, "имя процесса игры, за которым следит лаунчер")
        ->type_name("NAME");
    command.add_option("--arg", o->args, "аргумент командной строки игры (можно несколько)")->type_name("A");
    command.add_option("--nick", o->nick, "registry: лаунчер записывает ник в реестр SA-MP")
        ->type_name("registry");
    command
        .add_option("--keep", o->keep, "шаблон файлов игрока, которые лаунчер не трогает (можно несколько)")
        ->type_name("PATTERN");
    command.add_option("--files-url", o->filesURL, "папка файлов на сайте, относительно манифеста (game/)")
        ->type_name("REF");
    command.add_option("--out", o->out, "папка сайта: туда копируются файлы и пишется manifest.json")
        ->type_name("SITEDIR")
        ->required();
    return [o] { return buildManifest(*o); };
}

int runManifest(std::span<const std::string> args) {
    return runCommand(kManifestCommand, args);
}

}  // namespace zarvek::publish
