/*
 * Pins down how a game manifest is decoded, checked, matched and written, and how addresses for
 * its files are built. Most tests are tables: a loop feeds each row to one function and compares
 * the result or the exact error text. The validation tests start from a small valid manifest and
 * spoil one thing, so the reported problem is the one they caused. The reader tests use the
 * general JSON layer as the reference and run a shared list of edge documents through both
 * decoders, whole and in pieces. Validation rewrites the manifest it checks, so comparisons of
 * freshly decoded data have to come before it.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "base/json.h"
#include "base/text.h"
#include "content/manifest.h"
#include "content/manifest_reader.h"

namespace zarvek {
namespace {

// Builds text of the right length for a hash; it passes validation only if the character is a hex
// digit.
std::string hashOf(char digit) {
    return std::string(64, digit);
}

// The smallest manifest the tests build on: it passes Validate as it stands, because the launch
// executable is one of the listed files. Other tests rely on its details: the sizes add up to 30,
// Files[0] is the executable, and Files[1] is the entry named in the messages about wrong file
// data.
Manifest validManifest() {
    Manifest m;
    m.Format = 1;
    m.Version = "1.0";
    m.Launch.Exe = "gta_sa.exe";
    m.Files = {{"gta_sa.exe", 10, hashOf('a')}, {"models/gta3.img", 20, hashOf('b')}};
    return m;
}

// Gives a successful status a text of its own, so that an unexpected success fails the comparison
// with the wanted message and shows up readably. The error is read only when there is one.
std::string errorText(const Status& s) {
    return s ? std::string("<ok>") : s.error().text();
}

// ---- CleanRel ---------------------------------------------------------------------------------------

std::string repeat(std::string_view piece, int times) {
    // Appends whole pieces, because a letter such as "𝄞" takes several bytes in UTF-8 and the
    // std::string fill constructor can repeat only a single char.
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

TEST(CleanRel, AcceptsSafeRelativePathsAndKeepsTheirLetterCase) {
    struct Case {
        std::string in;
        std::string want;
    };
    // These rows stand just inside the limits. The longest path has 255 + 1 + 144 = 400
    // characters, with its first element at the full 255. An element's length is counted in UTF-16
    // units: 63 * 2 + 129 = 255. Reserved device names must match the whole part before the dot,
    // so "com10", "com0.txt" and "conin" pass, and so does " CON.txt" with its leading space.
    const Case cases[] = {
        {"a/.zarvek/b", "a/.zarvek/b"},
        {"console.txt", "console.txt"},
        {"com10", "com10"},
        {"com0.txt", "com0.txt"},
        {"lpt0", "lpt0"},
        {" begins with a space", " begins with a space"},
        {"a.b.c", "a.b.c"},
        {"Models\\Cars\\A.dff", "Models/Cars/A.dff"},
        {"mixed\\sep/Ok.txt", "mixed/sep/Ok.txt"},
        {".zarvekx/a", ".zarvekx/a"},
        {".zarvek.txt", ".zarvek.txt"},
        {"Моды/файл с пробелом.txt", "Моды/файл с пробелом.txt"},
        {"x\x7e", "x~"},
        {std::string(255, 'a') + "/" + std::string(144, 'b'),
         std::string(255, 'a') + "/" + std::string(144, 'b')},
        // 63 characters beyond the Basic Multilingual Plane (two UTF-16 units each) and 129 letters: 255
        // units.
        {repeat("𝄞", 63) + std::string(129, 'a'), repeat("𝄞", 63) + std::string(129, 'a')},
        {"connection/auxiliary/nullable", "connection/auxiliary/nullable"},
        {"conin", "conin"},
        {"conout$x.txt", "conout$x.txt"},
        {"COM⁴", "COM⁴"},
        {"com1x", "com1x"},
        {"x/ CON.txt", "x/ CON.txt"},
    };
    for (const Case& c : cases) {
        // A backslash comes back as a slash while the letter case stays: "Models\Cars\A.dff" gives
        // "Models/Cars/A.dff". Folding is the separate work of LowerPath.
        auto r = CleanRel(c.in);
        ASSERT_TRUE(r) << c.in << ": " << r.error().text();
        EXPECT_EQ(*r, c.want);
    }
}

TEST(CleanRel, RefusesPathsThatCouldLeaveTheFolderOrBreakWindowsNames) {
    struct Case {
        std::string in;
        std::string shown;  // the path in the message: separators already turned to "/"
    };
    // Counterparts of the accepted rows, one step over a limit: 256 letters in one element, or 64
    // * 2 + 128 = 256 UTF-16 units. Device names are refused in any letter case, with any
    // extension, with spaces before the dot and with the superscript digits ¹, ² and ³. The row
    // with a zero byte passes its length of 3 explicitly, since a string built from the bare
    // literal would end at "a".
    const Case cases[] = {
        {"C:/x", "C:/x"},
        {"/x", "/x"},
        {"\\x", "/x"},
        {"a//b", "a//b"},
        {"a/", "a/"},
        {"./a", "./a"},
        {"a/../b", "a/../b"},
        {"a\\..\\b", "a/../b"},
        {"..", ".."},
        {"a/b.", "a/b."},
        {"a/b ", "a/b "},
        {"a/con", "a/con"},
        {"a/CON.txt", "a/CON.txt"},
        {"lpt9.dat", "lpt9.dat"},
        {"Com1", "Com1"},
        {"nul.tar.gz", "nul.tar.gz"},
        {"aux", "aux"},
        {"prn.x", "prn.x"},
        {"a/b?c", "a/b?c"},
        {"a/b*c", "a/b*c"},
        {"a<b", "a<b"},
        {"a>b", "a>b"},
        {"a|b", "a|b"},
        {"a\"b", "a\"b"},
        {"a\tb/c", "a\tb/c"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        {"a\x7f", "a\x7f"},
        {".zarvek/index.json", ".zarvek/index.json"},
        {".ZARVEK/x", ".ZARVEK/x"},
        {".Zarvek", ".Zarvek"},
        {"file:stream", "file:stream"},
        {"CONIN$", "CONIN$"},
        {"a/conout$.log", "a/conout$.log"},
        {"COM¹", "COM¹"},
        {"lpt².txt", "lpt².txt"},
        {"Lpt³", "Lpt³"},
        {"CON .txt", "CON .txt"},
        {"a/nul  .tar.gz", "a/nul  .tar.gz"},
        {"com9 .x", "com9 .x"},
        {std::string(256, 'a'), std::string(256, 'a')},
        {"x/" + repeat("𝄞", 64) + std::string(128, 'a'), "x/" + repeat("𝄞", 64) + std::string(128, 'a')},
        // The Kelvin sign folds to "k": taken for the state folder rather than let past it.
        {".zarve\u212A/x", ".zarve\u212A/x"},
    };
    for (const Case& c : cases) {
        auto r = CleanRel(c.in);
        ASSERT_FALSE(r) << c.in;
        // The message quotes the path after the separators were turned, so "a\..\b" is reported as
        // "a/../b". That is why each row carries the shown text next to the input.
        EXPECT_EQ(r.error().text(), fmt::format("недопустимый путь {}", text::quote(c.shown))) << c.in;
    }
}

TEST(CleanRel, EmptyOrOverlongPathsHaveTheirOwnMessage) {
    // Both long inputs have 401 characters, one more than the longest accepted path. The first is
    // also a single element far beyond 255, yet it gets this message and not the one for a bad
    // path, so the total length is judged first. In the second, 200 + 1 + 200, each element alone
    // would be short enough.
    for (const std::string& in :
         {std::string(), std::string(401, 'a'), std::string(200, 'a') + "/" + std::string(200, 'b')}) {
        auto r = CleanRel(in);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "пустой или слишком длинный путь");
    }
}

TEST(LowerPath, FoldsEveryLetterByUnicodeSimpleCaseFolding) {
    struct Case {
        const char* in;
        const char* want;
    };
    // Most rows turn capitals into small letters, but folding is not the same as lower-casing.
    // Final sigma "ς" becomes "σ", long s becomes "s", and small Cherokee letters turn into their
    // capitals. The result is a key for comparing names, where two spellings of one name must
    // meet, and not a text for display.
    const Case cases[] = {
        {"ＡＢＣ/Ｚ", "ａｂｃ/ｚ"},  // full-width forms
        {"Ḁ Ẁ Ỹ", "ḁ ẁ ỹ"},          // Latin Extended Additional
        {"ς", "σ"},                  // Greek final sigma
        {"ΣΊΣΥΦΟΣ", "σίσυφοσ"},      // Greek capitals with tonos
        {"ǅ Ǆ ǆ", "ǆ ǆ ǆ"},          // a title-case digraph
        {"ẞ", "ß"},                  // capital sharp s: simple folding, not "ss"
        {"ſ", "s"},                  // long s
        {"\u212A", "k"},             // Kelvin sign
        {"Ꭰ ꭰ", "Ꭰ Ꭰ"},          // Cherokee folds to its capitals
        {"Ⓐ", "ⓐ"},                  // circled letters
        {"ⅷ Ⅷ", "ⅷ ⅷ"},              // Roman numerals
        {"Ա Ֆ", "ա ֆ"},              // Armenian
        {"Ⴀ", "ⴀ"},                  // Georgian
        {"𐐀 𐐨", "𐐨 𐐨"},              // Deseret, beyond the Basic Multilingual Plane
        {"İ", "i"},                  // dotted capital I, taken for i
        {"ı ß ĸ ŉ", "ı ß ĸ ŉ"},      // letters without a simple folding stay
        {"1.2_x-y~ !", "1.2_x-y~ !"},
        {"\xff\xfe", "\xff\xfe"},  // invalid bytes pass through
    };
    for (const Case& c : cases) {
        // One letter folds to one letter, though its byte length may change: the Kelvin sign takes
        // three bytes in UTF-8 and its result "k" takes one. Code that folds in place or compares
        // lengths first has to allow for that.
        EXPECT_EQ(LowerPath(c.in), c.want) << c.in;
    }
}

TEST(Validate, CaseTwinsThatOnlyUnicodeFoldingJoinsAreDuplicates) {
    // The pairs differ only in letter case or in the kind of separator. In the Kelvin sign row the
    // first name is two bytes longer than its twin, so all that follows stands at another offset
    // and comparing the raw bytes side by side would not find the match.
    const std::pair<std::string, std::string> twins[] = {
        {"Ａ.txt", "ａ.txt"},
        {"data/Ḁ", "DATA/ḁ"},
        {"σ.dat", "ς.dat"},
        {"ǅ/x", "ǆ/x"},
        {"ẞ.txt", "ß.txt"},
        {"𐐀", "𐐨"},
        {"Ёлка", "ёлка"},
        {"\u212A", "k"},
        // Long names, where a different byte length before them shifts every later byte.
        {"\u212Aabcdefghijklmnop/QRSTUVWX.dat", "KABCDEFGHIJKLMNOP/qrstuvwx.DAT"},
        {"Папка/ABCDEFGHIJKLMNOP.dat", "папка/abcdefghijklmnop.DAT"},
        {"Models\\Generic\\ABCDEFGH.dff", "models/generic/abcdefgh.DFF"},
        {"models/generic/abcdefgh.dff", "Models\\Generic\\ABCDEFGH.DFF"},
    };
    for (const auto& [first, second] : twins) {
        Manifest m = validManifest();
        // Both twins get a valid size and hash, which leaves the repeated name as the only thing
        // to complain about. Neither collides with the two entries already in the manifest.
        m.Files.push_back({first, 1, hashOf('a')});
        m.Files.push_back({second, 1, hashOf('b')});
        // Of a pair, the later entry is the one reported. Its separators are cleaned but its
        // letter case is kept: for "Models\Generic\ABCDEFGH.DFF" the message says
        // "Models/Generic/ABCDEFGH.DFF", not the folded form.
        std::string named = second;  // the message names the path as cleaned
        std::replace(named.begin(), named.end(), '\\', '/');
        EXPECT_EQ(errorText(m.Validate()),
                  fmt::format("файл {} встречается в манифесте дважды", text::quote(named)))
            << first;
    }
    // Distinct names stay distinct: simple folding never turns one letter into two.
    const std::pair<std::string, std::string> distinct[] = {
        {"ß", "ss"}, {"ı", "i"}, {"Ａ", "A"}, {"ﬀ", "ff"}};
    // The other side of the rule: names that merely look or sound alike must both be allowed. Full
    // folding would turn "ß" into "ss" and "ﬀ" into "ff" and so refuse these manifests. Full-width
    // "Ａ" folds to the small full-width letter, never to the ASCII "a".
    for (const auto& [first, second] : distinct) {
        Manifest m = validManifest();
        m.Files.push_back({first, 1, hashOf('a')});
        m.Files.push_back({second, 1, hashOf('b')});
        EXPECT_TRUE(m.Validate()) << first;
    }
}

TEST(LowerPath, FoldsLatinAndCyrillicLetters) {
    EXPECT_EQ(LowerPath("Models/GTA3.IMG"), "models/gta3.img");
    EXPECT_EQ(LowerPath("ПАПКА/Ёлка.TXT"), "папка/ёлка.txt");
    EXPECT_EQ(LowerPath("ÀÉÎ/Ω"), "àéî/ω");
    // Letters without case come through unchanged; only the ones that have a folding are touched.
    EXPECT_EQ(LowerPath("日本/x"), "日本/x");
}

// ---- Validate ---------------------------------------------------------------------------------------

TEST(Validate, NormalisesSeparatorsAndHashesInPlace) {
    // Validate is not a pure check: on success the manifest holds the cleaned paths and lower-case
    // hashes. Launch.Exe keeps the spelling it was given, even though the listed file is
    // "gta_sa.exe", because the two are compared by their folded form.
    Manifest m = validManifest();
    m.Files.push_back({"Models\\Cars\\A.dff", 5, std::string(64, 'C')});
    m.Launch.Exe = "GTA_SA.EXE";
    ASSERT_TRUE(m.Validate());
    EXPECT_EQ(m.Files[2].Path, "Models/Cars/A.dff");
    EXPECT_EQ(m.Files[2].Hash, std::string(64, 'c'));
    EXPECT_EQ(m.Launch.Exe, "GTA_SA.EXE");
}

TEST(Validate, LaunchExecutableMatchesItsFileIgnoringCase) {
    Manifest m = validManifest();
    // The mirror image of the case above: here the listed file has the capitals and the launch
    // entry the small letters. The match must work in both directions and again leave Launch.Exe
    // as written.
    m.Files[0].Path = "GTA_SA.EXE";
    m.Launch.Exe = "gta_sa.exe";
    ASSERT_TRUE(m.Validate());
    EXPECT_EQ(m.Launch.Exe, "gta_sa.exe");
}

TEST(Validate, ReportsTheFirstProblemWithItsMessage) {
    struct Case {
        const char* name;
        // The change is made to a fresh valid manifest just before validation, so a row states
        // only what differs from a good one.
        std::function<void(Manifest&)> change;
        std::string want;
    };
    // The rows also fix which message covers which fault. An executable path that climbs out of
    // the folder gets the same text as an empty one, while a well-formed path that matches no file
    // gets its own and is shown cleaned, as "bin/samp.exe". A process must be a bare name, without
    // a slash, backslash or drive. A mirror needs http or https and a host, and may have neither
    // query nor fragment nor control characters.
    const std::vector<Case> cases = {
        {"format 2", [](Manifest& m) { m.Format = 2; },
         "манифест создан для другой версии лаунчера — обновите лаунчер"},
        {"no files", [](Manifest& m) { m.Files.clear(); }, "в манифесте нет файлов"},
        {"case duplicate",
         [](Manifest& m) {
             // Here separators and letter case differ at once, so the pair meets only if cleaning
             // and folding are both applied before the comparison. The second spelling is the one
             // named.
             m.Files.push_back({"Models/Cars/A.dff", 1, hashOf('1')});
             m.Files.push_back({"models\\cars\\a.DFF", 1, hashOf('2')});
         },
         fmt::format("файл {} встречается в манифесте дважды", text::quote("models/cars/a.DFF"))},
        {"cyrillic case duplicate",
         [](Manifest& m) {
             m.Files.push_back({"Моды/Файл.txt", 1, hashOf('1')});
             m.Files.push_back({"моды/файл.txt", 1, hashOf('2')});
         },
         fmt::format("файл {} встречается в манифесте дважды", text::quote("моды/файл.txt"))},
        {"exact duplicate", [](Manifest& m) { m.Files.push_back(m.Files[0]); },
         fmt::format("файл {} встречается в манифесте дважды", text::quote("gta_sa.exe"))},
        {"bad path", [](Manifest& m) { m.Files[1].Path = "..\\evil.dll"; },
         fmt::format("недопустимый путь {}", text::quote("../evil.dll"))},
        {"negative size", [](Manifest& m) { m.Files[1].Size = -1; },
         fmt::format("неверные данные файла {}", text::quote("models/gta3.img"))},
        {"hash of 63 digits", [](Manifest& m) { m.Files[1].Hash = std::string(63, 'a'); },
         fmt::format("неверные данные файла {}", text::quote("models/gta3.img"))},
        {"hash with g", [](Manifest& m) { m.Files[1].Hash = std::string(63, 'a') + "g"; },
         fmt::format("неверные данные файла {}", text::quote("models/gta3.img"))},
        {"empty exe", [](Manifest& m) { m.Launch.Exe.clear(); }, "в манифесте не указан файл запуска игры"},
        {"exe climbing out", [](Manifest& m) { m.Launch.Exe = "../gta_sa.exe"; },
         "в манифесте не указан файл запуска игры"},
        {"exe not listed", [](Manifest& m) { m.Launch.Exe = "bin\\samp.exe"; },
         fmt::format("файл запуска {} не входит в сборку", text::quote("bin/samp.exe"))},
        {"process with a folder", [](Manifest& m) { m.Launch.Process = "bin\\gta_sa.exe"; },
         "неверное имя процесса игры в манифесте"},
        {"process with slash", [](Manifest& m) { m.Launch.Process = "bin/gta_sa.exe"; },
         "неверное имя процесса игры в манифесте"},
        {"process with drive", [](Manifest& m) { m.Launch.Process = "C:gta_sa.exe"; },
         "неверное имя процесса игры в манифесте"},
        {"relative mirror",
         [](Manifest& m) {
             // The first mirror is fine and the second is not. The message has to name the entry
             // at fault, so every mirror in the list is looked at, not just the first.
             m.Mirrors = {"https://a.example/game/", "mirror/game/"};
         },
         fmt::format("неверный адрес зеркала {} в манифесте: нужен полный адрес http или https",
                     text::quote("mirror/game/"))},
        {"mirror without a scheme", [](Manifest& m) { m.Mirrors = {"//cdn.example/game/"}; },
         fmt::format("неверный адрес зеркала {} в манифесте: нужен полный адрес http или https",
                     text::quote("//cdn.example/game/"))},
        {"ftp mirror", [](Manifest& m) { m.Mirrors = {"ftp://cdn.example/game/"}; },
         fmt::format("неверный адрес зеркала {} в манифесте: нужен полный адрес http или https",
                     text::quote("ftp://cdn.example/game/"))},
        {"mirror without a host", [](Manifest& m) { m.Mirrors = {"https:///game/"}; },
         fmt::format("неверный адрес зеркала {} в манифесте: нужен полный адрес http или https",
                     text::quote("https:///game/"))},
        {"empty mirror", [](Manifest& m) { m.Mirrors = {""}; },
         fmt::format("неверный адрес зеркала {} в манифесте: нужен полный адрес http или https",
                     text::quote(""))},
        {"mirror with a query", [](Manifest& m) { m.Mirrors = {"https://cdn.example/get?f="}; },
         fmt::format("неверный адрес зеркала {} в манифесте: нужен полный адрес http или https",
                     text::quote("https://cdn.example/get?f="))},
        {"mirror with a fragment", [](Manifest& m) { m.Mirrors = {"https://cdn.example/game/#x"}; },
         fmt::format("неверный адрес зеркала {} в манифесте: нужен полный адрес http или https",
                     text::quote("https://cdn.example/game/#x"))},
        {"mirror with a control character", [](Manifest& m) { m.Mirrors = {"https://cdn.example/\n"}; },
         fmt::format("неверный адрес зеркала {} в манифесте: нужен полный адрес http или https",
                     text::quote("https://cdn.example/\n"))},
        {"first failure wins",
         [](Manifest& m) {
             // Two faults at once show the order of the checks: file entries are judged before the
             // launch settings, so the size error is reported and the empty executable is not
             // mentioned. Swapping those checks would change what users see.
             m.Files[0].Size = -5;
             m.Launch.Exe.clear();
         },
         fmt::format("неверные данные файла {}", text::quote("gta_sa.exe"))},
    };
    for (const Case& c : cases) {
        // Built anew for every row; with a shared manifest, the fault of one row would still be
        // there in the next and hide its message.
        Manifest m = validManifest();
        c.change(m);
        EXPECT_EQ(errorText(m.Validate()), c.want) << c.name;
    }
}

TEST(Validate, KeepsMirrorsInTheirCleanForm) {
    Manifest m = validManifest();
    // The first address only has its scheme put into small letters. In the second,
    // "/a/./b/../game/" loses the "." element, and ".." takes "b" away with it, which leaves
    // "/a/game/". The port is kept.
    m.Mirrors = {"HTTPS://cdn.example/game/1.2/", "http://second.example:8080/a/./b/../game/"};
    ASSERT_TRUE(m.Validate());
    EXPECT_EQ(m.Mirrors, (std::vector<std::string>{"https://cdn.example/game/1.2/",
                                                   "http://second.example:8080/a/game/"}));
}

TEST(Validate, AcceptsAPlainProcessNameAndUpperCaseHashes) {
    Manifest m = validManifest();
    m.Launch.Process = "gta_sa.exe";
    // Upper-case digits are accepted on input but stored in lower case, so hashes can later be
    // compared as plain text.
    m.Files[0].Hash = "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789";
    ASSERT_TRUE(m.Validate());
    EXPECT_EQ(m.Files[0].Hash, "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789");
}

TEST(Validate, AHashIsSixtyFourHexDigitsWhereverAStrayByteStands) {
    // Each stray byte is tried at every position: the digits are checked eight at a time.
    const std::string digits = std::string(32, 'a') + std::string(32, '9');
    // The first six characters are the direct neighbours of the valid ranges: "@" and "G" around
    // A-F, "`" and "g" around a-f, "/" and ":" around 0-9. They catch a range that is one too
    // wide. "\xc1" is "A" with its top bit set, which catches a check that ignores that bit. The
    // explicit length of 10 keeps the final zero byte in the string.
    for (char stray : std::string("@G`g/:\x80\xc1 \0", 10)) {
        for (std::size_t at = 0; at < 64; ++at) {
            // A fresh manifest for each of the 10 * 64 = 640 combinations, so only one byte is
            // wrong at a time.
            Manifest m = validManifest();
            m.Files[0].Hash = digits;
            m.Files[0].Hash[at] = stray;
            EXPECT_EQ(errorText(m.Validate()),
                      fmt::format("неверные данные файла {}", text::quote(m.Files[0].Path)))
                << static_cast<int>(stray) << " at " << at;
        }
    }
    Manifest m = validManifest();
    // 22 characters of digits and letters in both cases plus 42 more make the required 64. After
    // the refusals above, this shows that each valid digit is still let through.
    m.Files[0].Hash = "0123456789ABCDEFabcdef" + std::string(42, 'F');
    ASSERT_TRUE(m.Validate());
    EXPECT_EQ(m.Files[0].Hash, "0123456789abcdefabcdef" + std::string(42, 'f'));
}

TEST(Validate, FileCountLimitIsThreeHundredThousand) {
    Manifest m = validManifest();
    // All entries are the same "x" and none is the launch executable, so this manifest breaks
    // other rules too. Getting the message about the count proves that the limit is checked before
    // them, and before any work per file is done.
    m.Files.assign(kMaxManifestFiles + 1, MFile{"x", 1, hashOf('a')});
    EXPECT_EQ(errorText(m.Validate()), "в манифесте слишком много файлов");
    // Exactly the limit passes the count check: the next check (the paths) decides.
    m.Files.resize(kMaxManifestFiles);
    // The bad path goes into the very first entry, so it is met before the repeated "x" entries
    // that follow and decides the message.
    m.Files[0].Path = "a//b";
    EXPECT_EQ(errorText(m.Validate()), fmt::format("недопустимый путь {}", text::quote("a//b")));
}

TEST(Validate, FindsACaseDuplicateAmongManyFiles) {
    Manifest m = validManifest();
    m.Files.clear();
    // Enough names with a long common beginning that the search for duplicates has to cope with
    // many similar keys. They differ only in the number near the end.
    for (int i = 0; i < 20000; ++i) {
        m.Files.push_back({"models/generic/File_" + std::to_string(i) + ".dff", 1, hashOf('a')});
    }
    m.Launch.Exe = "MODELS/generic/file_7.DFF";
    // The manifest must pass first: that shows no false duplicate among the 20000 names, and that
    // the executable is found under a different letter case. The same manifest is then validated
    // again, so validating cleaned data must work as well.
    ASSERT_TRUE(m.Validate());
    // Differs from the last generated entry, File_19999, only in letter case. It stands at the
    // end, so it is the later of the two and the one in the message.
    m.Files.push_back({"Models/Generic/FILE_19999.dff", 1, hashOf('a')});
    EXPECT_EQ(errorText(m.Validate()), fmt::format("файл {} встречается в манифесте дважды",
                                                   text::quote("Models/Generic/FILE_19999.dff")));
}

TEST(Manifest, TotalSizeAddsUpAndSaturates) {
    Manifest m = validManifest();
    // 10 + 20 from the two entries of the base manifest.
    EXPECT_EQ(m.TotalSize(), 30);
    // Adding 30 to the largest 64-bit value would overflow, which is undefined for signed integers
    // in C++. The total stops at the maximum instead of turning negative.
    m.Files.push_back({"big", std::numeric_limits<std::int64_t>::max(), hashOf('c')});
    EXPECT_EQ(m.TotalSize(), std::numeric_limits<std::int64_t>::max());
}

// ---- Kept -------------------------------------------------------------------------------------------

TEST(Kept, FolderAndGlobPatterns) {
    struct Case {
        std::vector<std::string> keep;
        std::string path;
        bool want;
    };
    // Three kinds of pattern are covered. One that ends in a separator keeps what lies below that
    // folder from the root, but not an entry with the folder's own name. One without a separator
    // is tried on the last element only, so "*.cfg" keeps "data/x.cfg". One with a separator
    // inside must match the whole path, and "*" does not cross a slash there. Letter case is
    // ignored and a backslash counts as a slash.
    const Case cases[] = {
        {{"cleo/"}, "CLEO/a.cs", true},
        {{"cleo/"}, "cleo/x/y.ini", true},
        {{"cleo/"}, "cleo", false},
        {{"cleo/"}, "data/cleo/a.cs", false},
        {{"CLEO\\"}, "cleo/a.cs", true},
        {{"*.cfg"}, "sa-mp.cfg", true},
        {{"*.cfg"}, "data/x.cfg", true},
        {{"*.cfg"}, "data/x.cfg.bak", false},
        {{"data/*.cfg"}, "data/x.cfg", true},
        {{"data/*.cfg"}, "data/sub/x.cfg", false},
        {{"data\\*.cfg"}, "DATA/X.CFG", true},
        {{"["}, "[", false},
        {{"["}, "a", false},
        {{"[a-c]?.txt"}, "b1.txt", true},
        {{"[a-c]?.txt"}, "d1.txt", false},
        {{"[^a-c]*"}, "d", true},
        {{"[^a-c]*"}, "b", false},
        {{"[]a]"}, "a", false},
        {{"[a-]"}, "a", false},
        {{"?"}, "ab", false},
        {{"a?c"}, "a/c", false},
        {{"a*c"}, "a/c", false},
        {{"*"}, "anything/at/all", true},  // by its last element
        {{"*/*"}, "a/b", true},
        {{"*/*"}, "a/b/c", false},
        {{"моды/*.TXT"}, "Моды/файл.txt", true},
        {{"моды/*.ТХТ"}, "Моды/файл.txt", false},  // Cyrillic letters that look Latin are other letters
        {{"?.txt"}, "я.txt", true},
        {{"", "[", "*.ini"}, "x.ini", true},
        {{}, "x.ini", false},
        {{"*.asi", "*.ini"}, "x.ini", true},
        {{"saves/"}, "saves", false},
        {{"*x*y*"}, "axbxcy", true},
        {{"*x*y"}, "axbyc", false},
    };
    for (const Case& c : cases) {
        Manifest m;
        // Only the patterns are set: Kept works on a manifest that was never validated. A
        // malformed pattern such as "[" or "[a-]" matches nothing and does not stop the search, so
        // the list "", "[", "*.ini" still keeps "x.ini".
        m.Keep = c.keep;
        EXPECT_EQ(m.Kept(c.path), c.want) << fmt::format("{} against {}", c.path, fmt::join(c.keep, ","));
    }
}

