/*
 * Runs the sign, verify and manifest commands inside the test process and checks their exit code,
 * their printed text and the files they leave. The fixture makes a project key for each test; a
 * test then fills the game folder, builds a command line around that key and reads the result back
 * through signature checking. Refusals are driven by tables of cases, where the expected message
 * is a part of stderr and the output must not have been written. In these tests exit code 2 stands
 * for an option that is absent, repeated or unknown, and 1 for input the command understood but
 * refused.
 */
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "base/crypto.h"
#include "base/path_text.h"
#include "base/text.h"
#include "content/manifest.h"
#include "content/signed.h"
#include "publish_commands_content.h"
#include "publish_fixture.h"
#include "support/links.h"
#include "support/temp_dir.h"

namespace zarvek {
namespace {

namespace fs = std::filesystem;
using testing::readAll;
using testing::TempDir;

using testing::CommandRun;
using testing::run;

// The members are public because the case tables call them from lambdas through a PublishTest&.
// Code in a test body belongs to a class derived from this one, and protected access through a
// reference to the base would not compile there.
class PublishTest : public ::testing::Test {
  public:
    void SetUp() override {
        key_ = std::move(GeneratePrivateKey().value());
        // The commands take the private key as a path, so its PEM text has to be on disk before
        // any of them runs.
        keyFile_ = dir_.write("keys/release.key", key_.pem().value());
        publicText_ = EncodePublicKey(key_.publicKey());
    }

    // The tests put files into the game folder with writeGame, and the command under test fills
    // the site folder. Both stay below the temporary folder, side by side, since a site inside the
    // game folder is refused.
    fs::path gameDir() const { return dir_ / "game"; }
    fs::path siteDir() const { return dir_ / "site"; }

    void writeGame(std::string_view rel, std::string_view content) const {
        dir_.write("game/" + std::string(rel), content);
    }

    // A complete command line that succeeds once the game folder holds gta_sa.exe. The extra words
    // go after it, so an option already given here, such as --version, would then stand twice,
    // which the command refuses with code 2.
    std::vector<std::string> manifestArgs(std::vector<std::string> extra = {}) const {
        std::vector<std::string> args = {
            "--key", pathToUtf8(keyFile_), "--game", pathToUtf8(gameDir()), "--version", "2.1",
            "--exe", "gta_sa.exe",         "--out",  pathToUtf8(siteDir())};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    // Checks the signature with the test's own key and validates the manifest. A failure is
    // recorded without stopping the test, and the caller then works on an empty or invalid
    // manifest.
    Manifest openPublished() const {
        return testing::openManifestFile(siteDir() / "manifest.json", key_.publicKey());
    }

    TempDir dir_;
    PrivateKey key_;
    fs::path keyFile_;
    std::string publicText_;
};

TEST_F(PublishTest, SignedDocumentVerifiesAndPrintsTheDocument) {
    // The opened document and the output of verify are both compared with this exact string, so
    // signing must keep the bytes as they are, including the order of the keys.
    const std::string doc = R"({"version":"1.2.0","url":"ZarvekLauncher.exe","size":5,"hash":"ab"})";
    auto in = dir_.write("launcher.src.json", doc);
    CommandRun signRun =
        run(publish::runSign, {"--key", pathToUtf8(keyFile_), "--kind", "launcher", "--in", pathToUtf8(in),
                               "--out", pathToUtf8(dir_ / "site/launcher.json")});
    ASSERT_EQ(signRun.code, 0) << signRun.err;

    // Opened through the library first, so that the signed file is checked apart from the verify
    // command below.
    auto opened = OpenDocument("launcher", readAll(dir_ / "site/launcher.json"), key_.publicKey());
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, doc);

