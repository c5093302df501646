// The installer's Windows side against the real system (Wine here): the registration read back from the
// registry with its value types, shell links read back through the shell, the Internet shortcut that
// stands in for one, the launcher's mutex and a real cmd.exe deleting after the setup has ended.

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
// after windows.h
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <fmt/format.h>

#include <cstring>
#include <optional>
#include <string>
#include <variant>

#include "base/file.h"
#include "base/file_io.h"
#include "base/path_text.h"
#include "base/win32/wide.h"
#include "platform/known_folders.h"
#include "platform/named_lock.h"
#include "setup/windows_platform.h"
#include "support/environment.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/win32/shell_link.h"

namespace zarvek::setup {
namespace {

using zarvek::testing::TempDir;

// A registry root of one test below HKEY_CURRENT_USER, gone with the object: the user's own uninstall
// key is never touched.
class TestKey {
  public:
    // The process id and the running test's name keep parallel runs and neighbouring tests apart.
    // current_test_info() is null outside a running test, so the object has to be built inside a
    // test body.
    TestKey()
        : root_(fmt::format("Software\\ZarvekSetupTest-{}-{}", ::GetCurrentProcessId(),
                            ::testing::UnitTest::GetInstance()->current_test_info()->name())) {}
    // Removes the root with everything below it. The result is ignored: a test that wrote nothing
    // leaves no key to delete, and that is fine.
    ~TestKey() { ::RegDeleteTreeW(HKEY_CURRENT_USER, win32::wide(root_).c_str()); }
    // A copy would delete the tree in its own destructor while the first object still uses it.
    TestKey(const TestKey&) = delete;
    TestKey& operator=(const TestKey&) = delete;

    const std::string& root() const { return root_; }
    // The full path below HKEY_CURRENT_USER, as rawValue needs it. The platform gets only root()
    // and adds the uninstall key itself.
    std::string uninstallKey() const { return root_ + "\\" + std::string(RegistryPlatform::kUninstallKey); }

  private:
    std::string root_;
};

// The fixture of these tests: temporary folders and a registry root, with the places that point a
// platform at them. The key is declared before the constructor body reads its root, and both clean
// up after themselves when the fixture goes out of scope.
struct TestPlaces {
    TempDir dir;
    TestKey key;
    WindowsPlaces places;