// ---- URLs -------------------------------------------------------------------------------------------

TEST(ResolveReference, FollowsTheStandardExamples) {
    // RFC 3986 section 5.4, base "http://a/b/c/d;p?q".
    const std::pair<const char*, const char*> cases[] = {
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"},
        {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        // Abnormal examples.
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g#s/./x"},
        {"g#s/../x", "http://a/b/c/g#s/../x"},
        {"http:g", "http:g"},
    };
    for (const auto& [ref, want] : cases) {
        // The last element of the base, "d;p", is dropped before the reference is joined. For
        // "../../g" that gives "/b/c/../../g"; the two ".." remove "c" and "b", and "/g" remains.
        // Further ".." at the root are dropped. Dots after "?" or "#" are plain text. No scheme is
        // refused at this level: "g:h" comes back as it is, while ResolveURL allows web addresses
        // only.
        auto r = resolveReference("http://a/b/c/d;p?q", ref);
        ASSERT_TRUE(r) << ref << ": " << r.error().text();
        EXPECT_EQ(*r, want) << ref;
    }
}

TEST(ResolveURL, ResolvesWebAddresses) {
    struct Case {
        const char* base;
        const char* ref;
        const char* want;
    };
    // White space around the reference is trimmed, the scheme is put into small letters and the
    // host is left as written. An empty reference returns the base with its query but without its
    // fragment. Letters outside ASCII and spaces are percent-encoded, whereas an existing "%20"
    // stays and does not become "%2520". A full address needs no base at all, as the last row
    // shows.
    const Case cases[] = {
        {"https://zarvek.example/launcher/manifest.json", "game/", "https://zarvek.example/launcher/game/"},
        {"https://zarvek.example/launcher/manifest.json", "/x", "https://zarvek.example/x"},
        {"https://zarvek.example/launcher/manifest.json", "//cdn.example.org/files/",
         "https://cdn.example.org/files/"},
        {"http://zarvek.example/launcher/config.json", "//cdn.example.org/f", "http://cdn.example.org/f"},
        {"https://zarvek.example/a/config.json", "  manifest.json\n",
         "https://zarvek.example/a/manifest.json"},
        {"https://zarvek.example/a/config.json", "http://other.example/m.json",
         "http://other.example/m.json"},
        {"https://zarvek.example/a/config.json", "HTTPS://Other.example/M", "https://Other.example/M"},
        {"https://zarvek.example", "game/", "https://zarvek.example/game/"},
        {"https://zarvek.example:8443/a/b", "../c?x=1#top", "https://zarvek.example:8443/c?x=1#top"},
        {"https://zarvek.example/a/b?q#f", "", "https://zarvek.example/a/b?q"},
        {"https://user:pw@zarvek.example/a/", "b", "https://user:pw@zarvek.example/a/b"},
        {"http://[::1]:8080/a/", "b", "http://[::1]:8080/a/b"},
        {"https://zarvek.example/a/", "новости/первая новость",
         "https://zarvek.example/a/%D0%BD%D0%BE%D0%B2%D0%BE%D1%81%D1%82%D0%B8/"
         "%D0%BF%D0%B5%D1%80%D0%B2%D0%B0%D1%8F%20%D0%BD%D0%BE%D0%B2%D0%BE%D1%81%D1%82%D1%8C"},
        {"https://zarvek.example/a/", "b%20c", "https://zarvek.example/a/b%20c"},
        {"", "https://zarvek.example/x", "https://zarvek.example/x"},
    };
    for (const Case& c : cases) {
        auto r = ResolveURL(c.base, c.ref);
        ASSERT_TRUE(r) << c.base << " + " << c.ref << ": " << r.error().text();
        EXPECT_EQ(*r, c.want) << c.base << " + " << c.ref;
    }
}

TEST(ResolveURL, RefusesOtherSchemesAndAddressesWithoutAHost) {
    // Two groups: in the first six rows the reference itself leads to another scheme or has no
    // host, in the last three the base is unusable and the harmless "b" cannot make up for it.
    const std::pair<const char*, const char*> cases[] = {
        {"https://zarvek.example/a/config.json", "ftp://zarvek.example/x"},
        {"https://zarvek.example/a/config.json", "mailto:admin@zarvek.example"},
        {"https://zarvek.example/a/config.json", "javascript:alert(1)"},
        {"https://zarvek.example/a/config.json", "file:///etc/passwd"},
        {"https://zarvek.example/a/config.json", "http:///x"},
        {"https://zarvek.example/a/config.json", "http:x"},
        {"ftp://zarvek.example/a/", "b"},
        {"/relative/base", "b"},
        {"", "b"},
    };
    for (const auto& [base, ref] : cases) {
        auto r = ResolveURL(base, ref);
        // The streamed text is evaluated only if the assertion fails, which is exactly when r
        // holds a value, so reading *r here is valid.
        ASSERT_FALSE(r) << base << " + " << ref << " gave " << *r;
        EXPECT_EQ(r.error().text(), fmt::format("недопустимый адрес {}", text::quote(ref)));
    }
}

TEST(ResolveURL, ParseErrorsAreReturnedAsTheyAre) {
    // These texts cannot be parsed as addresses at all: a space or "<" in the host, a port that is
    // not a number, a scheme starting with a digit, an unclosed bracket, a control character
    // inside, or "%" without two hex digits after it.
    const std::pair<const char*, const char*> cases[] = {
        {"https://zarvek.example/", "http://exa mple.com/"},
        {"https://zarvek.example/", "b%zz"},
        {"https://zarvek.example/", "b%4"},
        {"https://zarvek.example/", "http://host:port/"},
        {"https://zarvek.example/", "1http://x/"},
        {"https://zarvek.example/", "a\tb"},
        {"https://zarvek.example/", "http://[::1/"},
        {"https://zarvek.example/", "http://a<b/"},
        {"http://bad host/", "x"},
    };
    for (const auto& [base, ref] : cases) {
        auto r = ResolveURL(base, ref);
        ASSERT_FALSE(r) << base << " + " << ref;
        // Only the beginning is compared. It differs from the "недопустимый адрес" used for
        // addresses that parse but are not allowed, so the two kinds of failure stay apart.
        EXPECT_TRUE(text::startsWith(r.error().text(), "неверный адрес ")) << r.error().text();
    }
}

TEST(FileURL, EncodesEachElementAndKeepsTheSlashes) {
    struct Case {
        const char* base;
        const char* path;
        const char* want;
    };
    // The base may end in a slash or not; exactly one stands between it and the path. The path is
    // a plain file name and not an encoded one, so a "%" in it becomes "%25". ResolveURL differs
    // here, as it takes "%20" for an escape that is already there. Letters outside ASCII are
    // encoded byte by byte from their UTF-8 form.
    const Case cases[] = {
        {"https://cdn.example/game", "gta_sa.exe", "https://cdn.example/game/gta_sa.exe"},
        {"https://cdn.example/game/", "models/gta3.img", "https://cdn.example/game/models/gta3.img"},
        {"https://cdn.example/game/", "Моды/мой файл.txt",
         "https://cdn.example/game/%D0%9C%D0%BE%D0%B4%D1%8B/"
         "%D0%BC%D0%BE%D0%B9%20%D1%84%D0%B0%D0%B9%D0%BB.txt"},
        {"https://cdn.example/g/", "keep-_.~$&+:=@AZaz09", "https://cdn.example/g/keep-_.~$&+:=@AZaz09"},
        {"https://cdn.example/g/", "a;b,c#d%e'f(g)!h[i]",
         "https://cdn.example/g/a%3Bb%2Cc%23d%25e%27f%28g%29%21h%5Bi%5D"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileURL(c.base, c.path), c.want);
    }
}

// ---- the manifest reader ----------------------------------------------------------------------------

bool sameManifest(const Manifest& a, const Manifest& b) {
    // The fields are listed by hand, so a new manifest field has to be added here before the
    // decoder comparisons can notice a difference in it. The number of files is compared as well,
    // which lets the loop below index both lists with one counter.
    if (a.Format != b.Format || a.Version != b.Version || a.Created != b.Created ||
        a.FilesURL != b.FilesURL || a.Launch.Exe != b.Launch.Exe || a.Launch.Args != b.Launch.Args ||
        a.Launch.Nick != b.Launch.Nick || a.Launch.Process != b.Launch.Process || a.Keep != b.Keep ||
        a.Mirrors != b.Mirrors || a.Files.size() != b.Files.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.Files.size(); ++i) {
        // Entries are compared in order: two manifests with the same files in a different order
        // count as different.
        if (a.Files[i].Path != b.Files[i].Path || a.Files[i].Size != b.Files[i].Size ||
            a.Files[i].Hash != b.Files[i].Hash) {
            return false;
        }
    }
    return true;
}

std::string nested(int depth) {
    // The brackets always balance: nested(2) gives "[[]]". Callers vary only the depth and wrap
    // the result in containers of their own, which add to the total.
    return std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']');
}

