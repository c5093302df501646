#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "base/path_text.h"
#include "content/defaults.h"
#include "content/signed.h"
#include "support/executable.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace zarvek {
namespace {

using testing::ProgramResult;
using testing::TempDir;

const std::filesystem::path kPublish = ZARVEK_PUBLISH_EXE;
const std::filesystem::path kLauncher = ZARVEK_LAUNCHER_EXE;
const std::string kDamagedMessage = "Файл лаунчера повреждён. Скачайте его заново с сайта проекта.\n";

ProgramResult publish(const std::vector<std::string>& args) {
    return testing::runProgram(kPublish, args);
}

// The permission bits the file must have where the system keeps them; Windows keeps only the read-only
// state, which the release tool never sets.
void expectMode([[maybe_unused]] const std::filesystem::path& path, [[maybe_unused]] unsigned mode) {
#ifndef _WIN32
    std::error_code ec;
    const auto bits = static_cast<unsigned>(std::filesystem::status(path, ec).permissions()) & 07777u;
    EXPECT_FALSE(ec) << pathToUtf8(path);
    EXPECT_EQ(bits, mode) << pathToUtf8(path);
#endif
}

std::set<std::string> listing(const std::filesystem::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.insert(pathToUtf8(entry.path().filename()));
    }
    return names;
}

// Exit code 1 for a failure, 2 for wrong usage; either way one line "zarvek-publish[ COMMAND]: reason".
void expectOneErrorLine(const ProgramResult& r, int code, std::string_view containing) {
    EXPECT_EQ(r.exitCode, code);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("zarvek-publish: ") ||
                (r.err.starts_with("zarvek-publish ") && r.err.find(": ") != std::string::npos))
        << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(r.err.ends_with("\n"));
    EXPECT_NE(r.err.find(containing), std::string::npos) << r.err;
}

// A copy of the real launcher with the given permission bits.
std::filesystem::path copyLauncher(const TempDir& dir, std::string_view name, unsigned mode) {
    auto path = dir.write(name, testing::readAll(kLauncher));
    std::filesystem::permissions(path, std::filesystem::perms(mode));
    return path;
}

std::string publicKeyOfPem(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (key == nullptr) {
        return "";
    }
    unsigned char raw[32];
    std::size_t size = sizeof raw;
    int ok = EVP_PKEY_get_raw_public_key(key, raw, &size);
    bool ed25519 = EVP_PKEY_is_a(key, "ED25519") == 1;
    EVP_PKEY_free(key);
    if (ok != 1 || size != 32 || !ed25519) {
        return "";
    }
    return base64Encode(std::string_view(reinterpret_cast<const char*>(raw), size));
}

TEST(PublishKeygen, WritesAPrivateKeyOnlyItsOwnerCanReadAndPrintsThePublicKey) {
    TempDir dir;
    auto keyPath = dir / "project.key";
    // Even with an empty umask the file must come out 0600.
#ifndef _WIN32
    const mode_t saved = ::umask(0);
#endif
    ProgramResult r = publish({"keygen", "--out", pathToUtf8(keyPath)});
#ifndef _WIN32
    ::umask(saved);
#endif
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.out.size(), 45u) << r.out;
    ASSERT_TRUE(r.out.ends_with("\n"));
    std::string publicKey = r.out.substr(0, 44);
    EXPECT_TRUE(ParsePublicKey(publicKey));
    expectMode(keyPath, 0600);

    std::string pem = testing::readAll(keyPath);
    EXPECT_TRUE(pem.starts_with("-----BEGIN PRIVATE KEY-----\n")) << pem;
    EXPECT_EQ(publicKeyOfPem(pem), publicKey);

    ProgramResult second = publish({"keygen", "--out", pathToUtf8(dir / "other.key")});
    ASSERT_EQ(second.exitCode, 0);
    EXPECT_NE(second.out, r.out);
}

