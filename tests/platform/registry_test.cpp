// The registry through its interface: on Windows the real registry of the current user, below a key of
// the test's own that it deletes; here the stand-in's store in a temporary folder.

#include <gtest/gtest.h>

#include "base/path_text.h"
#include "platform/registry.h"
#include "support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>

#include "base/win32/wide.h"
#endif

namespace zarvek {
namespace {

// The store of one test, gone with the object.
class TestRegistry {
  public:
#ifdef _WIN32
    TestRegistry()
        : root_(fmt::format("Software\\ZarvekTest-{}-{}", ::GetCurrentProcessId(),
                            ::testing::UnitTest::GetInstance()->current_test_info()->name())),
          registry_(pathFromUtf8(root_)) {}
    ~TestRegistry() {
        ::RegDeleteTreeW(HKEY_CURRENT_USER, win32::wide(root_).c_str());
    }
#else
    TestRegistry() : registry_(dir_ / "HKEY_CURRENT_USER") {}
#endif
    TestRegistry(const TestRegistry&) = delete;
    TestRegistry& operator=(const TestRegistry&) = delete;

    const Registry& operator*() const {
        return registry_;
    }
    const Registry* operator->() const {
        return &registry_;
    }
    const std::string& root() const {
        return root_;
    }

  private:
#ifndef _WIN32
    testing::TempDir dir_;
#endif
    std::string root_;
    Registry registry_;
};

TEST(Registry, ValuesWrittenAreReadBackByANewOpenOfTheKey) {
    TestRegistry reg;
    auto created = reg->create("Software\\SAMP");
    ASSERT_TRUE(created) << created.error().text();
    ASSERT_TRUE(created->setText("PlayerName", "Игрок_Один"));
    ASSERT_TRUE(created->setText("gta_sa_exe", "C:\\Игры\\GTA San Andreas\\gta_sa.exe"));
    ASSERT_TRUE(created->setText("Empty", ""));
    ASSERT_TRUE(created->setNumber("NoModify", 1));
    ASSERT_TRUE(created->setNumber("EstimatedSize", 0xFFFFFFFFu));
    // The key object sees its own writes.
    EXPECT_EQ(created->text("PlayerName"), "Игрок_Один");

    auto opened = reg->open("Software\\SAMP");
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_EQ(opened->text("PlayerName"), "Игрок_Один");
    EXPECT_EQ(opened->text("gta_sa_exe"), "C:\\Игры\\GTA San Andreas\\gta_sa.exe");
    EXPECT_EQ(opened->text("Empty"), "");
    EXPECT_EQ(opened->number("NoModify"), 1u);
    EXPECT_EQ(opened->number("EstimatedSize"), 0xFFFFFFFFu);
    // Missing values and values of the other type are absent.
    EXPECT_EQ(opened->text("Missing"), std::nullopt);
    EXPECT_EQ(opened->text("NoModify"), std::nullopt);
    EXPECT_EQ(opened->number("PlayerName"), std::nullopt);

    // A value rewritten with the other type is only that type afterwards.
    ASSERT_TRUE(opened->setNumber("PlayerName", 7));
    auto again = reg->open("Software\\SAMP");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->number("PlayerName"), 7u);
    EXPECT_EQ(again->text("PlayerName"), std::nullopt);

    // Creating a key that exists keeps its values.
    auto recreated = reg->create("Software\\SAMP");
    ASSERT_TRUE(recreated);
    EXPECT_EQ(recreated->text("gta_sa_exe"), "C:\\Игры\\GTA San Andreas\\gta_sa.exe");
}

TEST(Registry, RemovingAKeyTakesEverythingBelowItAndAMissingKeyIsNoError) {
    TestRegistry reg;
    auto inner =
        reg->create("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ZarvekProjectLauncher");
    ASSERT_TRUE(inner) << inner.error().text();
    ASSERT_TRUE(inner->setText("DisplayName", "ZARVEK PROJECT Launcher"));
    auto deeper =
        reg->create("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ZarvekProjectLauncher\\Below");
    ASSERT_TRUE(deeper);
    ASSERT_TRUE(reg->create("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Other"));

    auto removed =
        reg->remove("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ZarvekProjectLauncher");
    ASSERT_TRUE(removed) << removed.error().text();
    EXPECT_TRUE(*removed);
    EXPECT_FALSE(reg->open("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ZarvekProjectLauncher"));
    EXPECT_FALSE(
        reg->open("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ZarvekProjectLauncher\\Below"));
    // Its neighbour stays.
    EXPECT_TRUE(reg->open("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Other"));
    auto twice =
        reg->remove("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ZarvekProjectLauncher");
    ASSERT_TRUE(twice);
    EXPECT_FALSE(*twice);

    // A key object whose key was removed meanwhile fails its writes.
    auto write = inner->setText("DisplayName", "x");
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error().text(), "раздел реестра удалён");

    auto missing = reg->open("Software\\NoSuchKey");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "раздел реестра не найден: Software\\NoSuchKey");
}

TEST(Registry, KeyNamesWithAnEmptyComponentAreRefused) {
    TestRegistry reg;
    for (std::string_view key : {"", "Software\\", "\\Software", "Software\\\\SAMP"}) {
        EXPECT_FALSE(reg->create(key)) << key;
        EXPECT_FALSE(reg->remove(key)) << key;
    }
}

#ifdef _WIN32
// What the SA-MP client reads: the values in the registry itself, of the types it expects.
TEST(Registry, TheUsersStoreIsTheRealRegistryOfTheCurrentUser) {
    TestRegistry reg;
    const std::string key = reg.root() + "\\SAMP";
    auto created = Registry::user().create(key);
    ASSERT_TRUE(created) << created.error().text();
    ASSERT_TRUE(created->setText("PlayerName", "Ник"));
    ASSERT_TRUE(created->setNumber("NoRepair", 1));

    wchar_t text[64];
    DWORD size = sizeof text;
    ASSERT_EQ(::RegGetValueW(HKEY_CURRENT_USER, win32::wide(key).c_str(), L"PlayerName", RRF_RT_REG_SZ,
                             nullptr, text, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(win32::narrow(text), "Ник");
    DWORD number = 0;
    size = sizeof number;
    ASSERT_EQ(::RegGetValueW(HKEY_CURRENT_USER, win32::wide(key).c_str(), L"NoRepair", RRF_RT_REG_DWORD,
                             nullptr, &number, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(number, 1u);

    // And a value another program wrote is read back through the interface.
    ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, win32::wide(key).c_str(), L"Other", REG_SZ, L"знач",
                                5 * sizeof(wchar_t)),
              ERROR_SUCCESS);
    auto opened = reg->open("SAMP");
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_EQ(opened->text("Other"), "знач");
    EXPECT_EQ(opened->text("PlayerName"), "Ник");
}
#endif

}  // namespace
}  // namespace zarvek