// Documents on the edges of the JSON rules and of the member mapping.
const std::vector<std::string>& edgeDocuments() {
    // Built once and handed out by reference. Rows with control characters or raw bytes are
    // ordinary literals, because a raw string would keep "\t" or "\x7f" as written characters.
    // Many rows repeat a member, or spell it in another letter case next to the exact one, where
    // the order decides the result. The deep rows end at 32 or 33 levels in all: an object around
    // nested(31) makes 32, while object, array and object around nested(30) make 33.
    static const std::vector<std::string> docs = {
        R"({"format":1,"version":"2.0","created":1700000000,"files_url":"game/","launch":{"exe":"gta_sa.exe","args":["-c","{host}"],"nick":"registry","process":"gta_sa.exe"},"keep":["cleo/"],"files":[{"p":"gta_sa.exe","s":1,"h":"ab"}]})",
        R"({"files":[{"p":"a","p":"b"}]})",
        R"({"files":[{"P":"upper","p":"exact"}]})",
        R"({"files":[{"P":"upper"}]})",
        R"({"files":[{"p":"a","p":null}]})",
        R"({"files":[{"p":5,"p":"later wins"}]})",
        R"({"files":[{"p":"x","p":5}]})",
        R"({"files":[{"P":5,"p":"exact"}]})",
        R"({"files":[{"p":"exact","P":5}]})",
        R"({"Files":[{"p":"folded"}]})",
        R"({"FILES":[{"p":"first"}],"Files":[{"p":"second"}]})",
        R"({"FILES":[{"p":"a"}],"Files":5,"FILES":[{"p":"b"}]})",
        R"({"files":5,"files":[{"p":"last"}]})",
        R"({"files":[{"p":"last"}],"files":5})",
        R"({"Files":5,"files":[{"p":"exact"}]})",
        R"({"files":null})",
        R"({"files":[null,{"p":"x"}]})",
        R"({"files":[{"p":"x"},5]})",
        R"({"files":[{"p":"x","s":5},{"p":"y","s":"5"}]})",
        R"({"files":[{"s":1.5}]})",
        R"({"files":[{"s":1e2}]})",
        R"({"files":[{"s":-0}]})",
        R"({"files":[{"s":9223372036854775807}]})",
        R"({"files":[{"s":9223372036854775808}]})",
        R"({"files":[{"s":-9223372036854775808}]})",
        R"({"files":[{"s":-9223372036854775809}]})",
        R"({"files":[{"s":01}]})",
        R"({"files":[{"s":-}]})",
        R"({"files":[{"s":1.}]})",
        R"({"files":[{"s":.5}]})",
        R"({"files":[{"s":1e}]})",
        R"({"files":[{"s":true}]})",
        R"({"files":[{"h":["a"]}]})",
        R"({"files":[{"p":"Models\\Cars\\A.dff","h":"\u0041\u00e9\u20ac\ud83d\ude00"}]})",
        R"({"files":[{"p":"\ud800"}]})",
        R"({"files":[{"p":"\udc00"}]})",
        R"({"files":[{"p":"\ud800\u0041"}]})",
        R"({"files":[{"p":"\x"}]})",
        R"({"files":[{"p":"\u00G0"}]})",
        "{\"files\":[{\"p\":\"a\tb\"}]}",
        "{\"files\":[{\"p\":\"\x7f\"}]}",
        "{\"files\":[{\"p\":\"\xc3\xa9\"}]}",
        "{\"files\":[{\"p\":\"\xc0\x80\"}]}",
        "{\"files\":[{\"p\":\"\xed\xa0\x80\"}]}",
        "{\"files\":[{\"p\":\"\xf4\x90\x80\x80\"}]}",
        "{\"files\":[{\"p\":\"\xe2\x82\"}]}",
        R"({"files":[{"p":"a","x":{"deep":[1,2,{"y":null}]},"s":3}]})",
        R"({"files":[],"unknown":[true,false,null,1.5e-3,"s"]})",
        R"({"format":"1"})",
        R"({"format":1.0})",
        R"({"format":99999999999})",
        R"({"FORMAT":1,"Format":2})",
        R"({"Format":2,"format":1})",
        R"({"launch":{"exe":5}})",
        R"({"launch":null,"keep":null,"version":null})",
        R"({"launch":[]})",
        R"({"keep":["a",1]})",
        R"({"mirrors":["https://a.example/game/","http://b.example/"],"files":[{"p":"x"}]})",
        R"({"mirrors":"https://a.example/"})",
        R"({"mirrors":["a",1]})",
        R"({"mirrors":[null,"b"]})",
        R"({"mirrors":null})",
        R"({"MIRRORS":["folded"],"mirrors":["exact"]})",
        R"({"Mirrors":["folded"]})",
        R"({"mirrors":[["nested"]]})",
        R"({"created":-5,"files_url":"x"})",
        R"({"version":"1","files":[{"p":5}]})",
        R"({"version":5,"files":[{"p":5}]})",
        R"({"files":[{"p":5,"h":5}]})",
        R"({"files":[{"h":5,"p":5}]})",
        R"({"files":[{"s":"x","h":5}]})",
        "{}",
        "[]",
        "null",
        "5",
        "\"text\"",
        "",
        "   ",
        "{",
        "{\"files\":[",
        "{\"files\":[{\"p\":\"a\"}",
        "{\"files\":[{\"p\":\"a\"}]}x",
        "{\"files\":[{\"p\":\"a\"}]}  \n",
        "{} {}",
        "{\"a\":1,}",
        "{\"a\" 1}",
        "{,}",
        "[1,]",
        "{'a':1}",
        "{a:1}",
        "\xef\xbb\xbf{}",
        "{\"files\":[{\"p\":\"x\"}]}\x01",
        "{\"x\":" + nested(30) + "}",
        "{\"x\":" + nested(31) + "}",
        "{\"x\":" + nested(32) + "}",
        "{\"files\":[{\"x\":" + nested(29) + "}]}",
        "{\"files\":[{\"x\":" + nested(30) + "}]}",
        "{\"files\":[{\"p\":\"a\"}],\"launch\":{\"args\":" + nested(30) + "}}",
        "[" + nested(31) + "]",
        "[" + nested(32) + "]",
        "{\"\\u0066iles\":[{\"\\u0070\":\"escaped keys\"}]}",
        "\t{ \"files\" : [ { \"p\" : \"spaced\" , \"s\" : 7 } ] }\r\n",
        "{\"files\":[{}]}",
        "{\"files\":[{\"p\":\"\"}]}",
        "{\"files\":[{\"p\":\"x\"} {\"p\":\"y\"}]}",
        "{\"files\":[{\"p\":\"x\",}]}",
        "{\"files\":[{\"p\" \"x\"}]}",
        "{\"files\":[{\"p\":tru}]}",
        "{\"files\":[{\"p\":nul}]}",
        "{\"files\":[{\"p\":falsey}]}",
        "{\"files\":[{\"p\":\"unterminated}]}",
    };
    return docs;
}

