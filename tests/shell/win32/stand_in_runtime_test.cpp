// The whole window against a stand-in runtime that the SDK's real loader finds: the view the shell sets
// up, the page's requests (page files, the handler on its own threads, refused origins and paths), the
// window operations, closing, and the page's process ending. The stand-in plays the page through its
// zarvekFake* functions; see fake_runtime/fake_runtime.c.

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/path_text.h"
#include "base/win32/wide.h"
#include "shell/window.h"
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

template <class F>
F procedure(HMODULE module, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The stand-in's functions, once the loader has loaded it.
struct StandIn {
    int (*request)(const wchar_t*, const wchar_t*, const wchar_t*, const char*, int) = nullptr;
    BOOL (*response)(int, int*, wchar_t*, wchar_t*, char*, int*) = nullptr;
    void (*processFailed)(int) = nullptr;
    void (*view)(wchar_t*, wchar_t*, BOOL*, BOOL*, int*, int*) = nullptr;

    // By its full path: each test copies the library to a folder of its own, and every copy is a module.
    bool load(const std::filesystem::path& library) {
        HMODULE module = GetModuleHandleW(std::filesystem::absolute(library).c_str());
        if (module == nullptr) {
            return false;
        }
        request = procedure<decltype(request)>(module, "zarvekFakeRequest");
        response = procedure<decltype(response)>(module, "zarvekFakeResponse");
        processFailed = procedure<decltype(processFailed)>(module, "zarvekFakeProcessFailed");
        view = procedure<decltype(view)>(module, "zarvekFakeView");
        return request && response && processFailed && view;
    }
};

struct Answer {
    int status = 0;
    std::string reason;
    std::string headers;
    std::string body;
};

std::optional<Answer> answerOf(const StandIn& s, int slot) {
    int status = 0;
    int length = 0;
    wchar_t reason[64] = {};
    wchar_t headers[512] = {};
    char body[4096] = {};
    if (!s.response(slot, &status, reason, headers, body, &length)) {
        return std::nullopt;
    }
    return Answer{status, win32::narrow(reason), win32::narrow(headers),
                  std::string(body, std::size_t(length))};
}

Answer ask(const StandIn& s, const wchar_t* method, const wchar_t* uri, const wchar_t* headers = L"",
           const std::string& body = "") {
    const int slot = s.request(method, uri, headers, body.data(), int(body.size()));
    EXPECT_GE(slot, 0);
    std::optional<Answer> answer;
    EXPECT_TRUE(eventually([&] { return (answer = answerOf(s, slot)).has_value(); }))
        << "no answer to " << win32::narrow(uri);
    return answer.value_or(Answer{});
}

constexpr std::string_view kIndex = "<!doctype html><title>ZARVEK PROJECT</title>";

class StandInRuntime : public ::testing::Test {
  protected:
    void SetUp() override {
        if (underWineWithoutDisplay()) {
            GTEST_SKIP() << "Wine makes windows only on an X display: DISPLAY is not set (run under Xvfb)";
        }
        const auto client = runtime_.path() / "EBWebView" / "x64";
        std::filesystem::create_directories(client);
        std::filesystem::copy_file(pathFromUtf8(ZARVEK_FAKE_WEBVIEW2_DLL),
                                   client / "EmbeddedBrowserWebView.dll");
        ASSERT_TRUE(SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
                                            std::filesystem::absolute(runtime_.path()).c_str()));
        ASSERT_TRUE(SetEnvironmentVariableW(L"ZARVEK_FAKE_WEBVIEW2", L"works"));

        settings_.title = "Установка ZARVEK PROJECT";
        settings_.width = 820;
        settings_.height = 500;
        settings_.pageFiles = [](std::string_view path) -> std::optional<EmbeddedFile> {
            if (path == "/" || path == "/index.html") {
                return EmbeddedFile{"/index.html", kIndex};
            }
            return std::nullopt;
        };
        settings_.pageHeaders = {{"Content-Security-Policy", "default-src 'self'"}};
        settings_.webViewDataDir = runtime_.path() / "данные" / "webview";
        settings_.webProcessGoneText = "Окно неожиданно закрылось. Запустите программу ещё раз.";
        settings_.onStarted = [this](std::shared_ptr<WindowContext> c) {
            std::lock_guard lock(mu_);
            context_ = std::move(c);
        };
    }
    void TearDown() override {
        if (window_.joinable()) {
            if (context_ != nullptr) {
                context_->quit();
            }
            window_.join();
        }
        SetEnvironmentVariableW(L"ZARVEK_FAKE_WEBVIEW2", nullptr);
        SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", nullptr);
    }

    // Opens the window on a thread of its own, as the program's main thread; true once it has started.
    bool start() {
        window_ = std::thread([this] {
            windowThread_ = GetCurrentThreadId();
            end_ = runWindow(settings_);
        });
        return eventually([&] {
                   std::lock_guard lock(mu_);
                   return context_ != nullptr || end_.has_value();
               }) &&
               context_ != nullptr &&
               standIn_.load(runtime_.path() / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll");
    }
    std::optional<Result<WindowEnd>> finish() {
        if (window_.joinable()) {
            window_.join();
        }
        return end_;
    }
    HWND window() const { return FindWindowW(L"ZarvekLauncherWindow", win32::wide(settings_.title).c_str()); }

    testing::TempDir runtime_;
    WindowSettings settings_;
    StandIn standIn_;
    std::mutex mu_;
    std::shared_ptr<WindowContext> context_;  // guarded by mu_
    std::thread window_;
    std::atomic<DWORD> windowThread_ = 0;
    std::optional<Result<WindowEnd>> end_;
};

TEST_F(StandInRuntime, ServesThePageRunsTheWindowAndClosesInOrder) {
    std::atomic<DWORD> handlerThread = 0;
    std::atomic<bool> shutDown = false;
    std::atomic<bool> slowCallRunning = false;
    std::optional<Request> seen;
    std::mutex seenMu;
    settings_.handlerThreads = 2;
    settings_.handler = [&](const Request& r) {
        handlerThread = GetCurrentThreadId();
        Response out;
        if (r.path == "/api/slow") {
            // Still running when the window is asked to close: its answer must reach the view all the same.
            slowCallRunning = true;
            while (!shutDown) {
                std::this_thread::sleep_for(5ms);
            }
            out.body = "late";
            return out;
        }
        {
            std::lock_guard lock(seenMu);
            seen = r;
        }
        out.setHeader("X-Answer", "yes");
        out.body = r.path == "/api/do" ? "ok" : "nothing here";
        out.status = r.path == "/api/do" ? 200 : 404;
        return out;
    };
    std::atomic<int> closeAsked = 0;
    settings_.beforeClose = [&] {
        ++closeAsked;
        return false;
    };
    settings_.onShutdown = [&] { shutDown = true; };
    ASSERT_TRUE(start()) << (end_ && !*end_ ? end_->error().text() : "the window did not start");

    // The view as the shell set it up.
    wchar_t filter[512] = {};
    wchar_t navigated[512] = {};
    BOOL dragScript = FALSE;
    BOOL closed = FALSE;
    int width = 0;
    int height = 0;
    standIn_.view(filter, navigated, &dragScript, &closed, &width, &height);
    EXPECT_EQ(win32::narrow(filter), "https://app.zarvek.example/*");
    EXPECT_EQ(win32::narrow(navigated), "https://app.zarvek.example/");
    EXPECT_TRUE(dragScript);
    EXPECT_EQ(width, MulDiv(820, int(GetDpiForSystem()), 96));
    EXPECT_EQ(height, MulDiv(500, int(GetDpiForSystem()), 96));

    // A page file: answered by the shell itself, with the page's headers.
    auto index = ask(standIn_, L"GET", L"https://app.zarvek.example/");
    EXPECT_EQ(index.status, 200);
    EXPECT_EQ(index.reason, "OK");
    EXPECT_NE(index.headers.find("Content-Type: text/html"), std::string::npos) << index.headers;
    EXPECT_NE(index.headers.find("Content-Security-Policy: default-src 'self'\r\n"), std::string::npos)
        << index.headers;
    EXPECT_EQ(index.body, kIndex);
    EXPECT_EQ(handlerThread.load(), 0u) << "a page file went to the handler";

    // An action: to the handler, off the window's thread, with its method, query, headers and body.
    auto action = ask(standIn_, L"POST", L"https://app.zarvek.example/api/do?a=play",
                      L"X-Zarvek: guard\nContent-Type: application/json\n", "{\"v\":1}");
    EXPECT_EQ(action.status, 200);
    EXPECT_EQ(action.body, "ok");
    EXPECT_NE(action.headers.find("X-Answer: yes\r\n"), std::string::npos) << action.headers;
    EXPECT_NE(handlerThread.load(), 0u);
    EXPECT_NE(handlerThread.load(), windowThread_.load()) << "the handler ran on the window's thread";
    {
        std::lock_guard lock(seenMu);
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->method, "POST");
        EXPECT_EQ(seen->path, "/api/do");
        EXPECT_EQ(seen->param("a"), "play");
        EXPECT_EQ(seen->header("x-zarvek"), "guard");
        EXPECT_EQ(seen->body, "{\"v\":1}");
    }

    struct Refused {
        const wchar_t* uri;
        int status;
    };
    for (const Refused& r : {Refused{L"https://evil.example/api/state", 403},
                             Refused{L"https://app.zarvek.example.evil.example/", 403},
                             Refused{L"https://app.zarvek.example/%zz", 404},
                             Refused{L"https://app.zarvek.example/missing.js", 404}}) {
        EXPECT_EQ(ask(standIn_, L"GET", r.uri).status, r.status) << win32::narrow(r.uri);
    }

    // Window operations from this thread, carried out on the window's.
    HWND w = window();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(IsWindowVisible(w));
    context_->minimize();
    EXPECT_TRUE(eventually([&] { return IsIconic(w) != FALSE; }, 20s));
    context_->show();
    EXPECT_TRUE(eventually([&] { return IsIconic(w) == FALSE && IsWindowVisible(w); }, 20s));

    // The desktop's close is asked about, and refused here: the window still serves.
    PostMessageW(w, WM_CLOSE, 0, 0);
    EXPECT_TRUE(eventually([&] { return closeAsked.load() == 1; }));
    EXPECT_EQ(ask(standIn_, L"GET", L"https://app.zarvek.example/index.html").status, 200);

    // Quit with a call still running: shutdown first, then that call's answer, then the view closes.
    const int slow = standIn_.request(L"GET", L"https://app.zarvek.example/api/slow", L"", "", 0);
    ASSERT_TRUE(eventually([&] { return slowCallRunning.load(); }));
    context_->quit();
    auto end = finish();
    ASSERT_TRUE(end.has_value());
    ASSERT_TRUE(*end) << end->error().text();
    EXPECT_EQ(**end, WindowEnd::Closed);
    EXPECT_TRUE(shutDown);
    auto late = answerOf(standIn_, slow);
    ASSERT_TRUE(late) << "the last call's answer did not reach the view";
    EXPECT_EQ(late->body, "late");
    standIn_.view(filter, navigated, &dragScript, &closed, &width, &height);
    EXPECT_TRUE(closed) << "the controller was not closed";
    EXPECT_EQ(window(), nullptr) << "the window outlived the run";

    // After the run, operations do nothing and a folder dialog is answered as cancelled.
    context_->minimize();
    auto folder = context_->pickDir("Папка", "");
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, "");
}

