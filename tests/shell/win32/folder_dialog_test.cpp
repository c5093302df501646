// The system's folder dialog as the window shell shows it: its title, a cancel, a folder typed by the
// player (Cyrillic, with blanks), and a cancel from inside its own message loop, as at the window's close.

#include "shell/win32/folder_dialog.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "base/path_text.h"
#include "base/win32/wide.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace zarvek {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

bool underWineWithoutDisplay() {
    const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    wchar_t value[256] = {};
    return wine && GetEnvironmentVariableW(L"DISPLAY", value, 256) == 0;
}

HWND visibleWindowTitled(const std::wstring& title) {
    HWND window = FindWindowW(nullptr, title.c_str());
    return window != nullptr && IsWindowVisible(window) ? window : nullptr;
}

// The first edit field of the dialog: where a name is typed.
HWND nameField(HWND dialog) {
    struct Search {
        HWND found = nullptr;
    } search;
    EnumChildWindows(
        dialog,
        [](HWND child, LPARAM param) -> BOOL {
            wchar_t cls[32] = {};
            GetClassNameW(child, cls, 32);
            if (std::wstring(cls) == L"Edit" && IsWindowVisible(child)) {
                reinterpret_cast<Search*>(param)->found = child;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The dialog a thread's timer cancels; a timer procedure has no context of its own.
win32::FolderDialog* cancelling = nullptr;

class FolderDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (underWineWithoutDisplay()) {
            GTEST_SKIP() << "Wine shows windows only on an X display: DISPLAY is not set (run under Xvfb)";
        }
    }

    // Runs the dialog on a thread of its own with a single-threaded apartment, as on the window's thread;
    // with `cancelInside`, a timer of that thread cancels it from inside its own message loop.
    void open(const std::string& title, const std::string& start, bool cancelInside = false) {
        thread_ = std::thread([this, title, start, cancelInside] {
            CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
            UINT_PTR timer = 0;
            if (cancelInside) {
                cancelling = &dialog_;
                timer = SetTimer(nullptr, 0, 200, [](HWND, UINT, UINT_PTR, DWORD) {
                    if (HWND shown = visibleWindowTitled(L"Закрытие окна"); shown != nullptr) {
                        cancelling->cancel();
                    }
                });
            }
            result_ = dialog_.run(nullptr, title, start);
            if (timer != 0) {
                KillTimer(nullptr, timer);
            }
            CoUninitialize();
        });
    }
    Result<std::string> finish() {
        thread_.join();
        return result_.value_or(fail("the dialog did not return"));
    }

    testing::TempDir dir_;
    win32::FolderDialog dialog_;
    std::thread thread_;
    std::optional<Result<std::string>> result_;
};

TEST_F(FolderDialogTest, CancelGivesNoFolder) {
    open("Папка игры", pathToUtf8(dir_.path()));
    HWND window = nullptr;
    const bool shown = eventually([&] { return (window = visibleWindowTitled(L"Папка игры")) != nullptr; });
    if (shown) {
        PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
    }
    auto folder = finish();
    ASSERT_TRUE(shown);
    ASSERT_TRUE(folder) << folder.error().text();
    EXPECT_EQ(*folder, "");
}

TEST_F(FolderDialogTest, ACancelFromItsOwnLoopClosesIt) {
    open("Закрытие окна", "", true);
    auto folder = finish();
    ASSERT_TRUE(folder) << folder.error().text();
    EXPECT_EQ(*folder, "");
    EXPECT_EQ(visibleWindowTitled(L"Закрытие окна"), nullptr);
}

TEST_F(FolderDialogTest, ATypedFolderIsChosen) {
    const auto wanted = dir_.path() / pathFromUtf8("Игры и #моды 100%");
    std::filesystem::create_directories(wanted);
    open("Выбор папки", pathToUtf8(dir_.path()));
    HWND window = nullptr;
    HWND field = nullptr;
    const bool shown = eventually([&] {
        window = visibleWindowTitled(L"Выбор папки");
        return window != nullptr && (field = nameField(window)) != nullptr;
    });
    if (shown) {
        SetWindowTextW(field, wanted.c_str());
        PostMessageW(window, WM_COMMAND, IDOK, 0);
    }
    // A dialog that stays open is cancelled, so that the failure is told and the thread ends.
    if (!eventually([&] { return visibleWindowTitled(L"Выбор папки") == nullptr; }, 10s) &&
        window != nullptr) {
        PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
    }
    auto folder = finish();
    ASSERT_TRUE(shown);
    ASSERT_TRUE(folder) << folder.error().text();
    EXPECT_EQ(std::filesystem::path(pathFromUtf8(*folder)).lexically_normal(), wanted.lexically_normal())
        << *folder;
}

}  // namespace
}  // namespace zarvek