    auto pubFile = dir_.write("keys/release.pub", publicText_ + "\n");
    // --pubkey accepts the encoded key itself, a file holding it (here with a newline at its end)
    // and the private key file. All three must lead to the same public key.
    for (const std::string& pub : {publicText_, pathToUtf8(pubFile), pathToUtf8(keyFile_)}) {
        CommandRun verifyRun = run(publish::runVerify, {"--pubkey", pub, "--kind", "launcher",
                                                        pathToUtf8(dir_ / "site/launcher.json")});
        ASSERT_EQ(verifyRun.code, 0) << verifyRun.err;
        // Verify prints the document itself, followed by one newline.
        EXPECT_EQ(verifyRun.out, doc + "\n");
    }
}

TEST_F(PublishTest, VerifyRefusesAnotherKeyOrKind) {
    auto in = dir_.write("doc.json", R"({"a":1})");
    auto out = dir_ / "signed.json";
    // Both refusals below use this one signed file, so that just the key or just the kind differs
    // from what it was signed with.
    ASSERT_EQ(run(publish::runSign, {"--key", pathToUtf8(keyFile_), "--kind", "launcher", "--in",
                                     pathToUtf8(in), "--out", pathToUtf8(out)})
                  .code,
              0);
    // A well-formed key of another pair, so the refusal comes from the signature and not from
    // reading the key.
    std::string otherKey = EncodePublicKey(GeneratePrivateKey().value().publicKey());
    CommandRun wrongKey =
        run(publish::runVerify, {"--pubkey", otherKey, "--kind", "launcher", pathToUtf8(out)});
    EXPECT_EQ(wrongKey.code, 1);
    EXPECT_NE(wrongKey.err.find("подпись файла не прошла проверку"), std::string::npos) << wrongKey.err;
    // The content of a document whose signature did not match must not reach stdout, where a
    // script could take it for verified.
    EXPECT_TRUE(wrongKey.out.empty());

    // The key is right here. The kind given at signing has to match as well, so a launcher
    // document cannot be used as a manifest.
    CommandRun wrongKind =
        run(publish::runVerify, {"--pubkey", publicText_, "--kind", "manifest", pathToUtf8(out)});
    EXPECT_EQ(wrongKind.code, 1);
    EXPECT_NE(wrongKind.err.find("нужного вида"), std::string::npos) << wrongKind.err;
}

TEST_F(PublishTest, SignRefusesWhatTheLauncherWouldReject) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int code;
        std::string message;
    };
    auto json = dir_.write("doc.json", R"({"a":1})");
    auto notJson = dir_.write("bad.json", "{broken");
    // This is well-formed JSON, so parsing alone would let it through. It is the check of the
    // manifest's paths that refuses "../x", which climbs out of the folder.
    auto badManifest =
        dir_.write("manifest.src.json", R"({"format":1,"files":[{"p":"../x","s":1,"h":"aa"}]})");
    auto out = pathToUtf8(dir_ / "out.json");
    // The unknown option case leaves out --in and --out too, yet expects the message about
    // --colour: an unknown option is reported ahead of the absent ones.
    const std::vector<Case> cases = {
        {"unknown kind",
         {"--key", pathToUtf8(keyFile_), "--kind", "config", "--in", pathToUtf8(json), "--out", out},
         1,
         "вид файла должен быть manifest или launcher"},
        {"not JSON",
         {"--key", pathToUtf8(keyFile_), "--kind", "launcher", "--in", pathToUtf8(notJson), "--out", out},
         1,
         "документ не является JSON"},
        {"invalid manifest",
         {"--key", pathToUtf8(keyFile_), "--kind", "manifest", "--in", pathToUtf8(badManifest), "--out", out},
         1,
         "недопустимый путь"},
        {"missing key file",
         {"--key", pathToUtf8(dir_ / "none.key"), "--kind", "launcher", "--in", pathToUtf8(json), "--out",
          out},
         1,
         "не удалось прочитать ключ"},
        {"missing option",
         {"--key", pathToUtf8(keyFile_), "--kind", "launcher", "--in", pathToUtf8(json)},
         2,
         "не указан параметр --out"},
        {"unknown option",
         {"--key", pathToUtf8(keyFile_), "--colour", "red"},
         2,
         "неизвестный параметр --colour"},
    };
    for (const Case& c : cases) {
        CommandRun r = run(publish::runSign, c.args);
        EXPECT_EQ(r.code, c.code) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
        // All cases share one output path and none may create it. A file written by one case would
        // also fail the cases after it.
        EXPECT_FALSE(fs::exists(out)) << c.name;
    }
}

