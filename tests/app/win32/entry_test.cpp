// The Windows executable's entry: the built-in block's check and the fatal message box, run as a real
// program. Until the window arrives in this build, opening it fails, which is the same path as any window
// that cannot be opened: the log line, then the message, then exit code 1.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/paths.h"
#include "base/file.h"
#include "base/path_text.h"
#include "base/win32/wide.h"
#include "content/defaults.h"
#include "support/eventually.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/win32/window_picture.h"

namespace zarvek {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

constexpr const char* kDamaged = "Файл лаунчера повреждён. Скачайте его заново с сайта проекта.";

std::string launcherBytes() {
    auto bytes = readFile(pathFromUtf8(ZARVEK_LAUNCHER_EXE));
    EXPECT_TRUE(bytes) << (bytes ? "" : bytes.error().text());
    return bytes ? *bytes : std::string();
}

// The message box of process `pid`: a dialog window with the program's caption.
HWND messageBoxOf(DWORD pid) {
    struct Search {
        DWORD pid;
        HWND found = nullptr;
    } search{pid};
    EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
            auto* s = reinterpret_cast<Search*>(param);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            wchar_t cls[64] = {};
            GetClassNameW(window, cls, 64);
            if (owner == s->pid && std::wstring(cls) == L"#32770" && IsWindowVisible(window)) {
                s->found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::string windowText(HWND window) {
    wchar_t buffer[1024] = {};
    GetWindowTextW(window, buffer, 1024);
    return win32::narrow(buffer);
}

// The text of the message itself: the box's static control has the fixed id 0xFFFF.
std::string messageText(HWND box) {
    wchar_t buffer[2048] = {};
    GetDlgItemTextW(box, 0xFFFF, buffer, 2048);
    return win32::narrow(buffer);
}

bool haveDisplay() {
    wchar_t value[256] = {};
    return GetEnvironmentVariableW(L"DISPLAY", value, 256) > 0;
}

class WindowsEntry : public ::testing::Test {
  protected:
    // A Cyrillic folder: the program's own path and everything it derives from it must survive.
    std::filesystem::path place(const std::string& bytes) {
        auto dir = dirs_ / "Игрок ZARVEK";
        std::filesystem::create_directories(dir);
        auto exe = dir / "ZarvekLauncher.exe";
        EXPECT_TRUE(writeFileAtomic(exe, bytes, {0755}));
        return exe;
    }
    std::string err(const std::string& name) {
        // Standard error is a text stream here: its line ends arrive as CR LF.
        auto text = readFile(dirs_ / (name + ".err"));
        std::string out;
        for (std::size_t i = 0; text && i < text->size(); ++i) {
            if (!(text->compare(i, 2, "\r\n") == 0)) {
                out += (*text)[i];
            }
        }
        return out;
    }

    testing::TempDir dirs_;
};

TEST_F(WindowsEntry, ADamagedFileEndsWithItsMessageAndExitCodeOne) {
    std::string bytes = launcherBytes();
    auto offset = FindBlob(bytes);
    ASSERT_TRUE(offset);
    bytes[bytes.find('{', *offset)] = '[';
    auto exe = place(bytes);

    testing::StartedProgram program(exe, {}, dirs_.path(), "damaged");
    if (haveDisplay()) {
        HWND box = nullptr;
        ASSERT_TRUE(eventually([&] { return (box = messageBoxOf(DWORD(program.pid()))) != nullptr; }, 60s));
        EXPECT_EQ(windowText(box), "ZARVEK PROJECT");
        EXPECT_EQ(messageText(box), kDamaged);
        EXPECT_EQ(program.waitExit(300ms), -2) << "the program waits for the player";
        EXPECT_TRUE(testing::saveWindowPicture(
            box, std::filesystem::path(ZARVEK_TEST_OUTPUT_DIR) / "damaged-file-message.png"));
        PostMessageW(box, WM_COMMAND, IDOK, 0);
    }
    // Without a display no box can be shown: the text still reaches standard error and the end is the same.
    EXPECT_EQ(program.waitExit(60s), 1);
    EXPECT_EQ(err("damaged"), std::string(kDamaged) + "\n");
}

// Each run mode names itself in the component's dialog and in its own message, and logs the failure.
TEST_F(WindowsEntry, WithoutWebView2TheWindowOffersItThenTheFailureIsLoggedToldAndEndsWithExitCodeOne) {
    struct Mode {
        const char* name;
        bool setup;         // the block's installer flag: the file as downloaded, or the installed copy
        const char* whose;  // the program's word for itself
        const char* message;
        std::filesystem::path log;
    };
    const Mode modes[] = {
        {"launcher", false, "лаунчера", "Не удалось открыть окно лаунчера.", dataFolder() / "launcher.log"},
        {"setup", true, "установщика", "Не удалось открыть окно.",
         std::filesystem::temp_directory_path() / "ZarvekSetup.log"},
    };
    for (const Mode& mode : modes) {
        SCOPED_TRACE(mode.name);
        auto bytes = PatchExeDefaults(launcherBytes(), [&](Defaults& d) {
            d.Setup = mode.setup;
            return Status();
        });
        ASSERT_TRUE(bytes) << bytes.error().text();
        auto exe = place(*bytes);
        const auto before = readFile(mode.log).value_or("");

        testing::StartedProgram program(exe, {}, dirs_.path(), mode.name);
        if (haveDisplay()) {
            // Under Wine there is no WebView2: first the window's own dialog offers the download page.
            HWND offer = nullptr;
            ASSERT_TRUE(
                eventually([&] { return (offer = messageBoxOf(DWORD(program.pid()))) != nullptr; }, 60s));
            EXPECT_EQ(windowText(offer), "ZARVEK PROJECT — не хватает компонента");
            const std::string offerText = fmt::format(
                "Для работы {} нужен компонент Microsoft WebView2. Нажмите OK, чтобы открыть страницу "
                "загрузки. Минимальная версия: ",
                mode.whose);
            EXPECT_EQ(messageText(offer).rfind(offerText, 0), 0u) << messageText(offer);
            EXPECT_TRUE(
                testing::saveWindowPicture(offer, std::filesystem::path(ZARVEK_TEST_OUTPUT_DIR) /
                                                      fmt::format("webview2-missing-{}.png", mode.name)));
            PostMessageW(offer, WM_COMMAND, IDCANCEL, 0);  // OK would start a browser
            // Then the mode's own message.
            HWND box = nullptr;
            ASSERT_TRUE(eventually(
                [&] {
                    box = messageBoxOf(DWORD(program.pid()));
                    return box != nullptr && box != offer;
                },
                60s));
            EXPECT_EQ(windowText(box), "ZARVEK PROJECT");
            EXPECT_EQ(messageText(box),
                      std::string(mode.message) + "\n\nКомпонент Microsoft WebView2 не установлен");
            EXPECT_TRUE(testing::saveWindowPicture(box, std::filesystem::path(ZARVEK_TEST_OUTPUT_DIR) /
                                                            fmt::format("window-failed-{}.png", mode.name)));
            PostMessageW(box, WM_COMMAND, IDOK, 0);
        }
        EXPECT_EQ(program.waitExit(60s), 1);
        EXPECT_EQ(err(mode.name).rfind(std::string(mode.message) + "\n\n", 0), 0u) << err(mode.name);
        // The start may have rotated a long log: then all of it is new.
        auto after = readFile(mode.log).value_or("");
        if (after.size() >= before.size() && after.compare(0, before.size(), before) == 0) {
            after.erase(0, before.size());
        }
        EXPECT_NE(after.find("окно не запустилось: "), std::string::npos) << after;
    }
}

// What Explorer and the installer's list show of the file: the version block's texts, Cyrillic included.
TEST(WindowsResources, TheVersionBlockNamesTheProductInItsOwnWords) {
    const std::wstring exe = pathFromUtf8(ZARVEK_LAUNCHER_EXE).wstring();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<unsigned char> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, block.data()));
    auto text = [&](const wchar_t* name) {
        void* value = nullptr;
        UINT length = 0;
        const std::wstring query = std::wstring(L"\\StringFileInfo\\041904B0\\") + name;
        if (!VerQueryValueW(block.data(), query.c_str(), &value, &length) || length == 0) {
            return std::string();
        }
        return win32::narrow(std::wstring(static_cast<const wchar_t*>(value), length - 1));
    };
    EXPECT_EQ(text(L"ProductName"), "ZARVEK PROJECT");
    EXPECT_EQ(text(L"FileDescription"), "ZARVEK PROJECT — лаунчер");
    EXPECT_EQ(text(L"InternalName"), "ZarvekLauncher");
    EXPECT_EQ(text(L"OriginalFilename"), "ZarvekLauncher.exe");
    EXPECT_EQ(text(L"FileVersion"), ZARVEK_EXPECTED_FILE_VERSION);
}

// The manifest asks for no elevation: the launcher writes only the user's own folders and keys.
TEST(WindowsResources, TheManifestRunsAsTheInvokingUser) {
    HMODULE module = LoadLibraryExW(pathFromUtf8(ZARVEK_LAUNCHER_EXE).wstring().c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr);
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(found, nullptr);
    const auto* data = static_cast<const char*>(LockResource(LoadResource(module, found)));
    const std::string manifest(data, SizeofResource(module, found));
    FreeLibrary(module);
    EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos);
    EXPECT_NE(manifest.find("PerMonitorV2"), std::string::npos);
    EXPECT_NE(manifest.find("name=\"ZarvekProject.Launcher\""), std::string::npos);
    EXPECT_NE(manifest.find("Microsoft.Windows.Common-Controls"), std::string::npos);
    EXPECT_NE(manifest.find("<description>ZARVEK PROJECT — лаунчер</description>"), std::string::npos);
}

}  // namespace
}  // namespace zarvek
