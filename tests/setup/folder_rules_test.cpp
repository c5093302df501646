// The folder the user types or picks: what the wizard makes of it, what it says about it, and what a real
// install into it ends with.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <functional>

#include <fmt/format.h>

#include "base/file.h"
#include "base/json.h"
#include "platform/system_words.h"

#include "setup_fixture.h"

namespace zarvek::setup::testing {
namespace {

// Plays a table of typed folders through the real wizard and compares what it keeps, what it
// complains about and how an install ends. Each case builds its situation in a fresh temporary
// home; wizardAsUser then forks a child with ordinary rights, which records the state before and
// after the run and hands both back as JSON in a file, because its memory is lost to the parent.
// The test body judges that report and the installed file. The remaining tests take the shortcut
// of calling checkDir or Start directly in the test process.
struct FolderCase {
    const char* name;
    // Builds the situation below the temporary home and returns what the user typed.
    std::function<std::string(const Home&)> typed;
    // The folder the wizard keeps, relative to the home ("" for the typed text itself).
    std::function<std::string(const Home&)> kept;
    // Compared whole with dir_error, so "" demands that there is no complaint.
    std::string problem;        // what the wizard says about it
    // Both this and the problem may be empty: the case typing "/" is only judged, so that no
    // install into the real root is tried.
    std::string outcome;        // "done", or the error a real install ends with; "" when no install is tried
    // Taken away after typed has built its files, which could not be created in a locked folder.
    std::string readOnly = {};  // a folder below the home that loses its write permission
};

// What the child sends back; after keeps its default values when no install was started.
struct Report {
    State before;
    State after;
};
// Names the keys for both directions: the child encodes a Report and the parent decodes it.
template <class V>
void jsonFields(V& v, Report& r) {
    v("before", r.before);
    v("after", r.after);
}

// Runs the wizard in a child process of an ordinary user, so that permission bits bind even when the
// tests run as the root user: the home is handed to that user first.
Report wizardAsUser(const Home& home, const FolderCase& c, const std::string& typed) {
    // Read before the fork, as parent and child both act on it. Only the root user can give files
    // away and change to another user; anyone else runs the case under their own id.
    const bool root = ::geteuid() == 0;
    if (root) {
        // The iterator does not yield its starting folder, so that one is handed over separately
        // below. lchown changes a link itself and not what it leads to.
        for (const auto& e : std::filesystem::recursive_directory_iterator(home.root.path())) {
            (void)::lchown(e.path().c_str(), 65534, 65534);
        }
        (void)::chown(home.root.path().c_str(), 65534, 65534);
    }
    // Mode 0555 still lets the folder be listed and entered, so just creating files in it fails.
    if (!c.readOnly.empty()) {
        std::filesystem::permissions(home.home / c.readOnly, std::filesystem::perms(0555));
    }
    // Lies beside the home and not in it, so a locked folder of the case cannot stop the report
    // from being written.
    const std::filesystem::path reportFile = home.root / "report.json";
    pid_t pid = ::fork();
    if (pid == 0) {
        // The group goes first: once the user id is given up, the process may no longer change its
        // group.
        if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(3);
        }
        Report r;
        {
            // The inner block ends the wizard and its platform before the report is written, since
            // _exit runs no destructors.
            LinuxPlatform platform = home.platform();
            Wizard w(home, platform, "install", "launcher bytes");
            // A folder with a problem is still accepted here and shows up in dir_error; exit code
            // 4 therefore means that SetDir itself refused.
            if (!w.in->SetDir(typed)) {
                ::_exit(4);
            }
            r.before = w.in->state();
            // If Start is refused, after stays empty and the comparison with the expected step
            // fails in the parent.
            if (!c.outcome.empty() && r.before.dir_error.empty() && w.in->Start()) {
                r.after = w.settle();
            }
        }
        ::_exit(writeFileAtomic(reportFile, json::encode(r)) ? 0 : 5);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal and the exit codes 3, 4 and 5 all become an exception, which fails
    // the test instead of comparing an empty report.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("the wizard's process failed");
    }
    Report r;
    if (!json::decode(readAll(reportFile), r)) {
        throw std::runtime_error("no report");
    }
    return r;
}

// Joins without tidying, so a "./" or a trailing slash in rel reaches the wizard as typed.
std::string in(const Home& h, std::string_view rel) {
    return (h.home / rel).string();
}

// The cases hold functions and not paths, because the home they speak of is created only when the
// case runs.
const std::vector<FolderCase>& folderCases() {
    static const std::vector<FolderCase> cases = {
        {"a folder that does not exist yet is kept", [](const Home& h) { return in(h, "Games/New"); },
         [](const Home& h) { return in(h, "Games/New"); }, "", "done"},
        {"an empty folder is kept",
         [](const Home& h) {
             std::filesystem::create_directories(h.home / "Empty");
             return in(h, "Empty");
         },
         [](const Home& h) { return in(h, "Empty"); }, "", "done"},
        {"a non-empty folder gets a folder of ours",
         [](const Home& h) {
             // write counts from the temporary root and in from the home below it, so "home/Stuff"
             // and "Stuff" are the same folder.
             h.root.write("home/Stuff/photo.jpg", "x");
             return in(h, "Stuff");
         },
         [](const Home& h) { return in(h, "Stuff/ZARVEK PROJECT"); }, "", "done"},
        {"a folder already holding the launcher is kept",
         [](const Home& h) {
             // The launcher file makes the difference from the case above: this folder is not
             // empty either, yet nothing is appended.
             h.root.write("home/Old/ZarvekLauncher", "old");
             h.root.write("home/Old/readme.txt", "x");
             return in(h, "Old");
         },
         [](const Home& h) { return in(h, "Old"); }, "", "done"},
        {"our folder name in any letter case is kept with its blanks trimmed and its path cleaned",
         [](const Home& h) {
             // The blanks, the "./" and the last slash must go, while the lower case stays. The
             // extra file makes the folder non-empty, so its name alone keeps a second project
             // folder from being added.
             h.root.write("home/Apps/zarvek project/other.txt", "x");
             return "  " + in(h, "Apps/./zarvek project/") + " ";
         },
         [](const Home& h) { return in(h, "Apps/zarvek project"); }, "", "done"},
        {"a non-ASCII path is fine", [](const Home& h) { return in(h, "Игры/Сервер"); },
         [](const Home& h) { return in(h, "Игры/Сервер"); }, "", "done"},
        {"the home folder itself gets a folder of ours", [](const Home& h) { return h.home.string(); },
         [](const Home& h) { return in(h, "ZARVEK PROJECT"); }, "", "done"},
        {"a file in place of the folder is refused",
         [](const Home& h) {
             h.root.write("home/Stuff/ZARVEK PROJECT", "a file");
             return in(h, "Stuff/ZARVEK PROJECT");
         },
         [](const Home& h) { return in(h, "Stuff/ZARVEK PROJECT"); }, "По этому пути лежит файл, а не папка",
         ""},
        {"the root gets a folder of ours, never the root itself",
         [](const Home&) { return std::string("/"); },
         [](const Home&) { return std::string("/ZARVEK PROJECT"); }, "", ""},
        {"a relative path is kept as typed and refused",
         [](const Home&) { return std::string("Games/Zarvek"); },
         [](const Home&) { return std::string("Games/Zarvek"); },
         fmt::format("Укажите полный путь, например {}", kSystemWords.exampleLauncherDir), ""},
        {"an empty answer asks for a folder", [](const Home&) { return std::string("   "); },
         [](const Home&) { return std::string(""); }, "Выберите папку для лаунчера", ""},
        {"a 201-byte path is too long", [](const Home&) { return "/" + std::string(200, 'a'); },
         [](const Home&) { return "/" + std::string(200, 'a'); },
         "Слишком длинный путь — выберите папку поближе к корню диска", ""},
        {"a folder without write permission fails at the copy, not before",
         [](const Home& h) {
             // The folder is empty and therefore kept, and nothing has to be created until the
             // launcher is copied.
             std::filesystem::create_directories(h.home / "Locked");
             return in(h, "Locked");
         },
         [](const Home& h) { return in(h, "Locked"); }, "",
         "В эту папку нельзя записать файлы. Выберите другую папку.", "Locked"},
        {"a non-empty folder without write permission fails when our folder is made",
         [](const Home& h) {
             // The file inside makes the wizard append its own folder, so the run already fails at
             // creating that one and ends with another sentence than the case above.
             h.root.write("home/Shared/notes.txt", "x");
             return in(h, "Shared");
         },
         [](const Home& h) { return in(h, "Shared/ZARVEK PROJECT"); }, "",
         "Не удалось создать папку. Выберите другую — например, в «Документах» или на другом диске.",
         "Shared"},
    };
    return cases;
}

TEST(FolderRules, EachTypedFolderIsTidiedJudgedAndInstalledInto) {
    for (const FolderCase& c : folderCases()) {
        SCOPED_TRACE(c.name);
        Home home;
        Report r = wizardAsUser(home, c, c.typed(home));
        EXPECT_EQ(r.before.dir, c.kept(home));
        EXPECT_EQ(r.before.dir_error, c.problem);
        // With no install tried, after holds just default values and says nothing.
        if (c.outcome.empty()) {
            continue;
        }
        const State& end = r.after;
        if (c.outcome == "done") {
            EXPECT_EQ(end.step, "done");
            EXPECT_EQ(readAll(std::filesystem::path(c.kept(home)) / "ZarvekLauncher"), "launcher bytes");
        } else {
            EXPECT_EQ(end.step, "error");
            EXPECT_EQ(end.error, c.outcome);
        }
    }
}

// A typed "/" gets a folder appended before it is judged, as the table shows, so the refusal of
// the bare root is reached by calling checkDir directly.
TEST(FolderRules, TheRootItselfIsRefused) {
    EXPECT_EQ(checkDir("/"), "Нельзя ставить прямо в корень диска — выберите папку");
    EXPECT_EQ(checkDir("//"), "Нельзя ставить прямо в корень диска — выберите папку");
    // One slash and 199 letters make 200 bytes, which still pass; the table's path of 201 bytes is
    // refused.
    EXPECT_EQ(checkDir("/" + std::string(199, 'a')), "");
}

TEST(FolderRules, StartRefusesAFolderProblemAndStaysAtWelcome) {
    Home home;
    home.root.write("home/file", "x");
    LinuxPlatform platform = home.platform();
    Wizard w(home, platform, "install", "launcher bytes");
    // The path of a file is stored without an error; the refusal comes from Start, which must
    // leave the step and the empty list as they were.
    ASSERT_TRUE(w.in->SetDir((home.home / "file").string()));
    auto started = w.in->Start();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().text(), "По этому пути лежит файл, а не папка");
    EXPECT_EQ(w.in->state().step, "welcome");
    EXPECT_TRUE(w.in->state().items.empty());
}

}  // namespace
}  // namespace zarvek::setup::testing
