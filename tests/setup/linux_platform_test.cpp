// The registration in the registry stand-in and the desktop entries, read back as the next start and the
// desktop read them.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "setup_fixture.h"
#include "support/environment.h"
#include "support/eventually.h"
#include "support/run_program.h"

namespace zarvek::setup::testing {
namespace {

using zarvek::testing::runProgram;

// Registers 5000000 bytes and reads the number back twice, raw from the key and through
// Installed(). 5000000 / 1024 is 4882.8, stored as 4882, and 4882 * 1024 gives 4999168, so up to
// 1023 bytes are lost in the round trip.
TEST(Registration, SizeIsKeptInKibibytesRoundedDown) {
    Home home;
    LinuxPlatform platform = home.platform();
    ASSERT_TRUE(platform.Register({"/opt/zarvek", "/opt/zarvek/ZarvekLauncher", "1.1", 5000000, ""}));
    auto key = Registry(home.places().registry).open(LinuxPlatform::kUninstallKey);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->number("EstimatedSize"), 4882u);
    EXPECT_FALSE(key->text("URLInfoAbout")) << "written only when known";
    EXPECT_EQ(platform.Installed()->Size, 4999168);

    // 2048 is exactly 2 KiB, so unlike the size above it comes back unchanged.
    platform.SetVersion("1.3", 2048);
    auto reg = platform.Installed();
    EXPECT_EQ(reg->Version, "1.3");
    EXPECT_EQ(reg->Size, 2048);
    platform.SetVersion("1.4", 0);
    EXPECT_EQ(platform.Installed()->Size, 2048) << "an unknown size leaves the old one";
}

TEST(Registration, OnlyAnAbsoluteFolderCountsAndAMissingExecutableIsFoundInIt) {
    struct Case {
        // nullopt leaves the value out of the key altogether, which is a different case from a
        // value that is present but empty.
        std::optional<std::string> location, icon;
        bool found;
        std::string exe;
    };
    // The first three rows share a good folder and differ only in the icon, where the program
    // falls back to ZarvekLauncher inside the folder. The last three have a usable icon but no
    // absolute folder, which shows that the icon alone never makes an installation.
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
        // The key is written straight through Registry, not through Register(), so that
        // combinations Register() might not produce can be tried. Each row gets its own Home, so
        // no value is left over from the row before.
        Registry registry(home.places().registry);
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
    ASSERT_TRUE(platform.Installed());
    // write() is given a path relative to the test's root, so the root's length plus one for the
    // slash is cut off the front. The stored values are replaced by text that is not valid JSON.
    home.root.write((home.places().registry /
                     "Software/Microsoft/Windows/CurrentVersion/Uninstall/ZarvekProjectLauncher/values.json")
                        .string()
                        .substr(home.root.path().string().size() + 1),
                    "{broken");
    EXPECT_FALSE(platform.Installed());
    // Unregister() has to work on the damaged key too, or a broken registration could never be
    // cleared. The folder check at the end of the test relies on it having gone here.
    EXPECT_TRUE(platform.Unregister());
    EXPECT_FALSE(platform.Installed());
    platform.SetVersion("9", 9);  // no key: nothing happens, nothing is created
    EXPECT_FALSE(
        std::filesystem::exists(home.places().registry /
                                "Software/Microsoft/Windows/CurrentVersion/Uninstall/ZarvekProjectLauncher"));
}

TEST(Registration, KeyNamesCannotClimbOutOfTheStore) {
    Home home;
    Registry registry(home.places().registry);
    // The names cover each way a backslash-separated name can go wrong: a ".." or "." part, an
    // empty part at the start or the end, and a forward slash, which would be a folder separator
    // on disk. create() and remove() must both refuse them.
    for (const char* key :
         {"Software\\..\\..\\x", "..", "Software\\", "\\Software", "Soft/ware", "a\\.\\b"}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(registry.create(key));
        EXPECT_FALSE(registry.remove(key));
    }
    // Not even the store's own folder may appear, so a name has to be checked before any folder is
    // made.
    EXPECT_FALSE(std::filesystem::exists(home.places().registry));
}

// A desktop entry read back by the Desktop Entry rules: the string escapes of a value undone, then the
// quoting of the Exec key, then its field codes. Anything that breaks a rule fails the reading.
struct ReadEntry {
    std::vector<std::string> quoted;  // the Exec arguments with the quoting undone, field codes not yet
    std::vector<std::string> argv;    // the program and its arguments as they are started
    std::string path;                 // the working folder
};

// Undoes the first of the three layers. A single backslash in a folder name is doubled by the Exec
// quoting and doubled again as a string value, so four stand in the file; this step turns them
// into two and splitExec turns those into one.
std::optional<std::string> unescapeString(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            out += value[i];
            continue;
        }
        // Steps onto the character after the backslash; a value that ends in a lone backslash has
        // none and is refused.
        if (++i == value.size()) {
            return std::nullopt;
        }
        switch (value[i]) {
            case 's':
                out += ' ';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case '\\':
                out += '\\';
                break;
            // An unknown escape fails the reading instead of being passed through, so a writer
            // that forgets to double a backslash is caught.
            default:
                return std::nullopt;
        }
    }
    return out;
}

