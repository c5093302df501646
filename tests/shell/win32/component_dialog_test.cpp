// The window with no WebView2 runtime: the shell's own dialog with exactly the texts the program gives it,
// and the window's error after it. The runtime is hidden from the loader by pointing its own variable at an
// empty folder, so the test means the same on Windows with a runtime installed as under Wine without one.

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/path_text.h"
#include "base/win32/wide.h"
#include "shell/window.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/win32/window_picture.h"

namespace zarvek {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

// A visible dialog of this process with the caption.
HWND dialogWithCaption(const std::wstring& caption) {
    struct Search {
        const std::wstring& caption;
        HWND found = nullptr;
    } search{caption};
    EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
            auto* s = reinterpret_cast<Search*>(param);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            wchar_t cls[64] = {};
            wchar_t title[512] = {};
            GetClassNameW(window, cls, 64);
            GetWindowTextW(window, title, 512);
            if (owner == GetCurrentProcessId() && std::wstring(cls) == L"#32770" && IsWindowVisible(window) &&
                s->caption == title) {
                s->found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The message box's own text: its static control has the fixed id 0xFFFF.
std::string messageText(HWND box) {
    wchar_t buffer[2048] = {};
    GetDlgItemTextW(box, 0xFFFF, buffer, 2048);
    return win32::narrow(buffer);
}

std::vector<std::string> buttonTexts(HWND box) {
    std::vector<std::string> texts;
    for (int id : {IDOK, IDCANCEL}) {
        wchar_t buffer[128] = {};
        if (GetDlgItem(box, id) != nullptr) {
            GetDlgItemTextW(box, id, buffer, 128);
            texts.push_back(win32::narrow(buffer));
        }
    }
    return texts;
}

bool underWineWithoutDisplay() {
    const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    wchar_t value[256] = {};
    return wine && GetEnvironmentVariableW(L"DISPLAY", value, 256) == 0;
}

// The program's texts for one run mode, built as the entry point builds them.
WebViewComponentTexts textsFor(const std::string& word) {
    WebViewComponentTexts t;
    t.required = "Для работы " + word + " нужен компонент Microsoft WebView2. ";
    t.needsUpdate = "Компонент Microsoft WebView2 нужно обновить. ";
    t.caption = "ZARVEK PROJECT — не хватает компонента";
    t.notInstalled = "Компонент Microsoft WebView2 не установлен";
    t.downloadOffer = "Нажмите OK, чтобы открыть страницу загрузки. Минимальная версия: ";
    return t;
}

TEST(WindowWithoutWebView2, ShowsTheProgramsTextsAndFailsAfterwards) {
    if (underWineWithoutDisplay()) {
        GTEST_SKIP() << "Wine shows windows only on an X display: DISPLAY is not set (run under Xvfb)";
    }
    testing::TempDir noRuntime;
    ASSERT_TRUE(SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", noRuntime.path().c_str()));
    const std::filesystem::path output = ZARVEK_TEST_OUTPUT_DIR;
    std::filesystem::create_directories(output);

    struct Mode {
        const char* word;
        const char* screenshot;
    };
    for (const Mode& mode : {Mode{"лаунчера", "webview2-missing-launcher.png"},
                             Mode{"установщика", "webview2-missing-setup.png"},
                             Mode{"программы", "webview2-missing-uninstall.png"}}) {
        SCOPED_TRACE(mode.word);
        WindowSettings settings;
        settings.title = "ZARVEK PROJECT";
        settings.width = 820;
        settings.height = 500;
        settings.componentTexts = textsFor(mode.word);
        settings.webViewDataDir = noRuntime.path() / "webview";
        std::atomic<bool> called = false;
        settings.onStarted = [&](std::shared_ptr<WindowContext>) { called = true; };
        settings.onShutdown = [&] { called = true; };
        settings.handler = [&](const Request&) {
            called = true;
            return Response{};
        };

        std::optional<Result<WindowEnd>> end;
        std::thread windowThread([&] { end = runWindow(settings); });
        const std::wstring caption = win32::wide("ZARVEK PROJECT — не хватает компонента");
        HWND box = nullptr;
        const bool shown = eventually([&] { return (box = dialogWithCaption(caption)) != nullptr; });
        if (shown) {
            EXPECT_EQ(messageText(box), std::string("Для работы ") + mode.word +
                                            " нужен компонент Microsoft WebView2. Нажмите OK, чтобы открыть "
                                            "страницу загрузки. Минимальная версия: 86.0.616.0");
            EXPECT_EQ(buttonTexts(box).size(), 2u) << "OK opens the download page, Cancel declines";
            EXPECT_TRUE(testing::saveWindowPicture(box, output / mode.screenshot))
                << (output / mode.screenshot).string();
            // Declined: nothing is opened, and the window is not built.
            PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
        }
        if (!shown) {
            // Whatever the window shows instead is answered, so that the run ends and the failure is told.
            for (int round = 0; round < 100 && !end; ++round) {
                if (HWND other = FindWindowW(L"#32770", nullptr); other != nullptr) {
                    PostMessageW(other, WM_COMMAND, IDCANCEL, 0);
                }
                std::this_thread::sleep_for(50ms);
            }
        }
        windowThread.join();
        ASSERT_TRUE(shown) << "no dialog with the caption appeared";
        ASSERT_TRUE(end.has_value());
        ASSERT_FALSE(*end);
        EXPECT_EQ(end->error().text(), "Компонент Microsoft WebView2 не установлен");
        EXPECT_FALSE(called) << "no callback is called when the window cannot be built";
    }
}

TEST(WindowWithoutWebView2, WithoutTextsFailsWithNoDialog) {
    testing::TempDir noRuntime;
    ASSERT_TRUE(SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", noRuntime.path().c_str()));
    WindowSettings settings;
    settings.title = "ZARVEK PROJECT";
    settings.width = 820;
    settings.height = 500;
    auto end = runWindow(settings);
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error().text().rfind("Microsoft WebView2 не найден: ", 0), 0u) << end.error().text();
}

}  // namespace
}  // namespace zarvek