TEST_F(PublishTest, ManifestDescribesAndPublishesTheGameFolder) {
    writeGame("gta_sa.exe", "MZ game");
    // 3 << 20 is 3145728 bytes, which makes this by far the largest file of the build.
    writeGame("models/gta3.img", std::string(3 << 20, 'i'));
    // The path has Cyrillic letters and a space, so it must survive the way from the file system
    // to UTF-8 in the manifest and back.
    writeGame("Моды/мой файл.txt", "привет");
    // An empty file is part of the build like the others: it counts towards the four and is listed
    // with size 0.
    writeGame("cleo/a.cs", "");
    // --arg and --keep may be repeated and keep their order. The value with {host} and {port}
    // stays one argument, and its placeholders go into the manifest unchanged.
    CommandRun r = run(publish::runManifest,
                       manifestArgs({"--process", "gta_sa.exe", "--arg", "-c", "--arg", "-h {host} -p {port}",
                                     "--nick", "registry", "--keep", "cleo/", "--keep", "*.cfg"}));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("хэширование и копирование: 4 из 4 файлов"), std::string::npos) << r.err;

    Manifest m = openPublished();
    EXPECT_EQ(m.Format, 1);
    EXPECT_EQ(m.Version, "2.1");
    EXPECT_GT(m.Created, 1600000000);
    // The build's files lie in a folder of its own.
    EXPECT_EQ(m.FilesURL, "game/2.1/");
    EXPECT_EQ(m.Launch.Exe, "gta_sa.exe");
    EXPECT_EQ(m.Launch.Process, "gta_sa.exe");
    EXPECT_EQ(m.Launch.Nick, "registry");
    EXPECT_EQ(m.Launch.Args, (std::vector<std::string>{"-c", "-h {host} -p {port}"}));
    EXPECT_EQ(m.Keep, (std::vector<std::string>{"cleo/", "*.cfg"}));
    ASSERT_EQ(m.Files.size(), 4u);
    // Size and hash are compared with the source file, and the published copy with the same bytes,
    // so the manifest, the source and the site must all agree.
    for (const MFile& f : m.Files) {
        std::string original = readAll(gameDir() / pathFromUtf8(f.Path));
        std::string published = readAll(siteDir() / "game/2.1" / pathFromUtf8(f.Path));
        EXPECT_EQ(published, original) << f.Path;
        EXPECT_EQ(f.Size, static_cast<std::int64_t>(original.size())) << f.Path;
        EXPECT_EQ(f.Hash, sha256Hex(original)) << f.Path;
    }
    // The list is ordered by path: "cleo/a.cs" comes first, and the Cyrillic path last, because
    // its UTF-8 bytes are greater than those of ASCII letters.
    EXPECT_EQ(m.Files[0].Path, "cleo/a.cs");
    EXPECT_EQ(m.Files[3].Path, "Моды/мой файл.txt");
    // "MZ game" has 7 bytes, "привет" has 12 (six letters of two bytes) and the empty file adds
    // nothing: 3145728 + 7 + 12 = 3145747.
    EXPECT_EQ(m.TotalSize(), (3 << 20) + 7 + 12);
    // Nothing temporary is left among the published files.
    for (const auto& entry : fs::recursive_directory_iterator(siteDir())) {
        EXPECT_FALSE(text::endsWith(pathToUtf8(entry.path()), ".publish-tmp")) << entry.path();
        EXPECT_FALSE(text::endsWith(pathToUtf8(entry.path()), ".tmp")) << entry.path();
    }
}

