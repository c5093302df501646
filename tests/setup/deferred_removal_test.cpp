// What the deferred removal may delete: the filters, and hostile paths that must never reach the helper's
// script nor delete anything outside what was meant.

#include <gtest/gtest.h>

#include "platform/deferred_removal.h"
#include "setup/later_filters.h"
#include "setup_fixture.h"

namespace zarvek::setup::testing {
namespace {

// Here the executable and the data folder share the name "ZarvekLauncher", so such a path passes both
// filters; a file command on a folder and a tree command never come from the same list.
TEST(LaterFilters, AcceptOnlyOurNames) {
    struct Case {
        const char* path;
        bool file, tree, safe;
    };
    const Case cases[] = {
        {"/opt/z/ZarvekLauncher", true, true, true},
        {"/opt/z/ZARVEKLAUNCHER", true, false, true},
        {"/opt/z/ZarvekLauncher.old", true, false, true},
        {"/opt/z/zarveklauncher.NEW", true, false, true},
        {"/opt/z/ZarvekLauncher.bak", false, false, true},
        {"/opt/z/notes.txt", false, false, true},
        {"/tmp/ZarvekSetup-", false, false, true},
        {"/tmp/ZarvekSetup-0", false, true, true},
        {"/tmp/ZarvekSetup-0/", false, true, true},
        {"/tmp/zarveksetup-0", false, false, true},
        {"/home/u/.config/ZarvekLauncher", true, true, true},
        {"/home/u/.config/zarveklauncher", true, false, true},
        {"/home/u/.config/ZarvekLauncher/webview", false, true, true},
        {"/home/u/.config/ZarvekLauncher/thumbs", false, true, true},
        {"/home/u/.config/Other/webview", false, false, true},
        {"/home/u/.config/ZarvekLauncher/settings", false, false, true},
        {"/home/u/x/../ZarvekLauncher", true, true, true},
        {"relative/ZarvekLauncher", true, true, false},
        {"/", false, false, false},
        {"/..", false, false, false},
        // The shell's helper reads every path from its environment, never as script: any text is safe.
        {"/opt/a\"b/ZarvekLauncher", true, true, true},
        {"/opt/a\nb/ZarvekLauncher", true, true, true},
        {"/opt/a\rb/ZarvekLauncher", true, true, true},
        {"/opt/$(rm -rf ~)/ZarvekLauncher", true, true, true},
        {"/opt/`rm -rf ~`/Игры/ZarvekLauncher", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(laterFile(c.path), c.file);
        EXPECT_EQ(SafeTree(c.path), c.tree);
        EXPECT_EQ(cmdSafe(c.path), c.safe);
    }
    EXPECT_FALSE(cmdSafe(std::string_view("/opt/a\0b", 8)));
}

TEST(DeferredRemoval, TheScriptNamesPathsOnlyThroughItsVariablesAndRunsEveryCommandTwice) {
    // Only the kinds go in, so the text cannot depend on a path. A kind's position gives its
    // variable number: the file is ZARVEK_RM0, the tree ZARVEK_RM1 and the empty folder
    // ZARVEK_RM2. The delays become seconds with three decimals, 2000 ms giving "sleep 2.000".
    std::string script =
        deferredRemovalScript({RemovalKind::File, RemovalKind::Tree, RemovalKind::EmptyFolder},
                              {std::chrono::milliseconds(2000), std::chrono::milliseconds(4500)});
    EXPECT_TRUE(script.starts_with("sleep 2.000\nif [ -e \"$ZARVEK_RM0\" ]")) << script;
    EXPECT_NE(script.find("\nsleep 4.500\n"), std::string::npos) << script;
    for (const char* command :
         {"rm -f -- \"$ZARVEK_RM0\"", "rm -rf -- \"$ZARVEK_RM1\"", "rmdir -- \"$ZARVEK_RM2\""}) {
        // The second search starts one character past the first match, so the same occurrence
        // cannot count as both passes.
        std::size_t first = script.find(command);
        ASSERT_NE(first, std::string::npos) << command;
        EXPECT_NE(script.find(command, first + 1), std::string::npos) << command;
    }
    // An absolute path must contain a slash, so a text without one cannot name any.
    EXPECT_EQ(script.find('/'), std::string::npos) << "no path in the text";
}

// The helper runs for real over a folder of hostile names; a last empty folder tells when its first pass
// has run through the list. Names that would be script are deleted as the names they are.
TEST(DeferredRemoval, HostilePathsAreDeletedAsTheyAreAndNothingOutsideWhatWasMeant) {
    Home home;
    const auto& root = home.root;
    auto mark = root / "marks";
    std::filesystem::create_directories(mark);
    ::setenv("ZARVEK_MARK", (mark / "pwned").c_str(), 1);

    auto outside = root.write("outside/precious.txt", "keep me");
    auto quoted = root.write("a\"b/ZarvekLauncher", "q");
    auto newline = root.write("a\nb/ZarvekLauncher", "n");
    auto carriage = root.write("a\rb; touch $ZARVEK_MARK/ZarvekLauncher.new", "r");
    auto quotedTree = root.write("x\" ; touch $ZARVEK_MARK ; \"/ZarvekSetup-1/inner", "t");
    auto substitution = root.write("$(touch $ZARVEK_MARK)/ZarvekLauncher", "s");
    auto backticks = root.write("`touch $ZARVEK_MARK`/ZarvekLauncher.old", "b");
    auto foreignFile = root.write("app/notes.txt", "not ours");
    auto foreignTree = root.write("Important/data.txt", "not ours");
    auto nonEmptyDir = root.write("app/ZarvekLauncher.new", "ours");
    std::filesystem::create_symlink(root / "outside", root / "ZarvekSetup-link");
    std::filesystem::create_directories(root / "ZarvekSetup-real");
    std::filesystem::create_symlink(root / "outside", root / "ZarvekSetup-real/escape");
    std::filesystem::create_symlink(outside, root / "app/ZarvekLauncher");
    std::filesystem::create_directories(root / "last");

    LinuxPlatform platform = home.platform();
    ASSERT_TRUE(platform.RemoveLater(
        {quoted.string(), newline.string(), carriage.string(), substitution.string(), backticks.string(),
         foreignFile.string(), (root / "app/ZarvekLauncher").string(), nonEmptyDir.string()},
        {"/", root.path().string(), (root / "app").string(), (root / "outside").string(),
         (root / "last").string()},
        {"/", (root / "Important").string(), (root / "ZarvekSetup-link").string(),
         (root / "ZarvekSetup-real").string(), (root / "outside").string(), (root / "a\"b").string(),
         (root / "ZarvekSetup-x\ny").string(), quotedTree.parent_path().string()}));
    ASSERT_TRUE(goneSoon({root / "last"}));

    // Taken: our names, wherever they stand; a link is removed, never what it points to.
    EXPECT_FALSE(std::filesystem::exists(quoted));
    EXPECT_FALSE(std::filesystem::exists(newline));
    EXPECT_FALSE(std::filesystem::exists(carriage));
    EXPECT_FALSE(std::filesystem::exists(quotedTree.parent_path()));
    EXPECT_FALSE(std::filesystem::exists(substitution));
    EXPECT_FALSE(std::filesystem::exists(backticks));
    EXPECT_FALSE(std::filesystem::exists(nonEmptyDir));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(root / "app/ZarvekLauncher")));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(root / "ZarvekSetup-link")));
    EXPECT_FALSE(std::filesystem::exists(root / "ZarvekSetup-real"));
    // Refused or harmless: everything else.
    EXPECT_EQ(readAll(outside), "keep me");
    EXPECT_TRUE(std::filesystem::is_directory(root / "a\"b")) << "not a tree of ours";
    EXPECT_TRUE(std::filesystem::exists(foreignFile));
    EXPECT_TRUE(std::filesystem::exists(foreignTree));
    EXPECT_TRUE(std::filesystem::is_directory(root / "app")) << "not empty";
    EXPECT_TRUE(std::filesystem::is_empty(mark)) << "no command in a name ever ran";
    EXPECT_TRUE(std::filesystem::exists("/tmp"));
}

TEST(DeferredRemoval, WithEveryPathRefusedNothingStartsAndItSucceeds) {
    Home home;
    LinuxPlatform platform = home.platform();
    // Nothing follows the dash, so the folder does not count as one of ours even though it starts
    // with the right prefix.
    auto kept = home.root.write("ZarvekSetup-/x", "x");
    EXPECT_TRUE(platform.RemoveLater({"/", "relative/ZarvekLauncher"}, {"relative"},
                                     {(home.root / "ZarvekSetup-").string(), "/"}));
    EXPECT_TRUE(startDeferredRemoval({}));
    // At this level a relative path is an error, whereas RemoveLater above drops the same kind of
    // path and succeeds.
    EXPECT_FALSE(startDeferredRemoval({{RemovalKind::Tree, "relative"}}));
    EXPECT_TRUE(std::filesystem::exists(kept));
}

}  // namespace
}  // namespace zarvek::setup::testing