// The text of the dialog of this process with the caption, once it is there.
HWND dialogWithCaption(const std::wstring& caption) {
    HWND found = nullptr;
    for (HWND w = FindWindowW(L"#32770", caption.c_str()); w != nullptr;
         w = FindWindowExW(nullptr, w, L"#32770", caption.c_str())) {
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        if (owner == GetCurrentProcessId() && IsWindowVisible(w)) {
            found = w;
        }
    }
    return found;
}

TEST_F(StandInRuntime, ThePagesProcessEndingIsToldAndEndsTheRun) {
    std::atomic<bool> shutDown = false;
    settings_.onShutdown = [&] { shutDown = true; };
    ASSERT_TRUE(start()) << (end_ && !*end_ ? end_->error().text() : "the window did not start");

    // A frame's own process is brought back by the runtime: the window stays.
    standIn_.processFailed(3);  // COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED
    EXPECT_EQ(ask(standIn_, L"GET", L"https://app.zarvek.example/").status, 200);
    EXPECT_NE(window(), nullptr);

    standIn_.processFailed(0);  // COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED
    HWND box = nullptr;
    const bool told =
        eventually([&] { return (box = dialogWithCaption(L"Установка ZARVEK PROJECT")) != nullptr; });
    if (told) {
        wchar_t text[512] = {};
        GetDlgItemTextW(box, 0xFFFF, text, 512);
        EXPECT_EQ(win32::narrow(text), settings_.webProcessGoneText);
        EXPECT_FALSE(IsWindowVisible(window())) << "the broken window stays on screen behind the message";
        PostMessageW(box, WM_COMMAND, IDOK, 0);
    }
    ASSERT_TRUE(told) << "no message about the page's process";
    auto end = finish();
    ASSERT_TRUE(end.has_value());
    ASSERT_TRUE(*end) << end->error().text();
    EXPECT_EQ(**end, WindowEnd::WebProcessGone);
    EXPECT_TRUE(shutDown);
}

}  // namespace
}  // namespace zarvek