TEST_F(PublishTest, MirrorsAreWrittenIntoTheSignedManifest) {
    writeGame("gta_sa.exe", "MZ");
    CommandRun none = run(publish::runManifest, manifestArgs());
    ASSERT_EQ(none.code, 0) << none.err;
    EXPECT_TRUE(openPublished().Mirrors.empty());
    // A manifest without mirrors is written as it was before mirrors existed.
    auto document = OpenDocument("manifest", readAll(siteDir() / "manifest.json"), key_.publicKey());
    ASSERT_TRUE(document);
    // The text of the document is searched because the parsed manifest gives an empty list whether
    // the key is absent or its list is empty.
    EXPECT_EQ(document->find("mirrors"), std::string::npos);

    // This publishes version 2.1 into the same site again, which is accepted because the game
    // files have not changed.
    CommandRun two =
        run(publish::runManifest, manifestArgs({"--mirror", "https://cdn.example/launcher/game/2.1/",
                                                "--mirror", "http://backup.example:8080/g/2.1"}));
    ASSERT_EQ(two.code, 0) << two.err;
    // Addresses keep their order and spelling. The second has no slash at its end and gets none,
    // unlike the value of --files-url.
    EXPECT_EQ(openPublished().Mirrors, (std::vector<std::string>{"https://cdn.example/launcher/game/2.1/",
                                                                 "http://backup.example:8080/g/2.1"}));
}

TEST_F(PublishTest, FilesURLChoosesTheFolderAndTheExeKeepsTheFilesSpelling) {
    // The command line asks for gta_sa.exe. The match ignores case, and the manifest takes the
    // spelling found in the folder, which matters where file names are case-sensitive.
    writeGame("GTA_SA.EXE", "MZ");
    CommandRun r = run(publish::runManifest, manifestArgs({"--files-url", "files/v2"}));
    ASSERT_EQ(r.code, 0) << r.err;
    Manifest m = openPublished();
    // The slash is added to the given "files/v2".
    EXPECT_EQ(m.FilesURL, "files/v2/");
    EXPECT_EQ(m.Launch.Exe, "GTA_SA.EXE");
    EXPECT_EQ(readAll(siteDir() / "files/v2/GTA_SA.EXE"), "MZ");
}