TEST(PublishKeygen, ErrorsLeaveExistingFilesAlone) {
    TempDir dir;
    auto existing = dir.write("project.key", "the old key");
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string containing;
    };
    const std::vector<Case> cases = {
        {{"keygen", "--out", pathToUtf8(existing)}, 1, "уже есть"},
        {{"keygen"}, 2, "--out"},
        {{"keygen", "--out"}, 2, "нет значения"},
        {{"keygen", "--out", pathToUtf8(dir / "missing/dir/k.key")}, 1, "не удалось создать файл"},
        {{"keygen", "--out", pathToUtf8(dir / "a.key"), "--force"}, 2, "неизвестный параметр"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        expectOneErrorLine(publish(c.args), c.code, c.containing);
        EXPECT_EQ(testing::readAll(existing), "the old key");
        EXPECT_EQ(listing(dir.path()), std::set<std::string>{"project.key"});
    }
}

TEST(PublishDefaults, RewritesTheBlockInPlaceKeepingLengthAndModeBits) {
    TempDir dir;
    auto exe = copyLauncher(dir, "ZarvekLauncher", 0750);
    const std::string before = testing::readAll(exe);
    const std::size_t offset = *FindBlob(before);
    const std::string key = base64Encode(std::string(32, '\x07'));

    ProgramResult r =
        publish({"defaults", "--exe", pathToUtf8(exe), "--version", "2.0", "--config-url",
                 "http://a.example/launcher/config.json", "--config-url",
                 "http://b.example/launcher/config.json", "--pubkey", " " + key + "\n", "--no-setup"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");

    const std::string after = testing::readAll(exe);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after.substr(0, offset), before.substr(0, offset));
    EXPECT_EQ(after.substr(offset + 4096), before.substr(offset + 4096));
    expectMode(exe, 0750);
    EXPECT_EQ(listing(dir.path()), std::set<std::string>{"ZarvekLauncher"});

    Defaults want{"2.0",
                  {"http://a.example/launcher/config.json", "http://b.example/launcher/config.json"},
                  key,
                  false};
    EXPECT_EQ(*ReadExeDefaults(after), want);

    // The patched copy still runs, and now starts as the launcher: without a display, its window is what
    // it misses.
    std::filesystem::create_directories(dir / "run");
    ProgramResult run = testing::runProgram(
        exe, {},
        {"DISPLAY", "WAYLAND_DISPLAY", "HOME=" + pathToUtf8(dir / "home"),
         "XDG_CONFIG_HOME=" + pathToUtf8(dir / "config"), "XDG_RUNTIME_DIR=" + pathToUtf8(dir / "run")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.starts_with("Не удалось открыть окно лаунчера.")) << run.err;
}

TEST(PublishDefaults, WritesIntoOutAndLeavesTheInputAsItWas) {
    TempDir dir;
    auto exe = copyLauncher(dir, "ZarvekLauncher", 0755);
    const std::string before = testing::readAll(exe);
    auto out = dir / "installed" / "ZarvekLauncher";
    std::filesystem::create_directories(out.parent_path());

    ProgramResult r = publish({"defaults", "--exe", pathToUtf8(exe), "--out", pathToUtf8(out), "--setup"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(testing::readAll(exe), before);
    std::string written = testing::readAll(out);
    EXPECT_EQ(written.size(), before.size());
    expectMode(out, 0755);
    EXPECT_TRUE(ReadExeDefaults(written)->Setup);
    EXPECT_EQ(listing(out.parent_path()), std::set<std::string>{"ZarvekLauncher"});

    // The copy starts as the installer, whose window needs a display.
    std::filesystem::create_directories(dir / "tmp");
    std::filesystem::create_directories(dir / "run");
    ProgramResult run = testing::runProgram(
        out, {},
        {"DISPLAY", "WAYLAND_DISPLAY", "TMPDIR=" + pathToUtf8(dir / "tmp"),
         "XDG_RUNTIME_DIR=" + pathToUtf8(dir / "run"), "HOME=" + pathToUtf8(dir / "home")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.starts_with("Не удалось открыть окно.\n\n")) << run.err;
}

TEST(PublishDefaults, ShowPrintsTheBlocksJSON) {
    TempDir dir;
    auto exe = copyLauncher(dir, "ZarvekLauncher", 0755);
    const std::string before = testing::readAll(exe);
    Defaults current = *ReadExeDefaults(before);

    ProgramResult shown = publish({"defaults", "--exe", pathToUtf8(exe), "--show"});
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_EQ(shown.out, json::encode(current) + "\n");
    EXPECT_EQ(testing::readAll(exe), before);

    ProgramResult changed = publish({"defaults", "--exe", pathToUtf8(exe), "--version", "3.1", "--show"});
    ASSERT_EQ(changed.exitCode, 0) << changed.err;
    current.Version = "3.1";
    EXPECT_EQ(changed.out, json::encode(current) + "\n");
    EXPECT_EQ(*ReadExeDefaults(testing::readAll(exe)), current);
}

struct ErrorCase {
    const char* name;
    std::string content;  // of the input file
    std::function<std::vector<std::string>(const std::string& exe, const TempDir& dir)> args;
    std::string containing;
    int code = 1;  // 2 for wrong usage
};

TEST(PublishDefaults, BadInputIsOneErrorLineAndChangesNothing) {
    const std::string block = *MakeBlob(Defaults{"1.1", {"http://x/launcher/config.json"}, "", true});
    const std::string good = "head" + block + "tail";
    std::string damaged = good;
    damaged[4 + 27] = 'x';  // the block's JSON no longer parses
    using Args = std::vector<std::string>;
    const std::vector<ErrorCase> cases = {
        {"no block", "just some bytes",
         [](auto& e, auto&) {
             return Args{"--exe", e, "--no-setup"};
         },
         "в файле нет блока настроек"},
        {"two blocks", block + block,
         [](auto& e, auto&) {
             return Args{"--exe", e, "--no-setup"};
         },
         "несколько блоков"},
        {"a damaged block", damaged,
         [](auto& e, auto&) {
             return Args{"--exe", e, "--show"};
         },
         "блок встроенных настроек повреждён: "},
        {"too long addresses", good,
         [](auto& e, auto&) {
             return Args{"--exe", e, "--config-url", std::string(5000, 'u')};
         },
         "не помещаются во встроенный блок"},
        {"unreadable file", good,
         [](auto&, auto& d) {
             return Args{"--exe", pathToUtf8(d / "missing"), "--show"};
         },
         "не удалось открыть файл"},
        {"a folder as the file", good,
         [](auto&, auto& d) {
             return Args{"--exe", pathToUtf8(d.path()), "--show"};
         },
         "не удалось прочитать файл"},
        {"unknown flag", good,
         [](auto& e, auto&) {
             return Args{"--exe", e, "--verbose"};
         },
         "неизвестный параметр", 2},
        {"stray argument", good,
         [](auto& e, auto&) {
             return Args{"--exe", e, "extra"};
         },
         "лишний аргумент", 2},
        {"a flag without its value", good,
         [](auto& e, auto&) {
             return Args{"--exe", e, "--version"};
         },
         "нет значения", 2},
        {"a key that is no key", good,
         [](auto& e, auto&) {
             return Args{"--exe", e, "--pubkey", "abc"};
         },
         "открытый ключ повреждён"},
        {"a key of 33 bytes", good,
         [](auto& e, auto&) {
             return Args{"--exe", e, "--pubkey", base64Encode(std::string(33, 'k'))};
         },
         "открытый ключ повреждён"},
        {"setup both ways", good,
         [](auto& e, auto&) {
             return Args{"--exe", e, "--setup", "--no-setup"};
         },
         "исключают друг друга", 2},
        {"no --exe", good, [](auto&, auto&) { return Args{"--show"}; }, "--exe", 2},
        {"nothing to do", good,
         [](auto& e, auto&) {
             return Args{"--exe", e};
         },
         "нечего делать", 2},
        {"--out is a folder", good,
         [](auto& e, auto& d) {
             return Args{"--exe", e, "--out", pathToUtf8(d / "folder"), "--no-setup"};
         },
         "не удалось заменить файл"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto exe = dir.write("exe", c.content);
        std::filesystem::create_directories(dir / "folder" / "inside");
        auto names = listing(dir.path());
        Args args = {"defaults"};
        for (std::string& a : c.args(pathToUtf8(exe), dir)) {
            args.push_back(std::move(a));
        }
        expectOneErrorLine(publish(args), c.code, c.containing);
        EXPECT_EQ(testing::readAll(exe), c.content);
        EXPECT_EQ(listing(dir.path()), names);
        EXPECT_EQ(listing(dir / "folder"), std::set<std::string>{"inside"});
    }
}

TEST(PublishCommandLine, HelpAndUnknownCommands) {
    ProgramResult help = publish({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.starts_with("Инструмент выпуска проекта")) << help.out;
    for (const char* command : {"keygen", "manifest", "prune", "sign", "verify", "launcher", "defaults"}) {
        EXPECT_NE(help.out.find(std::string("\n  ") + command + " "), std::string::npos) << command;
    }
    // The release's folder per build, prune and mirrors are described where a publisher looks first.
    ProgramResult manifestHelp = publish({"manifest", "--help"});
    EXPECT_EQ(manifestHelp.exitCode, 0);
    for (const char* part : {"game/ВЕРСИЯ/", "жёсткими ссылками", "--mirror URL", "--files-url REF"}) {
        EXPECT_NE(manifestHelp.out.find(part), std::string::npos) << part << "\n" << manifestHelp.out;
    }
    ProgramResult pruneHelp = publish({"prune", "--help"});
    EXPECT_EQ(pruneHelp.exitCode, 0);
    for (const char* part : {"--keep N", "--site SITEDIR", "--pubkey KEY", "текущего manifest.json"}) {
        EXPECT_NE(pruneHelp.out.find(part), std::string::npos) << part << "\n" << pruneHelp.out;
    }
    ProgramResult commandHelp = publish({"defaults", "--help"});
    EXPECT_EQ(commandHelp.exitCode, 0);
    EXPECT_NE(commandHelp.out.find("использование: zarvek-publish defaults [ПАРАМЕТРЫ]"), std::string::npos)
        << commandHelp.out;
    EXPECT_NE(commandHelp.out.find("--exe FILE"), std::string::npos) << commandHelp.out;
    expectOneErrorLine(publish({}), 2, "--help");
    expectOneErrorLine(publish({"sing"}), 2, "неизвестная команда \"sing\"");
}

TEST(LauncherStart, ADamagedBlockEndsTheProgramWithItsMessage) {
    TempDir dir;
    const std::string original = testing::readAll(kLauncher);
    const std::size_t offset = *FindBlob(original);

    std::string brokenJSON = original;
    brokenJSON[offset + 27] = '[';
    Defaults badKeyDefaults = *ReadExeDefaults(original);
    badKeyDefaults.PubKey = "abc";
    std::string badKey = original;
    badKey.replace(offset, 4096, *MakeBlob(badKeyDefaults));
    std::string shiftedEnd = original;
    shiftedEnd[offset + 4095] = ' ';

    struct Case {
        const char* name;
        std::string file;
        std::vector<std::string> args;
    };
    const std::vector<Case> cases = {
        {"JSON that does not parse", brokenJSON, {}},
        {"a public key that does not decode", badKey, {}},
        {"a damaged end marker, uninstalling", shiftedEnd, {"--uninstall"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto exe = dir.write(std::string("launcher-") + std::to_string(&c - cases.data()), c.file);
        testing::makeExecutable(exe);
        ProgramResult r = testing::runProgram(exe, c.args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, kDamagedMessage);
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
}  // namespace zarvek