    TestPlaces() {
        places.registry = pathFromUtf8(key.root());
        // Cyrillic and the characters a file address must escape, in every folder.
        places.desktop = dir / "Рабочий стол #1";
        places.programs = dir / "Программы 100%";
        // Only named here, not created, unlike the two folders above. A test that needs files
        // there has to make them.
        places.defaultDir = dir / "Programs/ZARVEK PROJECT";
        std::filesystem::create_directories(places.desktop);
        std::filesystem::create_directories(places.programs);
    }
    // Each call builds a separate platform over the same places, so what one wrote another can
    // read back. The default empty mutex name means that no launcher is ever reported as running.
    WindowsPlatform platform(std::string mutex = "") const {
        WindowsPlatformOptions o;
        o.Places = places;
        o.LauncherMutex = std::move(mutex);
        o.Waits = {Duration::zero(), Duration::zero()};
        return WindowsPlatform(o);
    }
};

// A value as the registry holds it: its type and its text or number.
using RawValue = std::variant<std::monostate, std::string, DWORD>;

// Reads past the platform's own code, so a wrong value type shows up. A missing value, a failed
// read and a type other than REG_DWORD or REG_SZ all give the empty alternative, so a
// REG_EXPAND_SZ does not pass for plain text.
RawValue rawValue(const std::string& key, const std::string& name) {
    DWORD type = 0;
    DWORD size = 0;
    const std::wstring k = win32::wide(key), n = win32::wide(name);
    // The first call only asks for the size in bytes. RRF_NOEXPAND keeps an expandable string
    // reported under its own type instead of being expanded.
    if (::RegGetValueW(HKEY_CURRENT_USER, k.c_str(), n.c_str(), RRF_RT_ANY | RRF_NOEXPAND, &type, nullptr,
                       &size) != ERROR_SUCCESS) {
        return {};
    }
    // One character more than the size needs, which also covers an odd byte count: 5 bytes give 2
    // + 1 characters, 6 bytes of room. A DWORD's 4 bytes fit as well.
    std::wstring buffer(size / sizeof(wchar_t) + 1, L'\0');
    if (::RegGetValueW(HKEY_CURRENT_USER, k.c_str(), n.c_str(), RRF_RT_ANY | RRF_NOEXPAND, &type,
                       buffer.data(), &size) != ERROR_SUCCESS) {
        return {};
    }
    if (type == REG_DWORD) {
        DWORD number = 0;
        // The buffer is made of wide characters, so the number is copied out bytewise instead of
        // being read through a cast pointer.
        std::memcpy(&number, buffer.data(), sizeof number);
        return number;
    }
    if (type == REG_SZ) {
        // Going through c_str() ends the text at the first null, so the stored terminator and the
        // spare character do not become part of it.
        return win32::narrow(buffer.c_str());
    }
    return {};
}

// The local date as eight digits, the form InstallDate is compared with: 5 March 2024 gives
// "20240305".
std::string today() {
    SYSTEMTIME t;
    ::GetLocalTime(&t);
    return fmt::format("{:04}{:02}{:02}", t.wYear, t.wMonth, t.wDay);
}

TEST(WindowsRegistration, EveryValueIsWrittenWithItsTypeAndReadBack) {
    TestPlaces at;
    WindowsPlatform platform = at.platform();
    const std::string dir = "C:\\Игры\\ZARVEK PROJECT";
    const std::string exe = dir + "\\ZarvekLauncher.exe";
    // Taken on both sides of Register, so a run that crosses midnight still matches one of the two
    // dates.
    const std::string before = today();
    ASSERT_TRUE(platform.Register({dir, exe, "1.1", 5000000, "https://zarvek.example"}));
    const std::string after = today();

    const std::string key = at.key.uninstallKey();
    // Comparing variants compares the alternative first, so a number stored as text fails even
    // when the digits agree. EstimatedSize counts whole KiB: 5000000 / 1024 is 4882.8, cut to
    // 4882.
    const std::pair<const char*, RawValue> expected[] = {
        {"DisplayName", std::string("ZARVEK PROJECT Launcher")},
        {"Publisher", std::string("ZARVEK PROJECT")},
        {"DisplayVersion", std::string("1.1")},
        {"DisplayIcon", exe},
        {"InstallLocation", dir},
        {"UninstallString", "\"" + exe + "\" --uninstall"},
        {"URLInfoAbout", std::string("https://zarvek.example")},
        {"NoModify", DWORD(1)},
        {"NoRepair", DWORD(1)},
        {"EstimatedSize", DWORD(4882)},
    };
    for (const auto& [name, value] : expected) {
        EXPECT_EQ(rawValue(key, name), value) << name;
    }
    const RawValue date = rawValue(key, "InstallDate");
    // Has to stop the test here, since std::get below throws when the value is missing or is a
    // number.
    ASSERT_TRUE(std::holds_alternative<std::string>(date));
    EXPECT_TRUE(std::get<std::string>(date) == before || std::get<std::string>(date) == after)
        << std::get<std::string>(date);

    auto reg = platform.Installed();
    ASSERT_TRUE(reg);
    EXPECT_EQ(reg->Dir, dir);
    EXPECT_EQ(reg->Exe, exe);
    EXPECT_EQ(reg->Version, "1.1");
    // The size comes back from the KiB in the registry, so the remainder is lost: 4882 * 1024 =
    // 4999168, not the 5000000 given to Register.
    EXPECT_EQ(reg->Size, 4999168);
    EXPECT_EQ(reg->URL, "https://zarvek.example");

    platform.SetVersion("1.3", 2048);
    EXPECT_EQ(rawValue(key, "DisplayVersion"), RawValue(std::string("1.3")));
    EXPECT_EQ(rawValue(key, "EstimatedSize"), RawValue(DWORD(2)));
    platform.SetVersion("1.4", 0);
    EXPECT_EQ(rawValue(key, "EstimatedSize"), RawValue(DWORD(2))) << "an unknown size leaves the old one";

    ASSERT_TRUE(platform.Unregister());
    EXPECT_FALSE(platform.Installed());
    EXPECT_TRUE(platform.Unregister()) << "a key already gone is no failure";
    // The key was removed above, so this call has nothing to update, and the check below opens the
    // key to see that it stayed absent.
    platform.SetVersion("1.5", 4096);
    EXPECT_FALSE(Registry(pathFromUtf8(at.key.root())).open(RegistryPlatform::kUninstallKey))
        << "SetVersion never creates a registration";

    // Registers anew after the removal, so a URL from the first registration cannot linger. 1023
    // bytes round down to 0 KiB, and that zero is written, whereas SetVersion takes a size of 0 as
    // unknown.
    ASSERT_TRUE(platform.Register({dir, exe, "1.1", 1023, ""}));
    EXPECT_EQ(rawValue(key, "URLInfoAbout"), RawValue()) << "written only when known";
    EXPECT_EQ(rawValue(key, "EstimatedSize"), RawValue(DWORD(0)));
}

TEST(WindowsRegistration, OnlyAnAbsoluteFolderCountsAndAMissingExecutableIsFoundInIt) {
    // For location and icon, nullopt leaves the value unwritten, while "" writes it empty.
    struct Case {
        std::optional<std::string> location, icon;
        std::optional<std::string> exe;  // nullopt: not installed
    };
    // A given icon path wins even when it lies outside the folder; a missing or empty one falls
    // back to ZarvekLauncher.exe in the folder. Without an absolute location a good icon does not
    // help, and "\\Z" has no drive, so it is not absolute either.
    const Case cases[] = {
        {"C:\\Игры\\Z", "D:\\elsewhere\\ZarvekLauncher.exe", "D:\\elsewhere\\ZarvekLauncher.exe"},
        {"C:\\Игры\\Z", std::nullopt, "C:\\Игры\\Z\\ZarvekLauncher.exe"},
        {"C:\\Игры\\Z", "", "C:\\Игры\\Z\\ZarvekLauncher.exe"},
        {"", "C:\\Z\\ZarvekLauncher.exe", std::nullopt},
        {std::nullopt, "C:\\Z\\ZarvekLauncher.exe", std::nullopt},
        {"Игры\\Z", "C:\\Z\\ZarvekLauncher.exe", std::nullopt},
        {"\\Z", "C:\\Z\\ZarvekLauncher.exe", std::nullopt},
    };
    for (const auto& c : cases) {
        // Built anew for each case: the root's name is the same every time, so the destructor must
        // delete the key before the next case writes, or its values would leak over.
        TestPlaces at;
        // Written directly through Registry, because Register fills in every one of these values
        // and could not leave one out.
        auto key = Registry(pathFromUtf8(at.key.root())).create(RegistryPlatform::kUninstallKey);
        ASSERT_TRUE(key);
        if (c.location) {
            ASSERT_TRUE(key->setText("InstallLocation", *c.location));
        }
        if (c.icon) {
            ASSERT_TRUE(key->setText("DisplayIcon", *c.icon));
        }
        auto reg = at.platform().Installed();
        // An assertion rather than an expectation, because *c.exe below may be read only when both
        // sides agree that there is a registration.
        ASSERT_EQ(reg.has_value(), c.exe.has_value()) << c.location.value_or("(none)");
        if (reg) {
            EXPECT_EQ(reg->Exe, *c.exe);
            // Neither EstimatedSize nor DisplayVersion was written; their absence reads as zero
            // and empty text and does not spoil the registration.
            EXPECT_EQ(reg->Size, 0);
            EXPECT_EQ(reg->Version, "");
        }
    }
    TestPlaces none;
    EXPECT_FALSE(none.platform().Installed()) << "no key, no registration";
}

TEST(WindowsPlaces, TheDefaultFolderFollowsTheLocalAppDataVariable) {
    const std::filesystem::path home = KnownFolders::home();
    const struct {
        std::optional<std::string> variable;
        std::filesystem::path expected;
    } cases[] = {
        {"C:\\Пользователи\\Вася\\AppData\\Local",
         pathFromUtf8("C:\\Пользователи\\Вася\\AppData\\Local\\Programs\\ZARVEK PROJECT")},
        {std::nullopt, home / "Programs" / "ZARVEK PROJECT"},
        {"", home / "Programs" / "ZARVEK PROJECT"},
    };
    for (const auto& c : cases) {
        // The variable is changed only while this object lives, so user() has to be called within
        // the same iteration.
        testing::ScopedEnv local("LocalAppData", c.variable);
        EXPECT_EQ(pathToUtf8(WindowsPlaces::user().defaultDir), pathToUtf8(c.expected))
            << c.variable.value_or("(unset)");
    }
    TestPlaces at;
    EXPECT_EQ(at.platform().DefaultDir(), pathToUtf8(at.places.defaultDir));
}

TEST(WindowsShortcuts, LinksGoOnlyWhereAskedAndAreRemovedFromBothFolders) {
    TestPlaces at;
    const std::filesystem::path target =
        at.dir.write("Игры #2 (100%)/ZARVEK PROJECT/ZarvekLauncher.exe", "MZ");
    const std::filesystem::path onDesktop = at.places.desktop / "ZARVEK PROJECT.lnk";
    const std::filesystem::path inMenu = at.places.programs / "ZARVEK PROJECT.lnk";
    WindowsPlatform platform = at.platform();

    // The first flag is the desktop, the second the programs folder. Asking for one must not touch
    // the other, which is why the two calls are made separately.
    ASSERT_TRUE(platform.MakeShortcuts(pathToUtf8(target), false, true));
    EXPECT_FALSE(std::filesystem::exists(onDesktop));
    ASSERT_TRUE(std::filesystem::exists(inMenu));
    ASSERT_TRUE(platform.MakeShortcuts(pathToUtf8(target), true, false));
    ASSERT_TRUE(std::filesystem::exists(onDesktop));

    // The menu link still comes from the first call, so this also shows that the desktop-only call
    // left it intact.
    for (const auto& file : {onDesktop, inMenu}) {
        auto link = testing::readShellLink(file);
        ASSERT_TRUE(link) << pathToUtf8(file);
        EXPECT_EQ(link->target, pathToUtf8(target));
        EXPECT_EQ(link->workDir, pathToUtf8(target.parent_path()));
        EXPECT_EQ(link->description, "Лаунчер ZARVEK PROJECT");
        EXPECT_EQ(link->icon, pathToUtf8(target));
        EXPECT_EQ(link->iconIndex, 0);
    }

    // An Internet shortcut left by an earlier install goes too, and what else lies there stays.
    ASSERT_TRUE(writeFileAtomic(at.places.programs / "ZARVEK PROJECT.url", "[InternetShortcut]\r\n"));
    // Same folder and extension but another name: removal goes by the shortcut's name, not by
    // "*.lnk".
    ASSERT_TRUE(writeFileAtomic(at.places.desktop / "other.lnk", "x"));
    platform.RemoveShortcuts();
    for (const auto& folder : {at.places.desktop, at.places.programs}) {
        EXPECT_FALSE(std::filesystem::exists(folder / "ZARVEK PROJECT.lnk")) << pathToUtf8(folder);
        EXPECT_FALSE(std::filesystem::exists(folder / "ZARVEK PROJECT.url")) << pathToUtf8(folder);
    }
    EXPECT_TRUE(std::filesystem::exists(at.places.desktop / "other.lnk"));
}

TEST(WindowsShortcuts, WhereNoLinkCanBeMadeTheInternetShortcutNamesTheFileByAnEscapedAddress) {
    TestPlaces at;
    // This file does not exist, so making a shortcut does not depend on its target being there.
    const std::filesystem::path target = at.places.defaultDir / "ZarvekLauncher.exe";
    // The link's name taken by a folder: the shell cannot save it, the fallback goes beside it.
    std::filesystem::create_directories(at.places.desktop / "ZARVEK PROJECT.lnk");
    WindowsPlatform platform = at.platform();
    ASSERT_TRUE(platform.MakeShortcuts(pathToUtf8(target), true, false));

    auto text = readFile(at.places.desktop / "ZARVEK PROJECT.url");
    ASSERT_TRUE(text) << text.error().text();
    // The rest of the address depends on the temporary folder, so only its start is checked here.
    // The whole text is compared below with a fixed path.
    EXPECT_TRUE(text->starts_with("[InternetShortcut]\r\nURL=file:///")) << *text;
    // Only the URL is escaped; IconFile keeps the plain Windows path.
    EXPECT_NE(text->find("\r\nIconFile=" + pathToUtf8(target) + "\r\nIconIndex=0\r\n"), std::string::npos)
        << *text;

    // Every byte but the unreserved ones and the separators escaped: Cyrillic, "#", "%" and blanks.
    WindowsPlaces odd = at.places;
    odd.desktop = at.dir / "odd";
    std::filesystem::create_directories(odd.desktop / "ZARVEK PROJECT.lnk");
    WindowsPlatformOptions o;
    o.Places = odd;
    WindowsPlatform oddPlatform(o);
    // A fixed path that need not exist, so the expected text is the same on every machine.
    ASSERT_TRUE(oddPlatform.MakeShortcuts("C:\\Игры #1\\100% ZARVEK\\ZarvekLauncher.exe", true, false));
    auto odds = readFile(odd.desktop / "ZARVEK PROJECT.url");
    ASSERT_TRUE(odds);
    // "И" is the bytes D0 98 in UTF-8 and becomes %D0%98. In "%20%231" the blank is %20, "#" is
    // %23 and the last 1 is the folder's own digit. Backslashes turn into slashes, and the drive's
    // colon stays.
    EXPECT_EQ(*odds,
              "[InternetShortcut]\r\n"
              "URL=file:///C:/%D0%98%D0%B3%D1%80%D1%8B%20%231/100%25%20ZARVEK/ZarvekLauncher.exe\r\n"
              "IconFile=C:\\Игры #1\\100% ZARVEK\\ZarvekLauncher.exe\r\n"
              "IconIndex=0\r\n");

    oddPlatform.RemoveShortcuts();
    EXPECT_FALSE(std::filesystem::exists(odd.desktop / "ZARVEK PROJECT.url"));

    // With neither possible, the link's error is the answer.
    std::filesystem::create_directories(at.places.programs / "ZARVEK PROJECT.lnk");
    std::filesystem::create_directories(at.places.programs / "ZARVEK PROJECT.url");
    // Folders now hold both names, so the link and its fallback fail alike. The prefix checked
    // below is that of the link's error.
    auto neither = platform.MakeShortcuts(pathToUtf8(target), false, true);
    ASSERT_FALSE(neither);
    EXPECT_TRUE(neither.error().text().starts_with("ярлык не создан")) << neither.error().text();
}

TEST(WindowsLauncherCheck, TheLauncherRunsWhileItsMutexIsHeld) {
    // Mutex names are shared between processes, so the process id keeps a second test run from
    // looking like a running launcher.
    const std::string name = fmt::format("zarvek-setup-test-{}", ::GetCurrentProcessId());
    TestPlaces at;
    WindowsPlatform platform = at.platform(name);
    EXPECT_FALSE(platform.LauncherRunning());
    {
        auto held = NamedLock::tryAcquire({}, name);
        // Two separate answers: whether the attempt itself succeeded, and whether it obtained the
        // lock.
        ASSERT_TRUE(held && *held);
        EXPECT_TRUE(platform.LauncherRunning());
        EXPECT_FALSE(at.platform(name + "-other").LauncherRunning());
    }
    EXPECT_FALSE(platform.LauncherRunning()) << "the mutex goes with its last handle";
    EXPECT_FALSE(at.platform("").LauncherRunning()) << "no name, no launcher";
}

TEST(WindowsRemoval, TheCommandProcessorDeletesTheLauncherAndItsFolderButNothingRefused) {
    TestPlaces at;
    const std::filesystem::path install = at.dir / "Игры #1 100%/ZARVEK PROJECT";
    const std::filesystem::path exe = at.dir.write("Игры #1 100%/ZARVEK PROJECT/ZarvekLauncher.exe", "MZ");
    at.dir.write("Игры #1 100%/ZARVEK PROJECT/ZarvekLauncher.exe.old", "MZ");
    // The digit matters: "ZarvekSetup-7" is accepted as a setup folder, while the bare
    // "ZarvekSetup-" below is refused and keeps its file.
    const std::filesystem::path setupTemp = at.dir / "ZarvekSetup-7";
    at.dir.write("ZarvekSetup-7/inner/page.html", "x");
    const std::filesystem::path notATemp = at.dir / "ZarvekSetup-";
    at.dir.write("ZarvekSetup-/kept.txt", "x");
    const std::filesystem::path other = at.dir.write("Игры #1 100%/other.txt", "keep");

    // The lists are files, folders and temporary trees. Refused entries are mixed with good ones,
    // so one bad path must not stop the rest. A quote inside a path would end the quoted argument
    // on a command line.
    ASSERT_TRUE(at.platform().RemoveLater({pathToUtf8(exe), pathToUtf8(install / "ZarvekLauncher.exe.old"),
                                           pathToUtf8(other), "C:\\a\"b\\ZarvekLauncher.exe"},
                                          {pathToUtf8(install)},
                                          {pathToUtf8(setupTemp), pathToUtf8(notATemp)}));
    // The installation folder is the last command of a pass: once it is gone, the pass has run.
    EXPECT_TRUE(testing::eventually([&] { return !std::filesystem::exists(install); }))
        << "the installation folder stayed";
    // Checked without waiting, because the temporary tree is deleted before the installation
    // folder in the same pass.
    EXPECT_FALSE(std::filesystem::exists(setupTemp));
    EXPECT_TRUE(std::filesystem::exists(notATemp / "kept.txt"));
    EXPECT_TRUE(std::filesystem::exists(other));

    // An unrelated file, a drive root, a relative folder and a folder not named like a setup's
    // own: nothing is left to delete.
    EXPECT_TRUE(at.platform().RemoveLater({pathToUtf8(other), "C:\\"}, {"relative"}, {"C:\\Windows"}))
        << "every path refused: nothing starts, and that is no failure";
    EXPECT_TRUE(std::filesystem::exists(other));
}

TEST(WindowsSystem, FreeSpaceIsThatOfTheNearestExistingFolder) {
    TestPlaces at;
    // Two levels of this path are missing, so the answer has to come from further up, at the
    // temporary folder.
    auto free = at.platform().DiskFree(pathToUtf8(at.dir / "нет такой/и этой"));
    ASSERT_TRUE(free) << free.error().text();
    EXPECT_GT(*free, 0);
    EXPECT_FALSE(at.platform().GameRunning(pathToUtf8(at.dir.path()))) << "no game runs from a fresh folder";
}

}  // namespace
}  // namespace zarvek::setup

#else

// Elsewhere everything above is compiled out, and this single test reports itself as skipped
// instead of the suite silently vanishing.
TEST(WindowsPlatform, RunsOnlyOnWindows) {
    GTEST_SKIP() << "the registry, shell links, named mutexes and cmd.exe of the Windows platform exist only "
                    "in the Windows build; the Linux stand-in has tests of its own";
}

#endif