TEST_F(PublishTest, ManifestRefusesFoldersThatCannotBePublishedAndNamesThePath) {
    struct Case {
        const char* name;
        std::function<void(PublishTest&)> prepare;
        // Option and value in turns; the loop below merges each pair into the base command line.
        std::vector<std::string> extra;
        std::string message;
        // Names that a POSIX folder can hold and Windows cannot (devices, a trailing dot, names that differ
        // in case only, a backslash, a pipe) are staged only there.
        bool posixOnly = false;
        // Creating a symbolic link may be impossible for the account or system running the test.
        // That is found out at run time, unlike posixOnly, which is settled by the platform.
        bool plantsALink = false;
    };
    const std::vector<Case> cases = {
        {"symlink",
         [](PublishTest& t) {
             // The link has an existing target, so it is refused for being a link and not for
             // being broken.
             t.writeGame("data/real.txt", "x");
             testing::makeSymlink("real.txt", t.gameDir() / "data/link.txt");
         },
         {},
         "\"data/link.txt\" — символьная ссылка",
         false,
         true},
        {"folder symlink",
         [](PublishTest& t) { testing::makeSymlink(t.gameDir().root_path(), t.gameDir() / "root"); },
         {},
         "\"root\" — символьная ссылка",
         false,
         true},
        {"reserved name",
         [](PublishTest& t) { t.writeGame("data/con.txt", "x"); },
         {},
         "недопустимый путь \"data/con.txt\"",
         true},
        {"trailing dot",
         [](PublishTest& t) { t.writeGame("data/readme.", "x"); },
         {},
         "недопустимый путь \"data/readme.\"",
         true},
        {"case twins",
         [](PublishTest& t) {
             t.writeGame("Data/A.txt", "1");
             t.writeGame("data/a.txt", "2");
         },
         {},
         "пути \"Data/A.txt\" и \"data/a.txt\" различаются только регистром букв",
         true},
        {"full-width case twins",
         [](PublishTest& t) {
             // Full-width letters lie outside ASCII, so comparing paths with ASCII lowercasing
             // alone would miss this pair.
             t.writeGame("Ａ.txt", "1");
             t.writeGame("ａ.txt", "2");
         },
         {},
         "пути \"Ａ.txt\" и \"ａ.txt\" различаются только регистром букв",
         true},
        {"final sigma twins",
         [](PublishTest& t) {
             // Both letters are lowercase forms of the same capital sigma. Lowercasing would leave
             // them different, while case folding makes them equal.
             t.writeGame("σ.dat", "1");
             t.writeGame("ς.dat", "2");
         },
         {},
         "различаются только регистром букв",
         true},
        {"console device name",
         [](PublishTest& t) { t.writeGame("data/CONOUT$", "x"); },
         {},
         "недопустимый путь \"data/CONOUT$\"",
         true},
        {"device name before a space and an extension",
         [](PublishTest& t) { t.writeGame("CON .txt", "x"); },
         {},
         "недопустимый путь \"CON .txt\"",
         true},
        {"device name with a superscript digit",
         [](PublishTest& t) { t.writeGame("COM¹.log", "x"); },
         {},
         "недопустимый путь \"COM¹.log\"",
         true},
        {"state folder",
         [](PublishTest& t) { t.writeGame(".zarvek/index.json", "{}"); },
         {},
         "папка состояния лаунчера \".zarvek\""},
        {"backslash in a name",
         [](PublishTest& t) { t.writeGame("a\\b.txt", "x"); },
         {},
         "имя \"a\\\\b.txt\" содержит обратную косую черту",
         true},
        {"not a regular file",
         [](PublishTest& t) {
#ifndef _WIN32
             ASSERT_EQ(::mkfifo((t.gameDir() / "pipe").c_str(), 0600), 0);
#else
             (void)t;
#endif
         },
         {},
         "\"pipe\" не является обычным файлом",
         true},
        {"exe missing",
         [](PublishTest& t) {
             // Another program stays in the folder, so the refusal is about the launch file and
             // not about an empty folder.
             t.writeGame("samp.exe", "MZ");
             std::filesystem::remove(t.gameDir() / "gta_sa.exe");
         },
         {},
         "файл запуска \"gta_sa.exe\" не найден в папке игры"},
        {"site inside game",
         [](PublishTest&) {},
         {"--out", ""},
         "папка сайта не может лежать внутри папки игры"},
        {"files folder climbing out",
         [](PublishTest&) {},
         {"--files-url", "../game"},
         "должен быть относительной папкой сайта"},
        {"absolute files address",
         [](PublishTest&) {},
         {"--files-url", "https://cdn.example/game/"},
         "должен быть относительной папкой сайта"},
        {"nick value", [](PublishTest&) {}, {"--nick", "file"}, "--nick принимает только значение registry"},
        {"mirror that is no absolute address",
         [](PublishTest&) {},
         {"--mirror", "game/2.1/"},
         "--mirror \"game/2.1/\": нужен полный адрес файлов сборки на зеркале, http или https"},
        {"mirror of another scheme",
         [](PublishTest&) {},
         {"--mirror", "ftp://mirror.example/game/2.1/"},
         "--mirror \"ftp://mirror.example/game/2.1/\": нужен полный адрес"},
        {"mirror with a query",
         [](PublishTest&) {},
         {"--mirror", "https://mirror.example/get?f="},
         "--mirror \"https://mirror.example/get?f=\": нужен полный адрес"},
        {"mirror twice",
         [](PublishTest&) {},
         {"--mirror", "https://m.example/g/", "--mirror", "https://m.example/g/"},
         "зеркало \"https://m.example/g/\" указано дважды"},
        {"version that is no folder name",
         [](PublishTest&) {},
         {"--version", "2/1"},
         "версия \"2/1\" не годится в имя папки сборки"},
        {"version climbing out",
         [](PublishTest&) {},
         {"--version", ".."},
         "версия \"..\" не годится в имя папки сборки"},
        {"process with folder",
         [](PublishTest&) {},
         {"--process", "bin/gta_sa.exe"},
         "должен быть именем файла"},
    };
    for (const Case& c : cases) {
#ifdef _WIN32
        if (c.posixOnly) {
            continue;
        }
#endif
        if (c.plantsALink && testing::symlinksUnavailable()) {
            continue;
        }
        std::error_code ec;
        fs::remove_all(gameDir(), ec);
        // The site is cleared as well, or a manifest left by an earlier case would spoil the
        // checks at the end of the loop.
        fs::remove_all(siteDir(), ec);
        // Each case starts from a folder that could be published, so the refusal comes from what
        // the case itself changes.
        writeGame("gta_sa.exe", "MZ");
        c.prepare(*this);
        std::vector<std::string> args = manifestArgs();
        // Taken before anything is appended, so the search below sees the base arguments alone. In
        // the "mirror twice" case the first --mirror lands beyond this point, is not found for the
        // second pair, and both are appended as the case needs.
        const auto base = static_cast<std::ptrdiff_t>(args.size());
        for (std::size_t i = 0; i + 1 < c.extra.size(); i += 2) {
            // For --out the table's value is not used: the site is placed inside the game folder,
            // as that case requires.
            std::string value = c.extra[i] == "--out" ? pathToUtf8(gameDir() / "site") : c.extra[i + 1];
            // An option the base arguments already give takes the case's value in place.
            if (auto given = std::find(args.begin(), args.begin() + base, c.extra[i]);
                given != args.begin() + base) {
                *std::next(given) = value;
            } else {
                args.push_back(c.extra[i]);
                args.push_back(value);
            }
        }
        CommandRun r = run(publish::runManifest, args);
        EXPECT_EQ(r.code, 1) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
        EXPECT_FALSE(fs::exists(siteDir() / "manifest.json")) << c.name;
        // The case with the site inside the game folder would write its manifest here, not in
        // siteDir().
        EXPECT_FALSE(fs::exists(gameDir() / "site" / "manifest.json")) << c.name;
    }
    // Placed after the loop so that the remaining cases run first. The skip then reports that the
    // link cases were not covered, and a failure recorded earlier still counts as a failure.
    if (auto why = testing::symlinksUnavailable()) {
        GTEST_SKIP() << "the link cases were left out: " << *why;
    }
}

TEST_F(PublishTest, ManifestUsageErrors) {
    CommandRun missing = run(publish::runManifest, {"--key", pathToUtf8(keyFile_)});
    EXPECT_EQ(missing.code, 2);
    EXPECT_NE(missing.err.find("не указан параметр --game"), std::string::npos) << missing.err;
    // manifestArgs already gives --version 2.1, so this is a repetition. It is refused, and
    // neither value silently wins.
    CommandRun twice = run(publish::runManifest, manifestArgs({"--version", "3"}));
    EXPECT_EQ(twice.code, 2);
    EXPECT_NE(twice.err.find("параметр --version указан дважды"), std::string::npos) << twice.err;
    // The command line is complete but no game file was written in this test, so the code is 1 and
    // not 2.
    CommandRun empty = run(publish::runManifest, manifestArgs());
    EXPECT_EQ(empty.code, 1);
    EXPECT_NE(empty.err.find("папка игры"), std::string::npos) << empty.err;
}

}  // namespace
}  // namespace zarvek