// The reader must accept exactly what the JSON layer accepts and decode it the same way.
TEST(DecodeManifest, AgreesWithTheJsonLayer) {
    for (const std::string& doc : edgeDocuments()) {
        Manifest generic;
        // The general decoder provides the expected outcome. No row states whether it is valid, so
        // a new document can simply be added to the list.
        auto wantStatus = json::decode(doc, generic);
        Manifest fast;
        auto gotStatus = DecodeManifest(doc, fast);
        // Compared first and as a hard assertion: the branches below rely on both decoders having
        // the same outcome, since one reads both records and the other reads both errors. Records
        // are compared only after success; what a failed decode leaves behind is not looked at.
        ASSERT_EQ(static_cast<bool>(gotStatus), static_cast<bool>(wantStatus))
            << doc << "\njson layer: " << errorText(wantStatus) << "\nreader: " << errorText(gotStatus);
        if (wantStatus) {
            EXPECT_TRUE(sameManifest(fast, generic)) << doc;
        } else if (!text::startsWith(wantStatus.error().text(), "неверный JSON")) {
            // Type errors read the same; syntax errors only agree on being errors.
            EXPECT_EQ(gotStatus.error().text(), wantStatus.error().text()) << doc;
        }
    }
}

// The JSON layer refuses some numbers with huge exponents, by a rule that depends on the digits and on
// how much text follows the number; the reader must draw the same line.
TEST(DecodeManifest, AgreesWithTheJsonLayerOnHugeExponents) {
    // The digits vary in what a number parser has to count: zeros, zeros after the point, and 16
    // to 21 significant digits. Some stand at or near the smallest 64-bit value,
    // -9223372036854775808. With an exponent close to a limit, the position of the point alone can
    // decide whether the number is accepted.
    const char* mantissas[] = {"1",
                               "0",
                               "-0",
                               "0.1",
                               "0.001",
                               "123456",
                               "1.5",
                               "12345678901234567",
                               "1234567890123456789",
                               "12345678901234567890",
                               "123456789012345678901",
                               "-922337203685477580",
                               "-9223372036854775808",
                               "-92233720368547758080",
                               "0.12345678901234567",
                               "1.23456789012345678",
                               "12345678.9012345678",
                               "9007199254740993.1",
                               "0.0000000000000000000001",
                               "1234567890123456.5",
                               "98765432109876543.21",
                               "9.9999999999999999",
                               "99.999999999999999",
                               "-9.9999999999999999"};
    // The large values crowd around 2147483647 and -2147483648, the ends of a 32-bit integer,
    // where adding or subtracting the digit count can overflow. The one with many leading zeros
    // has the same value as "e-2147483647", so the length of the exponent's text must not matter.
    // "e5" is an ordinary number for contrast.
    const char* exponents[] = {
        "e2147483647",  "e2147483646",  "e2147483640",  "e2147483630",
        "e2147483648",  "e-2147483648", "e-2147483647", "e-2147483646",
        "e-2147483630", "e-2147483620", "E+2147483647", "e-0000000000000000000002147483647",
        "e5",           "e-2147483633", "e-2147483632", "e-2147483634"};
    int refused = 0;
    for (const char* mantissa : mantissas) {
        for (const char* exponent : exponents) {
            std::string number = std::string(mantissa) + exponent;
            // One number in three surroundings, because the text after it counts too. In the first
            // only one character follows, in the second 50, in the third the four closing
            // brackets. The last also places the number inside an unknown member of a file entry,
            // where its value is skipped but its form still has to be judged. In all, 24 * 16 * 3
            // = 1152 documents are compared.
            for (const std::string& doc :
                 {"{\"x\":" + number + "}", "{\"x\":" + number + ",\"pad\":\"" + std::string(40, '.') + "\"}",
                  "{\"files\":[{\"x\":[" + number + "]}]}"}) {
                Manifest generic;
                auto want = json::decode(doc, generic);
                Manifest fast;
                auto got = DecodeManifest(doc, fast);
                // Not a hard assertion, so one run lists every number on which the two decoders
                // disagree.
                EXPECT_EQ(static_cast<bool>(got), static_cast<bool>(want))
                    << doc << "\njson layer: " << errorText(want) << "\nreader: " << errorText(got);
                refused += want ? 0 : 1;
            }
        }
    }
    // Guards the test itself: if the JSON layer accepted all of these numbers, agreement would
    // prove nothing about where it draws the line.
    EXPECT_GT(refused, 0);
}

