/*
 * Checks how one setting is changed from raw text and how the whole record is written to and read
 * from its file. The table tests take a fresh Settings, apply one input and compare all of it with
 * defaults changed by the case's own lambda, so a change to an unrelated field fails too. The
 * store tests give each store its own temporary folder and go through save, load or read, often
 * comparing the file's text as well. The last test holds SavedGameDir to the answer the store
 * itself gives for the same file.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "content/installed_game.h"
#include "launcher/settings.h"
#include "support/temp_dir.h"

namespace zarvek {

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of Settings;
// inside the unnamed namespace below it would not be found, and a failed comparison would not show
// the record as JSON.
void PrintTo(const Settings& s, std::ostream* os) {
    *os << encodeSettings(s);
}

namespace {

using testing::TempDir;

// The exact text of a saved default record: key order, two-blank indent, null for an empty list
// and no newline at the end. Two tests compare whole files with it, so a new or moved key has to
// be changed here as well.
const std::string kDefaultFile = R"({
  "nick": "",
  "nicks": null,
  "server": "",
  "game_dir": "",
  "speed_limit": 0,
  "threads": 4,
  "after_launch": "minimize",
  "auto_update": true,
  "play_seconds": 0,
  "launches": 0,
  "skip_update": "",
  "accent": "blue",
  "seen_version": ""
})";

// One call of applySetting: the key, the raw text given for it, and the change it should make.
struct SetCase {
    const char* key;
    std::string value;
    std::function<void(Settings&)> want;  // applied to the defaults
};

TEST(ApplySetting, Cases) {
    const std::string thirty = "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234";
    // Each letter takes two bytes in UTF-8, so a limit counted in bytes would keep 12 letters
    // where the case below expects 24.
    const std::string cyrillic30 = "ЖжЖжЖжЖжЖжЖжЖжЖжЖжЖжЖжЖжЖжЖжЖжЖж";
    // Numbers are clamped and not refused: 99 threads become 8, and a speed too long for any
    // integer type becomes 1000000. Text that is no number gives the lowest thread count, 1, and
    // not the default 4; a leading blank is enough for that, while a plus sign is accepted. An
    // unlisted word falls back to the default, and "Close" giving "minimize" shows that letter
    // case counts there. The lambdas hold the two long nicknames by reference, so those are
    // declared first.
    const std::vector<SetCase> cases = {
        {"threads", "0", [](Settings& s) { s.Threads = 1; }},
        {"threads", "-3", [](Settings& s) { s.Threads = 1; }},
        {"threads", "abc", [](Settings& s) { s.Threads = 1; }},
        {"threads", " 5", [](Settings& s) { s.Threads = 1; }},
        {"threads", "99", [](Settings& s) { s.Threads = 8; }},
        {"threads", "+6", [](Settings& s) { s.Threads = 6; }},
        {"speed_limit", "2000000", [](Settings& s) { s.SpeedLimit = 1000000; }},
        {"speed_limit", "99999999999999999999999", [](Settings& s) { s.SpeedLimit = 1000000; }},
        {"speed_limit", "-1", [](Settings& s) { s.SpeedLimit = 0; }},
        {"speed_limit", "512", [](Settings& s) { s.SpeedLimit = 512; }},
        {"accent", "Blue", [](Settings& s) { s.Accent = "blue"; }},
        {"accent", "rose", [](Settings& s) { s.Accent = "rose"; }},
        {"accent", "", [](Settings& s) { s.Accent = "blue"; }},
        {"nick", "  " + thirty + " \t", [&](Settings& s) { s.Nick = thirty.substr(0, 24); }},
        {"nick", cyrillic30,
         [&](Settings& s) { s.Nick = cyrillic30.substr(0, 48); }},  // 24 letters, 2 bytes each
        {"server", "  srv:1.2.3.4:7777  ", [](Settings& s) { s.Server = "srv:1.2.3.4:7777"; }},
        {"server", std::string(300, 's'), [](Settings& s) { s.Server = std::string(260, 's'); }},
        {"auto_update", "yes", [](Settings& s) { s.AutoUpdate = false; }},
        {"auto_update", "TRUE", [](Settings& s) { s.AutoUpdate = false; }},
        {"auto_update", "true", [](Settings& s) { s.AutoUpdate = true; }},
        {"auto_update", "1", [](Settings& s) { s.AutoUpdate = true; }},
        {"after_launch", "close", [](Settings& s) { s.AfterLaunch = "close"; }},
        {"after_launch", "stay", [](Settings& s) { s.AfterLaunch = "stay"; }},
        {"after_launch", "Close", [](Settings& s) { s.AfterLaunch = "minimize"; }},
        {"seen_version", "ignored", [](Settings& s) { s.SeenVersion = "1.1"; }},
    };
    for (const SetCase& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        Settings got;
        // A value out of range is still a success; an error is kept for an unknown key.
        ASSERT_TRUE(applySetting(got, c.key, c.value, "1.1"));
        Settings want;
        c.want(want);
        EXPECT_EQ(got, want);
    }
}

TEST(ApplySetting, SpeedLimitGivesTheLimiterRateInBytes) {
    Settings s;
    ASSERT_TRUE(applySetting(s, "speed_limit", "2000000", "1.1"));
    // The setting counts KiB: 2000000 is first cut to 1000000, which gives 1024000000 bytes per
    // second.
    EXPECT_EQ(s.speedLimitBytesPerSecond(), 1000000.0 * 1024);
    ASSERT_TRUE(applySetting(s, "speed_limit", "-1", "1.1"));
    EXPECT_EQ(s.speedLimitBytesPerSecond(), 0);
}

TEST(ApplySetting, SeenVersionTakesTheOwnVersionTrimmedAndCut) {
    Settings s;
    // The value argument is empty because this key takes the version passed last. Trimming comes
    // before cutting: 40 nines are left and 32 are kept, while cutting first would spend two
    // places on the leading blanks and keep only 30.
    ASSERT_TRUE(applySetting(s, "seen_version", "", "  " + std::string(40, '9') + " "));
    EXPECT_EQ(s.SeenVersion, std::string(32, '9'));
}

TEST(ApplySetting, AnUnknownKeyIsAnErrorAndStillNormalises) {
    Settings s;
    // Set directly, past applySetting, so that only the normalising on the error path can bring
    // these fields into range.
    s.Threads = 99;
    s.Accent = "pink";
    s.Nicks.assign(7, "n");
    auto r = applySetting(s, "volume", "5", "1.1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "неизвестная настройка");
    // The caller saves the record on this way out too; it must already be in range.
    EXPECT_EQ(s.Threads, 8);
    EXPECT_EQ(s.Accent, "blue");
    EXPECT_EQ(s.Nicks.size(), 6u);
}

TEST(SettingsStore, AFirstStartGivesTheDefaultsAndSavesThemInFileOrder) {
    TempDir dir;
    // The "data" folder does not exist yet, so the save below also has to create it.
    settingsStore store(dir / "data" / "settings.json");
    auto [s, existed] = store.read();
    EXPECT_FALSE(existed);
    EXPECT_EQ(s.Threads, 4);
    EXPECT_EQ(s.AfterLaunch, "minimize");
    EXPECT_TRUE(s.AutoUpdate);
    EXPECT_EQ(s.Accent, "blue");
    EXPECT_EQ(s.SpeedLimit, 0);
    EXPECT_EQ(s, Settings{});

    ASSERT_TRUE(store.save(s));
    EXPECT_EQ(testing::readAll(store.path()), kDefaultFile);
    EXPECT_TRUE(store.read().settings == s);
    EXPECT_TRUE(store.read().existed);
}

TEST(SettingsStore, SavesListsOneEntryALineAndReadsEverythingBack) {
    TempDir dir;
    settingsStore store(dir / "settings.json");
    Settings s;
    s.Nick = "Иван_Петров";
    s.Nicks = {"Иван_Петров", "John \"J\" Doe"};
    s.Server = "main:play.example.org:7777";
    s.GameDir = "/games/GTA San Andreas";
    s.SpeedLimit = 2048;
    s.Threads = 2;
    s.AfterLaunch = "close";
    s.AutoUpdate = false;
    // More than 32 bits can hold, so a narrower type anywhere on the way to the file and back
    // would change it.
    s.PlaySeconds = 9000000000;
    s.Launches = 12;
    s.SkipUpdate = "1.2";
    s.Accent = "amber";
    s.SeenVersion = "1.1";
    ASSERT_TRUE(store.save(s));
    std::string text = testing::readAll(store.path());
    EXPECT_NE(text.find("  \"nicks\": [\n    \"Иван_Петров\",\n    \"John \\\"J\\\" Doe\"\n  ],\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\n  \"play_seconds\": 9000000000,\n"), std::string::npos);
    EXPECT_FALSE(text.ends_with("\n"));
    EXPECT_EQ(store.load(), s);
}

// Like SetCase, but the input is the text of a whole settings file.
struct FileCase {
    const char* name;
    std::string text;
    std::function<void(Settings&)> want;  // applied to the defaults
};

TEST(SettingsStore, LoadCases) {
    std::string sevenNicks = R"({"nicks":["a","b","c","d","e","f","g"]})";
    // Text that does not parse as an object gives all defaults, so the 6 in the cut-off first case
    // is not kept. Within a valid object each key stands alone: a wrong type or null costs only
    // that key.
    const std::vector<FileCase> cases = {
        {"not JSON", "{\"threads\": 6,", [](Settings&) {}},
        {"a list instead of an object", "[1,2]", [](Settings&) {}},
        {"empty", "", [](Settings&) {}},
        {"seven nicknames keep the first six", sevenNicks,
         [](Settings& s) { s.Nicks = {"a", "b", "c", "d", "e", "f"}; }},
        {"a wrong-typed key keeps its default, the others are read",
         R"({"threads":"8","auto_update":"no","nick":5,"accent":"green","launches":3})",
         [](Settings& s) {
             s.Accent = "green";
             s.Launches = 3;
         }},
        {"null keeps the default", R"({"threads":null,"after_launch":null,"nicks":null})", [](Settings&) {}},
        {"values out of range are brought into range",
         R"({"threads":50,"speed_limit":-7,"after_launch":"hide","accent":"pink","seen_version":"  )" +
             std::string(40, '7') + R"(  "})",
         [](Settings& s) {
             // Only two fields differ from the defaults: the speed -7 becomes 0, and "hide" and
             // "pink" fall back to "minimize" and "blue", which are the defaults already.
             s.Threads = 8;
             s.SeenVersion = std::string(32, '7');
         }},
        {"threads beyond the 32-bit range", R"({"threads":9999999999})", [](Settings& s) { s.Threads = 8; }},
        {"unknown keys are ignored, names match without letter case", R"({"volume":3,"Threads":6})",
         [](Settings& s) { s.Threads = 6; }},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        settingsStore store(dir.write("settings.json", c.text));
        auto [got, existed] = store.read();
        // This tells that a file was there, not that it could be understood: it is true for the
        // empty and the broken ones too.
        EXPECT_TRUE(existed);
        Settings want;
        c.want(want);
        EXPECT_EQ(got, want);
    }
}

TEST(SettingsStore, AnUnreadableFileGivesTheDefaults) {
    TempDir dir;
    // The inner folder keeps this one from being empty, so a plain remove could not clear it out
    // of the way.
    std::filesystem::create_directories(dir / "settings.json" / "inside");  // a folder where the file must be
    settingsStore store(dir / "settings.json");
    // Loading hides the failure behind the defaults, while saving reports it.
    EXPECT_EQ(store.load(), Settings{});
    EXPECT_FALSE(store.save(Settings{}));
}

TEST(SettingsStore, UnknownKeysAreNotWrittenBack) {
    TempDir dir;
    settingsStore store(dir.write("settings.json", R"({"volume":3,"nick":"Max"})"));
    Settings s = store.load();
    ASSERT_TRUE(store.save(s));
    std::string text = testing::readAll(store.path());
    EXPECT_EQ(text.find("volume"), std::string::npos);
    EXPECT_NE(text.find("\"nick\": \"Max\""), std::string::npos);
}

TEST(SettingsStore, ASaveThatCannotCreateTheFolderReturnsTheError) {
    TempDir dir;
    auto file = dir.write("data", "a file where the data folder must go");
    settingsStore store(dir / "data" / "settings.json");
    EXPECT_FALSE(store.save(Settings{}));
    // The failed save must leave alone the file that stands in its way.
    EXPECT_EQ(testing::readAll(file), "a file where the data folder must go");
}

TEST(SettingsStore, AnUnknownKeyStillLeavesARecordWorthSaving) {
    // What Set does: change the record, then save the copy whatever the answer was.
    TempDir dir;
    settingsStore store(dir.write("settings.json", R"({"threads":77})"));
    Settings s = store.load();
    s.Nick = "Max";
    s.Accent = "pink";
    // The call fails, yet turns "pink" back into "blue"; that is why the expected text below
    // differs from the defaults only in the nickname and the threads.
    EXPECT_FALSE(applySetting(s, "nope", "1", "1.1"));
    ASSERT_TRUE(store.save(s));
    std::string want = kDefaultFile;
    // The counts are the lengths of the replaced pieces, 10 and 12 characters; a wrong one would
    // leave or eat neighbouring text.
    want.replace(want.find("\"nick\": \"\""), 10, "\"nick\": \"Max\"");
    want.replace(want.find("\"threads\": 4"), 12, "\"threads\": 8");
    EXPECT_EQ(testing::readAll(store.path()), want);
}

// The installer reads the game folder without the settings store: it must find the folder the store
// saved, and whatever the store would load from a file it did not write.
TEST(SavedGameDir, FindsWhatTheSettingsStoreSavesAndLoads) {
    TempDir dir;
    settingsStore store(dir / "saved" / kSettingsFileName);
    Settings saved;
    saved.GameDir = "/игры/GTA San Andreas";
    ASSERT_TRUE(store.save(saved));
    EXPECT_EQ(SavedGameDir(dir / "saved"), saved.GameDir);

    // Covers a key in capitals, wrong types, a bad neighbour key and files that are no object.
    const char* files[] = {
        R"({"game_dir":"/games/gta"})",
        R"({"GAME_DIR":"/games/gta"})",
        R"({"game_dir":7})",
        R"({"game_dir":null})",
        R"({"threads":"x","game_dir":"/g"})",
        "{",
        "[]",
        "",
    };
    int n = 0;
    for (const char* text : files) {
        SCOPED_TRACE(text);
        const std::string data = "data" + std::to_string(n++);
        dir.write(data + "/settings.json", text);
        // No expected folder is written out: the store's own load is the measure, so a change to
        // its reading rules has to be matched by SavedGameDir.
        EXPECT_EQ(SavedGameDir(dir / data), settingsStore(dir / data / kSettingsFileName).load().GameDir);
    }
}

}  // namespace
}  // namespace zarvek
