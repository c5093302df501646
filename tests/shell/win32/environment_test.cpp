// The window with a runtime that fails: a stand-in client library, found by the SDK's own loader, answers
// the environment's creation with a failure, twice. The window ends with the runtime's error and calls
// none of the program's callbacks.

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <filesystem>

#include "base/path_text.h"
#include "shell/window.h"
#include "support/temp_dir.h"

namespace zarvek {
namespace {

// Only Wine's ntdll exports wine_get_version, so the export tells Wine from Windows. A length of 0
// means DISPLAY is unset or empty.
bool underWineWithoutDisplay() {
    const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    wchar_t value[256] = {};
    return wine && GetEnvironmentVariableW(L"DISPLAY", value, 256) == 0;
}

TEST(WindowWithAFailingRuntime, EndsWithTheRuntimesErrorAfterItsRepeatedAnswers) {
    if (underWineWithoutDisplay()) {
        GTEST_SKIP() << "Wine makes windows only on an X display: DISPLAY is not set (run under Xvfb)";
    }
    testing::TempDir runtime;
    // The loader looks for the client library in this subfolder and under this file name, so the
    // copy has to mirror the runtime's layout.
    const auto client = runtime.path() / "EBWebView" / "x64";
    std::filesystem::create_directories(client);
    std::filesystem::copy_file(pathFromUtf8(ZARVEK_FAKE_WEBVIEW2_DLL), client / "EmbeddedBrowserWebView.dll");
    ASSERT_TRUE(SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
                                        std::filesystem::absolute(runtime.path()).c_str()));

    struct Case {
        const wchar_t* mode;
        const char* error;  // how the window's error begins
        const char* code;
    };
    for (const Case& c : {Case{L"environment-fails", "WebView2 не запустился: ", "0x80070005"},
                          Case{L"controller-fails", "окно WebView2 не создано: ", "0x80004004"}}) {
        SCOPED_TRACE(c.error);
        // The library reads the variable anew at each creation, so one process can run both cases
        // in turn.
        ASSERT_TRUE(SetEnvironmentVariableW(L"ZARVEK_FAKE_WEBVIEW2", c.mode));
        WindowSettings settings;
        settings.title = "ZARVEK PROJECT";
        settings.width = 1180;
        settings.height = 720;
        settings.componentTexts.required = "Для работы лаунчера нужен компонент Microsoft WebView2. ";
        settings.componentTexts.notInstalled = "Компонент Microsoft WebView2 не установлен";
        settings.webViewDataDir = runtime.path() / "данные" / "webview";
        std::atomic<int> called = 0;
        settings.onStarted = [&](std::shared_ptr<WindowContext>) { ++called; };
        settings.onShutdown = [&] { ++called; };

        auto end = runWindow(settings);
        ASSERT_FALSE(end) << "the window started on a runtime that failed";
        // Searching backwards from position 0 can match only at the start, so this tests the
        // prefix.
        EXPECT_EQ(end.error().text().rfind(c.error, 0), 0u) << end.error().text();
        EXPECT_NE(end.error().text().find(c.code), std::string::npos) << end.error().text();
        // The library reports each failure twice; neither report may reach the program as a start
        // or a shutdown.
        EXPECT_EQ(called.load(), 0);
    }
    // A null value deletes a variable, so later tests in this process are not pointed at the
    // temporary folder.
    SetEnvironmentVariableW(L"ZARVEK_FAKE_WEBVIEW2", nullptr);
    SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", nullptr);
}

}  // namespace
}  // namespace zarvek