// Decompression hands the document over in pieces that split keys, strings, escapes, numbers and
// multi-byte letters anywhere: the outcome must be the one of the whole text.
TEST(ManifestReader, PiecesSplitAnywhereDecodeLikeTheWholeText) {
    // A copy, since the shared list is constant and one more document is added for this test.
    std::vector<std::string> docs = edgeDocuments();
    // Brings together what is awkward to cut: two-byte letters, a surrogate pair written as two
    // escapes, a long negative number, keys that match only when case is ignored, and a null
    // entry.
    docs.push_back(R"({"format":1,"version":"сборка «7»","created":-12345678901,"launch":{"exe":"a.exe",)"
                   R"("args":["-c","\u00e9\ud83d\ude00"]},"keep":["cleo/"],"files":[{"p":"x/y.dff","s":)"
                   R"(1234567,"h":"ab"},{"P":"folded","S":5,"H":"cd"},null]})");
    for (const std::string& doc : docs) {
        Manifest whole;
        auto wholeStatus = DecodeManifest(doc, whole);
        for (std::size_t pieceSize : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}}) {
            Manifest pieces;
            // The reader fills the manifest it is given, so that record is declared first and
            // outlives it.
            ManifestReader reader(pieces);
            Status status;
            // Stops at the first error. The last piece may be shorter, as substr cuts at the end
            // of the text. An empty document makes no call to write at all, which leaves the
            // verdict to finish.
            for (std::size_t at = 0; status && at < doc.size(); at += pieceSize) {
                status = reader.write(std::string_view(doc).substr(at, pieceSize));
            }
            if (status) {
                // Needed for documents that merely end too early: in "{\"files\":[" each piece is
                // fine by itself, and only the end of the input shows that something is missing.
                // It is called only if all writes succeeded.
                status = reader.finish();
            }
            ASSERT_EQ(static_cast<bool>(status), static_cast<bool>(wholeStatus))
                << doc << " in pieces of " << pieceSize << "\nwhole: " << errorText(wholeStatus)
                << "\npieces: " << errorText(status);
            if (wholeStatus) {
                EXPECT_TRUE(sameManifest(pieces, whole)) << doc << " in pieces of " << pieceSize;
            } else {
                // On failure the two must agree on the kind, a syntax error or a wrong type, but
                // not on the exact wording.
                EXPECT_EQ(text::startsWith(status.error().text(), "неверный JSON"),
                          text::startsWith(wholeStatus.error().text(), "неверный JSON"))
                    << doc;
            }
        }
    }
}