// Splits on spaces and undoes the quotes. nullopt means a broken rule, while an empty value gives
// an empty list, which readEntry has to refuse itself. Runs of spaces between arguments count as
// one, but inside quotes they are kept, as the folder "a  b" needs.
std::optional<std::vector<std::string>> splitExec(std::string_view exec) {
    constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
    std::vector<std::string> args;
    std::size_t i = 0;
    while (i < exec.size()) {
        if (exec[i] == ' ') {
            ++i;
            continue;
        }
        std::string arg;
        if (exec[i] != '"') {
            for (; i < exec.size() && exec[i] != ' '; ++i) {
                if (kReserved.find(exec[i]) != std::string_view::npos) {
                    return std::nullopt;  // a reserved character outside quotes
                }
                arg += exec[i];
            }
        } else {
            // Starts past the opening quote and has no end condition of its own, so the end of the
            // text is tested first on every round, before exec[i] is read.
            for (++i;; ++i) {
                if (i == exec.size()) {
                    return std::nullopt;  // the quotes never close
                }
                char c = exec[i];
                if (c == '"') {
                    // The break skips the loop's own increment, so the closing quote is stepped
                    // over here.
                    ++i;
                    break;
                }
                if (c == '`' || c == '$') {
                    return std::nullopt;  // must be escaped inside quotes
                }
                if (c == '\\') {
                    // The length is tested first so that exec[i + 1] is never read past the end.
                    // Only the quote, backtick, dollar and backslash may follow a backslash inside
                    // quotes.
                    if (i + 1 == exec.size() ||
                        std::string_view("\"`$\\").find(exec[i + 1]) == std::string_view::npos) {
                        return std::nullopt;
                    }
                    c = exec[++i];
                }
                arg += c;
            }
            // A closing quote must end the argument: "a"b is refused, not joined into ab.
            if (i < exec.size() && exec[i] != ' ') {
                return std::nullopt;
            }
        }
        args.push_back(std::move(arg));
    }
    return args;
}

// Only "%%" may stand in our entries: no field code is ever meant.
std::optional<std::string> expandFieldCodes(std::string_view arg) {
    std::string out;
    for (std::size_t i = 0; i < arg.size(); ++i) {
        if (arg[i] == '%') {
            // A folder named 100% has to be written as 100%%, and the pair becomes one sign again
            // here. A lone % at the end or a code such as %u fails the reading.
            if (i + 1 == arg.size() || arg[i + 1] != '%') {
                return std::nullopt;
            }
            ++i;
        }
        out += arg[i];
    }
    return out;
}

// Takes the text line by line and undoes the layers in the order string escapes, quoting, field
// codes. A raw newline in a folder name would cut the value short here, so the writer must escape
// it. Without an Exec line the reading fails; without a Path line the path just stays empty.
std::optional<ReadEntry> readEntry(const std::string& text) {
    ReadEntry entry;
    std::optional<std::string> exec;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        std::string_view line(text.data() + at, (end == std::string::npos ? text.size() : end) - at);
        // A last line without a newline moves the position to the end of the text, which ends the
        // loop.
        at = end == std::string::npos ? text.size() : end + 1;
        if (line.starts_with("Exec=")) {
            exec = unescapeString(line.substr(5));
            if (!exec) {
                return std::nullopt;
            }
        } else if (line.starts_with("Path=")) {
            auto path = unescapeString(line.substr(5));
            if (!path) {
                return std::nullopt;
            }
            entry.path = *path;
        }
    }
    auto quoted = exec ? splitExec(*exec) : std::nullopt;
    if (!quoted || quoted->empty()) {
        return std::nullopt;
    }
    entry.quoted = *quoted;
    for (const auto& arg : *quoted) {
        auto expanded = expandFieldCodes(arg);
        if (!expanded) {
            return std::nullopt;
        }
        entry.argv.push_back(*expanded);
    }
    return entry;
}

