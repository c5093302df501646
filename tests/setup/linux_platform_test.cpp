// The registration in the registry stand-in and the desktop entries, read back as the next start and the
// desktop read them.

#include <gtest/gtest.h>

#include "setup_fixture.h"
#include "support/run_program.h"

namespace zarvek::setup::testing {
namespace {

using zarvek::testing::runProgram;

TEST(Registration, SizeIsKeptInKibibytesRoundedDown) {
    Home home;
    LinuxPlatform platform = home.platform();
    // The values are the folder, the executable, the version, the size in bytes and the URL.
    // 5000000 / 1024 is 4882.8, which is kept as 4882 and read back as 4882 * 1024 = 4999168.
    ASSERT_TRUE(platform.Register({"/opt/zarvek", "/opt/zarvek/ZarvekLauncher", "1.1", 5000000, ""}));
    auto key = Registry(home.places().registry).open(LinuxPlatform::kUninstallKey);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->number("EstimatedSize"), 4882u);
    EXPECT_FALSE(key->text("URLInfoAbout")) << "written only when known";
    EXPECT_EQ(platform.Installed()->Size, 4999168);

    // 2048 bytes are exactly 2 KiB, so this size comes back without loss.
    platform.SetVersion("1.3", 2048);
    auto reg = platform.Installed();
    EXPECT_EQ(reg->Version, "1.3");
    EXPECT_EQ(reg->Size, 2048);
    platform.SetVersion("1.4", 0);
    EXPECT_EQ(platform.Installed()->Size, 2048) << "an unknown size leaves the old one";
}

// location becomes InstallLocation and alone decides whether there is an installation; icon
// becomes DisplayIcon and supplies no more than the executable. A good icon does not rescue a
// missing or relative folder, while a good folder without an icon still gives
// /opt/z/ZarvekLauncher.
TEST(Registration, OnlyAnAbsoluteFolderCountsAndAMissingExecutableIsFoundInIt) {
    struct Case {
        // nullopt leaves the value out of the key altogether, which is a different case from a
        // value written as an empty text.
        std::optional<std::string> location, icon;
        bool found;
        std::string exe;
    };
    const Case cases[] = {
        {"/opt/z", "/opt/z/ZarvekLauncher", true, "/opt/z/ZarvekLauncher"},
        {"/opt/z", std::nullopt, true, "/opt/z/ZarvekLauncher"},
        {"/opt/z", "", true, "/opt/z/ZarvekLauncher"},
        {"", "/opt/z/ZarvekLauncher", false, ""},
        {std::nullopt, "/opt/z/ZarvekLauncher", false, ""},
        {"opt/z", "/opt/z/ZarvekLauncher", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location.value_or("(none)"));
        Home home;
        Registry registry(home.places().registry);
        // The key is filled by hand, value by value, to get entries with parts missing.
        auto key = registry.create(LinuxPlatform::kUninstallKey);
        ASSERT_TRUE(key);
        if (c.location) {
            ASSERT_TRUE(key->setText("InstallLocation", *c.location));
        }
        if (c.icon) {
            ASSERT_TRUE(key->setText("DisplayIcon", *c.icon));
        }
        auto reg = home.platform().Installed();
        EXPECT_EQ(reg.has_value(), c.found);
        if (reg) {
            EXPECT_EQ(reg->Exe, c.exe);
        }
    }
}

TEST(Registration, UnregisterWithoutAKeySucceedsAndAnUnreadableKeyIsNotInstalled) {
    Home home;
    LinuxPlatform platform = home.platform();
    EXPECT_TRUE(platform.Unregister());
    ASSERT_TRUE(platform.Register({"/opt/z", "/opt/z/ZarvekLauncher", "1.1", 1, ""}));
    // Shows that the registration could be read before it is damaged, so the failure further down
    // comes from the damage.
    ASSERT_TRUE(platform.Installed());
    // Each part of the key name is a folder in the store, and the values of the key lie in
    // values.json inside the last one. The path is cut to be relative to the temporary root.
    home.root.write((home.places().registry /
                     "Software/Microsoft/Windows/CurrentVersion/Uninstall/ZarvekProjectLauncher/values.json")
                        .string()
                        .substr(home.root.path().string().size() + 1),
                    "{broken");
    EXPECT_FALSE(platform.Installed());
    // A key whose values cannot be read can still be removed, so a damaged registration does not
    // stay for good.
    EXPECT_TRUE(platform.Unregister());
    EXPECT_FALSE(platform.Installed());
    platform.SetVersion("9", 9);  // no key: nothing happens, nothing is created
    EXPECT_FALSE(
        std::filesystem::exists(home.places().registry /
                                "Software/Microsoft/Windows/CurrentVersion/Uninstall/ZarvekProjectLauncher"));
}

// The parts of a key name become folders, so a part such as .. would lead out of the store. Single
// dots, empty parts from a backslash at either end, and forward slashes are refused as well, for
// creating and for removing alike.
TEST(Registration, KeyNamesCannotClimbOutOfTheStore) {
    Home home;
    Registry registry(home.places().registry);
    for (const char* key :
         {"Software\\..\\..\\x", "..", "Software\\", "\\Software", "Soft/ware", "a\\.\\b"}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(registry.create(key));
        EXPECT_FALSE(registry.remove(key));
    }
    // Not even the store's own folder has appeared, so a name is refused before anything is
    // written.
    EXPECT_FALSE(std::filesystem::exists(home.places().registry));
}

// Exec is escaped twice. Inside the quotes a backslash goes before a quote, a dollar sign, a
// backtick or a backslash, and then each backslash is doubled for the file. So a"b is written with
// two backslashes before the quote, and the one backslash in the third folder becomes four. A
// percent sign is doubled, because a single one would start a field code.
TEST(Shortcuts, AnyTargetPathGivesAValidEntryThatNamesExactlyIt) {
    struct Case {
        const char* folder;
        const char* exec;
    };
    const Case cases[] = {
        {"Игры/ZARVEK PROJECT", "Exec=\"{}/Игры/ZARVEK PROJECT/ZarvekLauncher\""},
        {"a\"b $HOME `id` 100%", "Exec=\"{}/a\\\\\"b \\\\$HOME \\\\`id\\\\` 100%%/ZarvekLauncher\""},
        {"back\\slash", "Exec=\"{}/back\\\\\\\\slash/ZarvekLauncher\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        Home home;
        LinuxPlatform platform = home.platform();
        // No file exists at this path; the entry is made from the text of the path alone.
        auto target = home.home / c.folder / "ZarvekLauncher";
        ASSERT_TRUE(platform.MakeShortcuts(target.string(), true, true));
        auto file = home.home / ".local/share/applications/ZARVEK PROJECT.desktop";
        auto checked = runProgram("/usr/bin/desktop-file-validate", {file.string()});
        EXPECT_EQ(checked.exitCode, 0) << checked.out << checked.err;
        // The home folder is known only at run time, so its path takes the place of the two
        // characters {}.
        std::string expected = c.exec;
        expected.replace(expected.find("{}"), 2, home.home.string());
        EXPECT_NE(readAll(file).find(expected + "\n"), std::string::npos) << readAll(file);
        // The validator looked at the menu entry alone, but both shortcuts were made and both have
        // to go.
        platform.RemoveShortcuts();
        EXPECT_FALSE(std::filesystem::exists(file));
        EXPECT_FALSE(std::filesystem::exists(home.home / "Desktop/ZARVEK PROJECT.desktop"));
    }
}

TEST(Shortcuts, RemovingThemWhenThereAreNoneIsQuiet) {
    Home home;
    home.platform().RemoveShortcuts();
    EXPECT_TRUE(std::filesystem::is_empty(home.home / "Desktop"));
}

// Places::user() reads the environment at each call, so the same expression gives another folder
// once XDG_DATA_HOME is set. While that is unset, .local/share under HOME is used.
TEST(Platform, TheDefaultFolderFollowsTheDataHome) {
    Home home;
    ::setenv("HOME", home.home.c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(Places::user().defaultDir, home.home / ".local/share/Programs/ZARVEK PROJECT");
    EXPECT_EQ(Places::user().menu, home.home / ".local/share/applications");
    ::setenv("XDG_DATA_HOME", (home.root / "data").c_str(), 1);
    EXPECT_EQ(Places::user().defaultDir, home.root / "data/Programs/ZARVEK PROJECT");
    EXPECT_EQ(Places::user().registry.string().find(home.home.string() + "/.config"), std::string::npos)
        << "the registration is kept away from the data folder";
}

// No launcher process exists in this test: the held lock is what counts. Leaving the inner block
// destroys the holder and so releases the lock.
TEST(Platform, TheLauncherCountsAsRunningWhileItsLockIsHeld) {
    Home home;
    LinuxPlatform platform = home.platform();
    EXPECT_FALSE(platform.LauncherRunning());
    {
        LauncherLockHolder lock;
        EXPECT_TRUE(platform.LauncherRunning());
    }
    EXPECT_FALSE(platform.LauncherRunning()) << "the lock file stays, its lock does not";
}

}  // namespace
}  // namespace zarvek::setup::testing