TEST(ManifestReader, AfterAnErrorEveryCallReportsIt) {
    Manifest m;
    ManifestReader reader(m);
    // The "}" closes an array that was opened with "[", so the error already comes from write and
    // does not wait for the end of the text.
    ASSERT_FALSE(reader.write("{\"files\":[}"));
    // This piece would fit an open array and object, yet the reader must not carry on from the
    // broken place. The error stays for later writes and for finish, so a caller that misses one
    // result still learns of the failure at the end.
    auto again = reader.write("]}");
    ASSERT_FALSE(again);
    EXPECT_TRUE(text::startsWith(again.error().text(), "неверный JSON")) << again.error().text();
    EXPECT_FALSE(reader.finish());
}

TEST(DecodeManifest, DecodesOverTheRecordItIsGiven) {
    Manifest m;
    m.Version = "kept";
    // Decoding does not reset the record: a null or absent member leaves what was there before, so
    // the old version stays while the format is set. Pass a fresh Manifest unless old values are
    // meant to remain.
    ASSERT_TRUE(DecodeManifest(R"({"format":1,"version":null})", m));
    EXPECT_EQ(m.Version, "kept");
    EXPECT_EQ(m.Format, 1);
}

TEST(DecodeManifest, ManyFilesDecodeLikeTheJsonLayerAndValidate) {
    std::string doc = R"({"format":1,"version":"7","launch":{"exe":"gta_sa.exe"},"files":[)";
    // Written with capital digits on purpose: the lower-case form expected at the end of the test
    // can only come from Validate.
    doc += R"({"p":"gta_sa.exe","s":1,"h":")" + std::string(64, 'A') + "\"}";
    for (int i = 0; i < 5000; ++i) {
        // The doubled braces are fmt's way of writing a single one. The doubled backslash sits in
        // a raw string, so it reaches the document as a JSON escape for one backslash, which
        // Validate later turns into a slash. Size and hash change with i, so an entry mixed up
        // with its neighbour would be noticed.
        doc += fmt::format(R"(,{{"p":"models\\generic\\file_{:05}.dff","s":{},"h":"{}"}})", i, i * 7,
                           std::string(64, "0123456789abcdef"[i % 16]));
    }
    doc += "]}";
    Manifest generic;
    ASSERT_TRUE(json::decode(doc, generic));
    auto fast = DecodeManifest(doc);
    ASSERT_TRUE(fast) << fast.error().text();
    // Has to come before Validate, which rewrites the paths and the first hash of one of the two
    // manifests and would make them differ.
    EXPECT_TRUE(sameManifest(*fast, generic));
    ASSERT_TRUE(fast->Validate());
    // Index 1 is the first generated entry, because the executable was written ahead of the loop.
    // The {:05} pads 0 to "00000".
    EXPECT_EQ(fast->Files[1].Path, "models/generic/file_00000.dff");
    EXPECT_EQ(fast->Files[0].Hash, std::string(64, 'a'));
}

