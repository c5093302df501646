/*
 * Checks how the game's settings file is read and changed, first as text and then on disk.
 * parseCfg turns text into clamped numbers and rewriteCfg returns the text with one setting
 * changed, while ReadGameSettings and WriteGameSetting work on SAMP/sa-mp.cfg below a given
 * folder. The disk tests use a temporary folder of their own, so no state passes between them.
 */
#include <gtest/gtest.h>

#include "base/file.h"
#include "game/samp_cfg.h"
#include "support/temp_dir.h"

namespace zarvek {
namespace {

using testing::readAll;
using testing::TempDir;

// A missing file is no error for reading, and the path is reported all the same. The write has to
// create the SAMP folder too, and stores the one setting rather than all the defaults.
TEST(GameSettings, AMissingFileShowsTheDefaultsAndAWriteCreatesIt) {
    TempDir dir;
    GameSettings view = ReadGameSettings(dir.path());
    EXPECT_FALSE(view.Exists);
    EXPECT_EQ(view.Path, (dir / "SAMP/sa-mp.cfg").string());
    EXPECT_EQ(view.FPSLimit, 50);
    EXPECT_EQ(view.PageSize, 10);
    EXPECT_FALSE(view.Timestamp);
    EXPECT_TRUE(view.MultiCore);
    EXPECT_FALSE(view.DisableHeadMove);
    EXPECT_FALSE(view.AudioMsgOff);
    ASSERT_TRUE(WriteGameSetting(dir.path(), "pagesize", "15"));
    EXPECT_EQ(readAll(dir / "SAMP/sa-mp.cfg"), "pagesize=15\r\n");
    EXPECT_TRUE(ReadGameSettings(dir.path()).Exists);
    EXPECT_EQ(ReadGameSettings(dir.path()).PageSize, 15);
}

TEST(GameSettings, ReadingClampsAndSkipsWhatItDoesNotKnow) {
    // Numbers outside a range move to its nearest end: 5 becomes 20 and 99 becomes 20. The
    // misspelt multcore is ignored, so multicore keeps its default of 1, and timestamp=fast is
    // skipped in favour of the valid line after it.
    auto values = parseCfg(
        "fpslimit=5\r\n PageSize = 99 \nmultcore=0\ntimestamp=fast\ntimestamp=1\naudiomsgoff=-3\nno equals\n"
        "disableheadmove=2=3\n");
    EXPECT_EQ(values["fpslimit"], 20);
    EXPECT_EQ(values["pagesize"], 20);
    EXPECT_EQ(values["multicore"], 1);
    EXPECT_EQ(values["timestamp"], 1);
    EXPECT_EQ(values["audiomsgoff"], 0);
    EXPECT_EQ(values["disableheadmove"], 0);  // "2=3" is no number
    // The last of two valid lines wins. A number too large for any integer type counts as above
    // the range and gives 90, not a skipped line.
    EXPECT_EQ(parseCfg("fpslimit=70\nfpslimit=30\n")["fpslimit"], 30);
    EXPECT_EQ(parseCfg("fpslimit=99999999999999999999999")["fpslimit"], 90);
}

struct RewriteCase {
    const char* name;
    std::string before;
    const char* key;
    const char* value;
    std::string after;
};

TEST(GameSettings, RewritingKeepsEveryOtherLineAndTheLineEnds) {
    // A key that is absent is appended after the last line that is not blank. Keys are matched
    // without regard to case or surrounding spaces, and values are clamped as in reading: 150
    // becomes 90 and -4 becomes 10.
    const std::vector<RewriteCase> cases = {
        {"unix line ends stay", "fpslimit=50\nchat=1\n", "fpslimit", "60", "fpslimit=60\nchat=1\n"},
        {"one CR LF makes every end CR LF", "a=1\r\nb=2\nfpslimit=50", "fpslimit", "60",
         "a=1\r\nb=2\r\nfpslimit=60\r\n"},
        {"written differently, clamped", "FPSLIMIT = 75\n", "fpslimit", "150", "fpslimit=90\n"},
        {"the first of two is replaced, the second dropped", "fpslimit=30\nx=1\nfpslimit=40\n", " FpsLimit ",
         " 45 ", "fpslimit=45\nx=1\n"},
        {"an unparsable value is replaced", "fpslimit=fast\n", "fpslimit", "20", "fpslimit=20\n"},
        {"blank lines inside survive, those at the end do not", "a=1\n\n; note\nunknown=7\n\n\n", "timestamp",
         "1", "a=1\n\n; note\nunknown=7\ntimestamp=1\n"},
        {"an empty file gets CR LF", "", "multicore", "0", "multicore=0\r\n"},
        {"below the minimum", "pagesize=15\n", "pagesize", "-4", "pagesize=10\n"},
    };
    for (const RewriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = rewriteCfg(c.before, c.key, c.value);
        ASSERT_TRUE(got) << got.error().text();
        EXPECT_EQ(*got, c.after);
    }
}

TEST(GameSettings, WritesThatAreRefusedLeaveTheFileAsItWas) {
    TempDir dir;
    std::filesystem::path file = dir.write("SAMP/sa-mp.cfg", "fpslimit=50\n");
    struct Case {
        const char* key;
        const char* value;
        const char* error;
    };
    for (const Case& c : {Case{"volume", "3", "неизвестная настройка игры"},
                          Case{"fpslimit", "6O", "значение должно быть числом"},
                          Case{"fpslimit", "", "значение должно быть числом"}}) {
        auto r = WriteGameSetting(dir.path(), c.key, c.value);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), c.error);
    }
    EXPECT_EQ(readAll(file), "fpslimit=50\n");

    // The size bound: exactly 1 MiB is accepted, one byte more is not.
    std::string exact(kCfgSizeLimit - 1, '#');
    exact += "\n";
    dir.write("SAMP/sa-mp.cfg", exact);
    // The file has no fpslimit line, so this write makes it longer than the limit; the bound
    // applies to the file as read.
    EXPECT_TRUE(WriteGameSetting(dir.path(), "fpslimit", "60"));
    dir.write("SAMP/sa-mp.cfg", exact + "x");
    auto r = WriteGameSetting(dir.path(), "fpslimit", "60");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "файл sa-mp.cfg слишком большой");
    EXPECT_EQ(readAll(file).size(), kCfgSizeLimit + 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "SAMP/sa-mp.cfg.tmp"));
}

}  // namespace
}  // namespace zarvek