// GLib, under most desktops, takes an entry as broken unless the program named first, as it stands
// before the field codes are expanded, is a program it finds.
bool glibFindsTheProgram(const std::string& program) {
    // A name with a slash is tried as it stands; PATH is searched only for a bare name.
    if (program.find('/') != std::string::npos) {
        return ::access(program.c_str(), X_OK) == 0;
    }
    const char* path = std::getenv("PATH");
    std::string_view folders = path != nullptr ? path : "/usr/bin:/bin";
    for (std::size_t at = 0; at <= folders.size();) {
        // The last folder has no colon after it, so find gives npos and min cuts that to the
        // length. For "/usr/bin:/bin" the ends are 8 and 13, and the next start, 14, stops the
        // loop.
        std::size_t end = std::min(folders.find(':', at), folders.size());
        std::string candidate = std::string(folders.substr(at, end - at)) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return true;
        }
        at = end + 1;
    }
    return false;
}

// Install folders whose names hold what the Exec key must quote, escape or double.
const char* const kShortcutFolders[] = {
    "Игры/ZARVEK PROJECT",
    "100%",
    "50%% off %u %f",
    "a\"b",
    "back\\slash",
    "$HOME",
    "`id`",
    "a  b",
    "new\nline",
    "all of \"$`\\% them",
};

// A shortcut's program that leaves its own path in the mark file, which appears whole or not at all.
std::filesystem::path markingLauncher(const Home& home, const std::string& folder) {
    // The script writes $0, the path it was started by, so the mark tells which program really
    // ran. The mark's place comes from ZARVEK_SHORTCUT_MARK, which callers must put in the
    // program's environment.
    const auto target = home.home / folder / "ZarvekLauncher";
    std::filesystem::create_directories(target.parent_path());
    home.root.write((target.lexically_relative(home.root.path())).string(),
                    "#!/bin/sh\nprintf '%s' \"$0\" > \"$ZARVEK_SHORTCUT_MARK.new\" &&\n"
                    "  mv \"$ZARVEK_SHORTCUT_MARK.new\" \"$ZARVEK_SHORTCUT_MARK\"\n");
    // Without the execute bit neither the access check nor execv would accept the script.
    std::filesystem::permissions(target, std::filesystem::perms(0755));
    return target;
}