TEST(DecodeManifest, EncodedManifestDecodesBack) {
    Manifest m = validManifest();
    m.Version = "1.2 «бета»";
    m.Created = 1700000000;
    m.FilesURL = "https://cdn.example/game/";
    // Holds double quotes and braces, and the version has letters outside ASCII: the quotes must
    // be escaped when written and come back unchanged.
    m.Launch.Args = {"-c", "-h {host}", "-n \"{nick}\""};
    m.Launch.Nick = "registry";
    m.Keep = {"cleo/", "*.cfg"};
    m.Mirrors = {"https://mirror-1.example/game/", "http://mirror-2.example/game/"};
    auto back = DecodeManifest(json::encode(m));
    ASSERT_TRUE(back) << back.error().text();
    // Covers the optional lists and texts along with the files, so a member that is written under
    // one name and read under another would show up here.
    EXPECT_TRUE(sameManifest(*back, m));
}

// A launcher reads only the members it knows: one from before mirrors existed reads a manifest that
// carries them with every other field intact, as this one reads members added after it.
TEST(DecodeManifest, MembersItDoesNotKnowLeaveTheOthersIntact) {
    // Unknown members stand at three levels: "later" in the document, "future" in the launch
    // object and "x" in a file entry. "later" also contains a "mirrors" of its own with values of
    // the wrong type. It must be skipped as a whole, neither replacing the real list nor failing
    // the document.
    const std::string doc = R"({"format":1,"version":"1.2","created":5,"files_url":"game/1.2/",)"
                            R"("mirrors":["https://cdn.example/game/1.2/"],"later":{"mirrors":[1,{"x":[]}]},)"
                            R"("launch":{"exe":"gta_sa.exe","args":["-c"],"future":[1]},"keep":["cleo/"],)"
                            R"("files":[{"p":"gta_sa.exe","s":10,"h":")" +
                            hashOf('a') + R"(","x":"y"}]})";
    auto m = DecodeManifest(doc);
    ASSERT_TRUE(m) << m.error().text();
    ASSERT_TRUE(m->Validate());
    EXPECT_EQ(m->Format, 1);
    EXPECT_EQ(m->Version, "1.2");
    EXPECT_EQ(m->Created, 5);
    EXPECT_EQ(m->FilesURL, "game/1.2/");
    // Just the one address from the top level; nothing from the list nested in "later" has been
    // added.
    EXPECT_EQ(m->Mirrors, std::vector<std::string>{"https://cdn.example/game/1.2/"});
    EXPECT_EQ(m->Launch.Exe, "gta_sa.exe");
    EXPECT_EQ(m->Launch.Args, std::vector<std::string>{"-c"});
    EXPECT_EQ(m->Keep, std::vector<std::string>{"cleo/"});
    ASSERT_EQ(m->Files.size(), 1u);
    EXPECT_EQ(m->Files[0], (MFile{"gta_sa.exe", 10, hashOf('a')}));
}

// A build without mirrors is written exactly as before they existed.
TEST(DecodeManifest, AManifestWithoutMirrorsIsWrittenWithoutTheMember) {
    Manifest m = validManifest();
    // An empty list is left out entirely, not written as [] or null, so the member's name must not
    // occur anywhere in the text.
    EXPECT_EQ(json::encode(m).find("mirrors"), std::string::npos);
    // The counter-check: once there is a mirror the member does appear, so the first expectation
    // cannot pass merely because mirrors are never written.
    m.Mirrors = {"https://cdn.example/"};
    EXPECT_NE(json::encode(m).find(R"("mirrors":["https://cdn.example/"])"), std::string::npos);
}

}  // namespace
}  // namespace zarvek
