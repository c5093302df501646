/*
 * Pins the wording that differs between the Windows and Linux builds. The Windows set is compared
 * with literal texts, while the Linux set is checked by rule: filled in, different from its
 * Windows counterpart and free of Windows terms. Both sets pass through one helper that lists
 * their fields in a fixed order, so the same index means the same field in each. The last tests
 * check which set the build selects and how a set is turned into the keyed words for the pages.
 */
#include <gtest/gtest.h>

#include "platform/system_words.h"

namespace zarvek {
namespace {

// Every text of a set, with its name for the messages.
std::vector<std::pair<const char*, std::string_view>> textsOf(const SystemWords& w) {
    // The values are views, so the set must outlive the list. A field left out here escapes the
    // Linux checks below.
    return {
        {"registerStep", w.registerStep},
        {"unregisterStep", w.unregisterStep},
        {"menuShortcut", w.menuShortcut},
        {"removalNote", w.removalNote},
        {"unregistered", w.unregistered},
        {"openShot", w.openShot},
        {"installerNews", w.installerNews},
        {"exampleGameDir", w.exampleGameDir},
        {"exampleLauncherDir", w.exampleLauncherDir},
    };
}

TEST(SystemWords, TheWindowsSetKeepsTheWindowsTexts) {
    EXPECT_EQ(kWindowsWords.system, "windows");
    EXPECT_EQ(kWindowsWords.registerStep, "Регистрируем в Windows");
    EXPECT_EQ(kWindowsWords.unregisterStep, "Убираем запись из Windows");
    EXPECT_EQ(kWindowsWords.menuShortcut, "Ярлык в меню «Пуск»");
    EXPECT_EQ(kWindowsWords.removalNote, "Удалить лаунчер можно в любой момент через «Приложения» Windows.");
    EXPECT_EQ(kWindowsWords.openShot, "Открыть в Windows");
    EXPECT_EQ(
        kWindowsWords.installerNews,
        "Лаунчер ставится в пару кликов, появляется на рабочем столе и в меню «Пуск», а удаляется через "
        "«Приложения» Windows.");
    EXPECT_EQ(kWindowsWords.exampleGameDir, "D:\\Games\\ZARVEK PROJECT");
    EXPECT_EQ(kWindowsWords.exampleLauncherDir, "C:\\Programs\\ZARVEK PROJECT");
}

TEST(SystemWords, TheLinuxSetNamesNothingOfWindows) {
    EXPECT_EQ(kLinuxWords.system, "linux");
    const auto windows = textsOf(kWindowsWords);
    const auto linuxTexts = textsOf(kLinuxWords);
    // The loop indexes both lists with one counter, so a difference in length has to stop the test
    // first.
    ASSERT_EQ(windows.size(), linuxTexts.size());
    for (std::size_t i = 0; i < linuxTexts.size(); ++i) {
        const auto [name, text] = linuxTexts[i];
        EXPECT_FALSE(text.empty()) << name;
        // Catches a Windows text copied over unchanged even when it contains none of the terms
        // searched for below.
        EXPECT_NE(text, windows[i].second) << name;
        for (std::string_view foreign : {"Windows", "Пуск", "Приложения", ":\\", "\\"}) {
            EXPECT_EQ(text.find(foreign), std::string_view::npos) << name << ": " << text;
        }
    }
    EXPECT_TRUE(kLinuxWords.exampleGameDir.starts_with("/"));
    EXPECT_TRUE(kLinuxWords.exampleLauncherDir.starts_with("/"));
}

TEST(SystemWords, TheBuildUsesTheSetOfItsOwnSystem) {
#ifdef _WIN32
    // Comparing addresses demands the very same object; an equal copy would not pass.
    EXPECT_EQ(&kSystemWords, &kWindowsWords);
#else
    EXPECT_EQ(&kSystemWords, &kLinuxWords);
#endif
}

TEST(SystemWords, ThePagesGetTheSetUnderTheirKeys) {
    for (const SystemWords* set : {&kWindowsWords, &kLinuxWords}) {
        // Each set is passed explicitly, so both mappings are tested on either system.
        const auto words = systemPageWords(*set);
        EXPECT_EQ(words.at("system"), set->system);
        EXPECT_EQ(words.at("register_step"), set->registerStep);
        EXPECT_EQ(words.at("menu_shortcut"), set->menuShortcut);
        EXPECT_EQ(words.at("removal_note"), set->removalNote);
        EXPECT_EQ(words.at("unregistered"), set->unregistered);
        EXPECT_EQ(words.at("open_shot"), set->openShot);
        EXPECT_EQ(words.at("installer_news"), set->installerNews);
        EXPECT_EQ(words.at("example_game_dir"), set->exampleGameDir);
    }
    // Without an argument the words are those of the build's own set.
    EXPECT_EQ(systemPageWords(), systemPageWords(kSystemWords));
}

}  // namespace
}  // namespace zarvek