// Starts argv in `folder` and waits for it to end.
int runIn(const std::vector<std::string>& argv, const std::string& folder) {
    pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> args;
        for (const auto& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        // execv finds the end of the arguments by this null pointer.
        args.push_back(nullptr);
        if (::chdir(folder.c_str()) != 0) {
            ::_exit(126);
        }
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Shortcuts, AnyTargetPathReadsBackByTheDesktopEntryRulesAndStartsExactlyThatProgram) {
    for (const char* folder : kShortcutFolders) {
        SCOPED_TRACE(folder);
        Home home;
        const auto target = markingLauncher(home, folder);
        const auto mark = home.root / "mark";
        // The script started by runIn inherits this variable through fork and execv.
        zarvek::testing::ScopedEnv marked("ZARVEK_SHORTCUT_MARK", mark.string());
        LinuxPlatform platform = home.platform();
        ASSERT_TRUE(platform.MakeShortcuts(target.string(), true, true));
        for (const auto& file : {home.home / ".local/share/applications/ZARVEK PROJECT.desktop",
                                 home.home / "Desktop/ZARVEK PROJECT.desktop"}) {
            SCOPED_TRACE(file.string());
            const std::string text = readAll(file);
            auto entry = readEntry(text);
            ASSERT_TRUE(entry) << text;
            EXPECT_EQ(entry->path, target.parent_path().string());
            // Checked before the field codes are expanded. For the folder 100% the launcher's own
            // path would read 100%%/ZarvekLauncher at this point, which does not exist, so such an
            // entry passes only if it names another program first.
            EXPECT_TRUE(glibFindsTheProgram(entry->quoted.front())) << text;
            // Both entries use the same mark, so the one left by the first must go or it would
            // vouch for the second.
            std::filesystem::remove(mark);
            ASSERT_TRUE(glibFindsTheProgram(entry->argv.front())) << text;
            EXPECT_EQ(runIn(entry->argv, entry->path), 0);
            EXPECT_EQ(readAll(mark), target.string()) << text;
        }
        platform.RemoveShortcuts();
        EXPECT_FALSE(std::filesystem::exists(home.home / ".local/share/applications/ZARVEK PROJECT.desktop"));
        EXPECT_FALSE(std::filesystem::exists(home.home / "Desktop/ZARVEK PROJECT.desktop"));
    }
}

// The desktop's own checker, and GLib's own launcher as a desktop starts an entry.
TEST(Shortcuts, AnyTargetPathPassesTheDesktopsCheckerAndGLibStartsExactlyThatProgram) {
    // Each tool is looked for separately, so one of them is enough to run its half of the test.
    const bool validator = ::access("/usr/bin/desktop-file-validate", X_OK) == 0;
    const bool gio = ::access("/usr/bin/gio", X_OK) == 0;
    if (!validator && !gio) {
        GTEST_SKIP() << "neither desktop-file-validate nor gio is installed (Debian: desktop-file-utils, "
                        "libglib2.0-bin)";
    }
    for (const char* folder : kShortcutFolders) {
        SCOPED_TRACE(folder);
        Home home;
        const auto target = markingLauncher(home, folder);
        const auto mark = home.root / "mark";
        LinuxPlatform platform = home.platform();
        // Only the menu entry is read in this test, so the other shortcut is not asked for.
        ASSERT_TRUE(platform.MakeShortcuts(target.string(), false, true));
        const auto file = home.home / ".local/share/applications/ZARVEK PROJECT.desktop";
        if (validator) {
            auto checked = runProgram("/usr/bin/desktop-file-validate", {file.string()});
            EXPECT_EQ(checked.exitCode, 0) << checked.out << checked.err;
            // The checker must also stay silent, so a mere warning printed on its output fails the
            // test as well.
            EXPECT_EQ(checked.out, "");
        }
        if (gio) {
            auto launched = runProgram("/usr/bin/gio", {"launch", file.string()},
                                       {"ZARVEK_SHORTCUT_MARK=" + mark.string()});
            EXPECT_EQ(launched.exitCode, 0) << launched.err << readAll(file);
            // gio starts the program and ends; the program writes its mark a moment later.
            EXPECT_TRUE(zarvek::testing::eventually([&] { return std::filesystem::exists(mark); },
                                                    std::chrono::seconds(20)));
            // If the wait ran out there is no mark to read, and the comparison then reports the
            // failure.
            EXPECT_EQ(std::filesystem::exists(mark) ? readAll(mark) : "", target.string());
        }
    }
    // The skip comes after the loop so that the tool that is present has done its checks.
    // GoogleTest still reports a failure recorded earlier as a failure, not as a skip.
    if (!validator || !gio) {
        GTEST_SKIP() << (validator ? "gio" : "desktop-file-validate")
                     << " is not installed: that half was left out";
    }
}

TEST(Shortcuts, RemovingThemWhenThereAreNoneIsQuiet) {
    Home home;
    home.platform().RemoveShortcuts();
    EXPECT_TRUE(std::filesystem::is_empty(home.home / "Desktop"));
}

TEST(Platform, TheDefaultFolderFollowsTheDataHome) {
    Home home;
    ::setenv("HOME", home.home.c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    // With XDG_DATA_HOME unset the data home falls back to .local/share under HOME. Places::user()
    // is called afresh for each check because the environment changes between them.
    EXPECT_EQ(Places::user().defaultDir, home.home / ".local/share/Programs/ZARVEK PROJECT");
    EXPECT_EQ(Places::user().menu, home.home / ".local/share/applications");
    ::setenv("XDG_DATA_HOME", (home.root / "data").c_str(), 1);
    EXPECT_EQ(Places::user().defaultDir, home.root / "data/Programs/ZARVEK PROJECT");
    EXPECT_EQ(Places::user().registry.string().find(home.home.string() + "/.config"), std::string::npos)
        << "the registration is kept away from the data folder";
}

TEST(Platform, TheLauncherCountsAsRunningWhileItsLockIsHeld) {
    Home home;
    LinuxPlatform platform = home.platform();
    EXPECT_FALSE(platform.LauncherRunning());
    {
        // The inner block sets how long the lock is held: it is released at the closing brace,
        // before the last check.
        LauncherLockHolder lock;
        EXPECT_TRUE(platform.LauncherRunning());
    }
    EXPECT_FALSE(platform.LauncherRunning()) << "the lock file stays, its lock does not";
}

}  // namespace
}  // namespace zarvek::setup::testing
