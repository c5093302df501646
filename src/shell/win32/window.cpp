// The Windows window shell: one frameless Win32 window holding one Microsoft Edge WebView2 controller. The
// page is served from the shell's own https origin (shell/webview_request.h); WebView2.h is included here
// only, since it costs seconds a translation unit.

#include "shell/window.h"

#include <windows.h>

#include <objbase.h>
#include <shlwapi.h>

// The SDK's IIDs are selectany for MSVC; GCC and the loader's clang-cl objects would put them into sections
// that clash, weak definitions merge with the loader's.
#pragma push_macro("selectany")
#define selectany weak
#include <WebView2.h>
#pragma pop_macro("selectany")

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/file.h"
#include "base/text.h"
#include "base/thread_safety.h"
#include "base/win32/wide.h"
#include "platform/process.h"
#include "shell/folder_answer.h"
#include "shell/handler_workers.h"
#include "shell/message_box.h"
#include "shell/webview_request.h"
#include "shell/win32/drag_script.h"
#include "shell/win32/folder_dialog.h"

namespace zarvek {

namespace {

constexpr wchar_t kWindowClass[] = L"ZarvekLauncherWindow";
constexpr UINT kRunTasks = WM_APP + 1;
constexpr COLORREF kBackground = RGB(0x0B, 0x0D, 0x12);
// The first runtime of general availability: every interface the shell needs is there, and newer ones
// (the background colour, the browser's own keys) are asked for and used when present.
constexpr wchar_t kMinimumRuntime[] = L"86.0.616.0";
// Microsoft's download page of the Evergreen runtime.
constexpr char kRuntimeDownloadPage[] = "https://developer.microsoft.com/microsoft-edge/webview2/";

// An owned COM reference.
template <class T>
class Com {
  public:
    Com() = default;
    explicit Com(T* adopted) : p_(adopted) {}
    Com(const Com& other) : p_(other.p_) {
        if (p_ != nullptr) {
            p_->AddRef();
        }
    }
    Com(Com&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Com& operator=(Com other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~Com() { reset(); }

    static Com retain(T* p) {
        if (p != nullptr) {
            p->AddRef();
        }
        return Com(p);
    }
    template <class U>
    Com<U> query(const IID& iid) const {
        U* out = nullptr;
        if (p_ == nullptr || FAILED(p_->QueryInterface(iid, reinterpret_cast<void**>(&out)))) {
            return Com<U>();
        }
        return Com<U>(out);
    }

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    T** put() {
        reset();
        return &p_;
    }
    void reset() {
        if (p_ != nullptr) {
            std::exchange(p_, nullptr)->Release();
        }
    }

  private:
    T* p_ = nullptr;
};

// A WebView2 completion or event handler over a function, written out because WRL is not at hand. COM
// objects end through Release, never through a base pointer's destructor.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
template <class Interface, class... Args>
class Callback final : public Interface {
  public:
    Callback(const IID& iid, std::function<HRESULT(Args...)> fn) : iid_(iid), fn_(std::move(fn)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (out == nullptr) {
            return E_POINTER;
        }
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) {
            delete this;
        }
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

  private:
    ~Callback() = default;

    const IID& iid_;
    std::function<HRESULT(Args...)> fn_;
    std::atomic<ULONG> refs_ = 1;
};
#pragma GCC diagnostic pop

template <class Interface, class... Args, class F>
Com<Interface> callback(const IID& iid, F fn) {
    return Com<Interface>(
        new Callback<Interface, Args...>(iid, std::function<HRESULT(Args...)>(std::move(fn))));
}

// Text the runtime allocates, taken over and freed.
std::string takeText(LPWSTR text) {
    if (text == nullptr) {
        return std::string();
    }
    std::string out = win32::narrow(text);
    CoTaskMemFree(text);
    return out;
}

Error webViewError(std::string_view what, HRESULT hr) {
    return Error(fmt::format("{}: {} (0x{:08X})", what, systemErrorText(static_cast<int>(hr)),
                             static_cast<unsigned>(hr)));
}

bool isWebAddress(std::string_view uri) {
    std::string lower = text::toLowerAscii(uri.substr(0, 8));
    return lower.starts_with("http://") || lower.starts_with("https://");
}

// One folder dialog asked for from a thread other than the window's.
struct PickState {
    FolderAnswer answer;
    win32::FolderDialog* dialog = nullptr;  // window's thread only
    std::string title;
    std::string start;
};

class Win32WindowContext final : public WindowContext,
                                 public std::enable_shared_from_this<Win32WindowContext> {
  public:
    Win32WindowContext(HWND window, DWORD thread) : window_(window), thread_(thread) {}

    void minimize() override {
        post([](Win32WindowContext& c) { ShowWindow(c.window_, SW_MINIMIZE); });
    }
    void show() override {
        post([](Win32WindowContext& c) {
            if (IsIconic(c.window_)) {
                ShowWindow(c.window_, SW_RESTORE);
            }
            ShowWindow(c.window_, SW_SHOW);
            SetForegroundWindow(c.window_);
        });
    }
    void hide() override {
        post([](Win32WindowContext& c) { ShowWindow(c.window_, SW_HIDE); });
    }
    void quit() override {
        post([](Win32WindowContext& c) { c.close(); });
    }

    Result<std::string> pickDir(const std::string& title, const std::string& start) override {
        auto state = std::make_shared<PickState>();
        state->title = title;
        state->start = start;
        {
            MutexLock lock(mu_);
            if (closed_) {
                return std::string();
            }
            pickers_.push_back(state);
        }
        if (GetCurrentThreadId() == thread_) {
            // Already on the window's thread: the dialog runs the thread's messages itself.
            openPicker(state);
        } else {
            post([state](Win32WindowContext& c) { c.openPicker(state); });
        }
        return state->answer.wait();
    }

    // Window's thread: no operation is carried out any more, open dialogs are answered as cancelled, and
    // the message loop ends.
    void close() {
        std::vector<std::shared_ptr<PickState>> pickers;
        {
            MutexLock lock(mu_);
            if (closed_.exchange(true)) {
                return;
            }
            pickers.swap(pickers_);
        }
        for (auto& p : pickers) {
            if (p->dialog != nullptr) {
                p->dialog->cancel();
            }
            p->answer.complete(std::string());
        }
        PostQuitMessage(0);
    }

    bool closed() const { return closed_; }
    HWND window() const { return window_; }

    // Any thread: runs `task` on the window's thread, after the window has closed too (the answers of
    // requests still running are handed over that way before the view goes).
    void runOnWindowThread(std::function<void()> task) EXCLUDES(mu_) {
        {
            MutexLock lock(mu_);
            tasks_.push_back(std::move(task));
        }
        PostMessageW(window_, kRunTasks, 0, 0);
    }

    // Window's thread: the tasks queued so far, one at a time, so that a task may open a dialog whose own
    // message loop runs the next ones.
    void runTasks() EXCLUDES(mu_) {
        for (;;) {
            std::function<void()> task;
            {
                MutexLock lock(mu_);
                if (tasks_.empty()) {
                    return;
                }
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }

  private:
    void post(std::function<void(Win32WindowContext&)> op) {
        if (closed_) {
            return;
        }
        runOnWindowThread([self = shared_from_this(), op = std::move(op)] {
            if (!self->closed_) {
                op(*self);
            }
        });
    }

    void openPicker(const std::shared_ptr<PickState>& state) {
        if (closed_) {
            state->answer.complete(std::string());
            return;
        }
        win32::FolderDialog dialog;
        state->dialog = &dialog;
        auto folder = dialog.run(window_, state->title, state->start);
        state->dialog = nullptr;
        state->answer.complete(std::move(folder));
        MutexLock lock(mu_);
        std::erase(pickers_, state);
    }

    const HWND window_;
    const DWORD thread_;
    std::atomic<bool> closed_ = false;
    Mutex mu_;
    std::deque<std::function<void()>> tasks_ GUARDED_BY(mu_);
    std::vector<std::shared_ptr<PickState>> pickers_ GUARDED_BY(mu_);
};

struct Run {
    WindowSettings settings;
    HWND window = nullptr;
    std::shared_ptr<Win32WindowContext> context;
    std::unique_ptr<HandlerWorkers> workers;
    Com<ICoreWebView2Environment> environment;
    Com<ICoreWebView2Controller> controller;
    Com<ICoreWebView2> view;
    std::optional<Error> failure;  // the web view could not be built; the run ends with it
    bool started = false;          // onStarted has been called
    WindowEnd end = WindowEnd::Closed;
};

void failRun(Run& run, Error error) {
    if (!run.failure) {
        run.failure = std::move(error);
    }
    run.context->close();
}

// Offers the runtime's download page; the text leads with `lead`.
void offerDownload(const WebViewComponentTexts& texts, const std::string& lead) {
    const std::wstring body = win32::wide(lead + texts.downloadOffer) + kMinimumRuntime;
    const std::wstring caption = win32::wide(texts.caption);
    if (MessageBoxW(nullptr, body.c_str(), caption.c_str(),
                    MB_OKCANCEL | MB_ICONWARNING | MB_SETFOREGROUND | MB_TOPMOST) == IDOK) {
        (void)openInBrowser(kRuntimeDownloadPage);  // the message already said where to get it
    }
}

std::string withoutTrailingBlank(std::string text) {
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

// Whether a runtime that fits is installed (Microsoft's lookup: the Evergreen runtime of every channel, the
// group policies and the WEBVIEW2_* variables); when not, the user has been offered the download page. A
// program that gives no texts gets no dialog, only the error.
Status checkRuntime(const WebViewComponentTexts& texts) {
    LPWSTR found = nullptr;
    const HRESULT hr = GetAvailableCoreWebView2BrowserVersionString(nullptr, &found);
    const std::string version = takeText(found);
    if (FAILED(hr) || version.empty()) {
        if (texts.required.empty() || texts.notInstalled.empty()) {
            return fail(webViewError("Microsoft WebView2 не найден", FAILED(hr) ? hr : E_FAIL));
        }
        offerDownload(texts, texts.required);
        return fail(withoutTrailingBlank(texts.notInstalled));
    }
    int order = 0;
    const std::wstring wideVersion = win32::wide(version);
    if (SUCCEEDED(CompareBrowserVersions(wideVersion.c_str(), kMinimumRuntime, &order)) && order < 0) {
        if (texts.needsUpdate.empty()) {
            return fail(
                fmt::format("Microsoft WebView2 {} старее {}", version, win32::narrow(kMinimumRuntime)));
        }
        offerDownload(texts, texts.needsUpdate);
        return fail(withoutTrailingBlank(texts.needsUpdate));
    }
    return {};
}

HeaderList requestHeaders(ICoreWebView2WebResourceRequest* request) {
    HeaderList headers;
    Com<ICoreWebView2HttpRequestHeaders> all;
    Com<ICoreWebView2HttpHeadersCollectionIterator> it;
    if (FAILED(request->get_Headers(all.put())) || !all || FAILED(all->GetIterator(it.put())) || !it) {
        return headers;
    }
    BOOL has = FALSE;
    while (SUCCEEDED(it->get_HasCurrentHeader(&has)) && has) {
        LPWSTR name = nullptr;
        LPWSTR value = nullptr;
        if (SUCCEEDED(it->GetCurrentHeader(&name, &value))) {
            std::string n = takeText(name);
            headers.emplace_back(std::move(n), takeText(value));
        }
        BOOL more = FALSE;
        if (FAILED(it->MoveNext(&more)) || !more) {
            break;
        }
    }
    return headers;
}

std::optional<std::string> requestBody(ICoreWebView2WebResourceRequest* request) {
    Com<IStream> content;
    if (FAILED(request->get_Content(content.put())) || !content) {
        return std::string();
    }
    return readBodyStream([&](char* buffer, std::size_t size) -> long {
        ULONG got = 0;
        const HRESULT hr = content->Read(buffer, static_cast<ULONG>(size), &got);
        if (FAILED(hr)) {
            return -1;
        }
        return static_cast<long>(got);
    });
}

// Window's thread: hands the response to the web view.
void respond(Run& run, ICoreWebView2WebResourceRequestedEventArgs* args, Response response) {
    if (!run.environment) {
        return;
    }
    const WebViewResponse parts = webViewResponse(std::move(response));
    Com<IStream> body;
    if (!parts.body.empty()) {
        // The stream holds its own copy of the bytes.
        body = Com<IStream>(SHCreateMemStream(reinterpret_cast<const BYTE*>(parts.body.data()),
                                              static_cast<UINT>(parts.body.size())));
    }
    const std::wstring reason = win32::wide(parts.reason);
    const std::wstring headers = win32::wide(parts.headers);
    Com<ICoreWebView2WebResourceResponse> out;
    if (SUCCEEDED(run.environment->CreateWebResourceResponse(body.get(), parts.status, reason.c_str(),
                                                             headers.c_str(), out.put()))) {
        args->put_Response(out.get());
    }
}

HRESULT onResourceRequested(Run& run, ICoreWebView2WebResourceRequestedEventArgs* args) {
    Com<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.put())) || !request) {
        return S_OK;
    }
    LPWSTR rawUri = nullptr;
    LPWSTR rawMethod = nullptr;
    request->get_Uri(&rawUri);
    request->get_Method(&rawMethod);
    const std::string uri = takeText(rawUri);
    const std::string method = takeText(rawMethod);
    if (!isPageOrigin(uri)) {
        respond(run, args, refusedResponse(403, "403 forbidden\n"));
        return S_OK;
    }
    auto parsed = webViewRequest(method, uri, requestHeaders(request.get()), std::string());
    if (!parsed) {
        respond(run, args, refusedResponse(404, "404 page not found\n"));
        return S_OK;
    }
    if (auto page = pageFileResponse(*parsed, run.settings.pageFiles, run.settings.pageHeaders)) {
        respond(run, args, std::move(*page));
        return S_OK;
    }
    auto body = requestBody(request.get());
    if (!body) {
        respond(run, args, refusedResponse(413, "request body too large\n"));
        return S_OK;
    }
    parsed->body = std::move(*body);
    ICoreWebView2Deferral* deferral = nullptr;
    if (FAILED(args->GetDeferral(&deferral)) || deferral == nullptr) {
        return S_OK;
    }
    // The runtime's objects are let go on the window's thread only: the job carries them untouched.
    args->AddRef();
    run.workers->post([&run, args, deferral, r = std::move(*parsed)] {
        Response response =
            run.settings.handler ? run.settings.handler(r) : refusedResponse(404, "404 page not found\n");
        loadResponseFile(response);
        run.context->runOnWindowThread([&run, args, deferral, response = std::move(response)]() mutable {
            respond(run, args, std::move(response));
            deferral->Complete();
            deferral->Release();
            args->Release();
        });
    });
    return S_OK;
}

HRESULT onNavigationStarting(ICoreWebView2NavigationStartingEventArgs* args) {
    LPWSTR raw = nullptr;
    args->get_Uri(&raw);
    const std::string uri = takeText(raw);
    if (isPageOrigin(uri)) {
        return S_OK;
    }
    // The window shows our page only; a web link the player opens goes to the browser.
    BOOL user = FALSE;
    args->get_IsUserInitiated(&user);
    args->put_Cancel(TRUE);
    if (user && isWebAddress(uri)) {
        (void)openInBrowser(uri);  // no browser: the link just does not open
    }
    return S_OK;
}

HRESULT onNewWindowRequested(ICoreWebView2NewWindowRequestedEventArgs* args) {
    LPWSTR raw = nullptr;
    args->get_Uri(&raw);
    const std::string uri = takeText(raw);
    BOOL user = FALSE;
    args->get_IsUserInitiated(&user);
    // Handled without a new window: none opens.
    args->put_Handled(TRUE);
    if (user && isWebAddress(uri)) {
        (void)openInBrowser(uri);  // no browser: the link just does not open
    }
    return S_OK;
}

HRESULT onWebMessage(Run& run, ICoreWebView2WebMessageReceivedEventArgs* args) {
    LPWSTR rawSource = nullptr;
    args->get_Source(&rawSource);
    if (!isPageOrigin(takeText(rawSource))) {
        return S_OK;
    }
    LPWSTR rawMessage = nullptr;
    if (FAILED(args->TryGetWebMessageAsString(&rawMessage)) || takeText(rawMessage) != kDragMessage) {
        return S_OK;
    }
    // The window's own move loop, as if its caption had been pressed; posted so that it starts once the
    // runtime's event has returned.
    POINT at{};
    GetCursorPos(&at);
    ReleaseCapture();
    PostMessageW(run.window, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(at.x, at.y));
    return S_OK;
}

HRESULT onProcessFailed(Run& run, ICoreWebView2ProcessFailedEventArgs* args) {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
    args->get_ProcessFailedKind(&kind);
    // The runtime brings back the page's other processes itself; the browser or the page's own renderer
    // gone means the page is gone.
    if ((kind != COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED &&
         kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) ||
        run.context->closed()) {
        return S_OK;
    }
    run.end = WindowEnd::WebProcessGone;
    ShowWindow(run.window, SW_HIDE);
    // The window closes either way; a message that cannot be shown changes nothing.
    (void)showErrorMessage(run.settings.title, run.settings.webProcessGoneText);
    run.context->close();
    return S_OK;
}

void fitView(Run& run) {
    if (run.controller) {
        RECT client{};
        GetClientRect(run.window, &client);
        run.controller->put_Bounds(client);
    }
}

Status setUpView(Run& run) {
    ICoreWebView2* view = run.view.get();
    Com<ICoreWebView2Settings> settings;
    if (SUCCEEDED(view->get_Settings(settings.put())) && settings) {
        settings->put_AreDevToolsEnabled(FALSE);
        settings->put_AreDefaultContextMenusEnabled(FALSE);
        settings->put_IsStatusBarEnabled(FALSE);
        settings->put_IsZoomControlEnabled(FALSE);
        // Reload, find, print and the source view are the browser's, not the launcher's.
        if (auto keys = settings.query<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3)) {
            keys->put_AreBrowserAcceleratorKeysEnabled(FALSE);
        }
    }
    if (auto colours = run.controller.query<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2)) {
        colours->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{255, 0x0B, 0x0D, 0x12});
    }
    fitView(run);

    EventRegistrationToken token{};
    const std::wstring filter = win32::wide(kWebViewRequestFilter);
    HRESULT hr = view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    if (FAILED(hr)) {
        return fail(webViewError("запросы страницы не перехвачены", hr));
    }
    Run* r = &run;
    view->add_WebResourceRequested(callback<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                                            ICoreWebView2WebResourceRequestedEventArgs*>(
                                       IID_ICoreWebView2WebResourceRequestedEventHandler,
                                       [r](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* a) {
                                           return onResourceRequested(*r, a);
                                       })
                                       .get(),
                                   &token);
    view->add_NavigationStarting(callback<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                                          ICoreWebView2NavigationStartingEventArgs*>(
                                     IID_ICoreWebView2NavigationStartingEventHandler,
                                     [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* a) {
                                         return onNavigationStarting(a);
                                     })
                                     .get(),
                                 &token);
    view->add_NewWindowRequested(callback<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                                          ICoreWebView2NewWindowRequestedEventArgs*>(
                                     IID_ICoreWebView2NewWindowRequestedEventHandler,
                                     [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* a) {
                                         return onNewWindowRequested(a);
                                     })
                                     .get(),
                                 &token);
    view->add_WebMessageReceived(
        callback<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                 ICoreWebView2WebMessageReceivedEventArgs*>(
            IID_ICoreWebView2WebMessageReceivedEventHandler,
            [r](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* a) { return onWebMessage(*r, a); })
            .get(),
        &token);
    view->add_ProcessFailed(
        callback<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*,
                 ICoreWebView2ProcessFailedEventArgs*>(
            IID_ICoreWebView2ProcessFailedEventHandler,
            [r](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* a) { return onProcessFailed(*r, a); })
            .get(),
        &token);
    const std::wstring script = win32::wide(dragScript(kDragNotify));
    view->AddScriptToExecuteOnDocumentCreated(script.c_str(), nullptr);
    const std::wstring root = win32::wide(kWebViewPageRoot);
    hr = view->Navigate(root.c_str());
    if (FAILED(hr)) {
        return fail(webViewError("страница не открылась", hr));
    }
    return {};
}

// The controller exists: the view is set up, and the window counts as started.
HRESULT onControllerCreated(const std::shared_ptr<Run>& run, HRESULT result,
                            ICoreWebView2Controller* controller) {
    if (run->controller || run->failure || run->context->closed()) {
        return S_OK;
    }
    if (FAILED(result) || controller == nullptr) {
        failRun(*run, webViewError("окно WebView2 не создано", FAILED(result) ? result : E_FAIL));
        return S_OK;
    }
    run->controller = Com<ICoreWebView2Controller>::retain(controller);
    if (FAILED(controller->get_CoreWebView2(run->view.put())) || !run->view) {
        failRun(*run, webViewError("окно WebView2 не создано", E_NOINTERFACE));
        return S_OK;
    }
    if (auto set = setUpView(*run); !set) {
        failRun(*run, set.error());
        return S_OK;
    }
    run->started = true;
    if (run->settings.onStarted) {
        run->settings.onStarted(run->context);
    }
    return S_OK;
}

// The loader may call this twice after a failed first call; only the first answer counts.
HRESULT onEnvironmentCreated(const std::shared_ptr<Run>& run, HRESULT result,
                             ICoreWebView2Environment* environment) {
    if (run->environment || run->failure || run->context->closed()) {
        return S_OK;
    }
    if (FAILED(result) || environment == nullptr) {
        failRun(*run, webViewError("WebView2 не запустился", FAILED(result) ? result : E_FAIL));
        return S_OK;
    }
    run->environment = Com<ICoreWebView2Environment>::retain(environment);
    auto done = callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                         ICoreWebView2Controller*>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
        [run](HRESULT hr, ICoreWebView2Controller* c) { return onControllerCreated(run, hr, c); });
    const HRESULT hr = environment->CreateCoreWebView2Controller(run->window, done.get());
    if (FAILED(hr)) {
        failRun(*run, webViewError("окно WebView2 не создано", hr));
    }
    return S_OK;
}

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* run = reinterpret_cast<Run*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (run == nullptr) {
        return DefWindowProcW(window, message, wparam, lparam);
    }
    switch (message) {
        case kRunTasks:
            run->context->runTasks();
            return 0;
        case WM_SIZE:
            fitView(*run);
            return 0;
        case WM_MOVE:
            if (run->controller) {
                run->controller->NotifyParentWindowPositionChanged();
            }
            return 0;
        case WM_SETFOCUS:
            if (run->controller) {
                run->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
            }
            return 0;
        case WM_DPICHANGED: {
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                         suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_CLOSE:
            // Asked by the desktop (the taskbar, Alt+F4); the run destroys the window itself when it ends.
            if (!run->settings.beforeClose || run->settings.beforeClose()) {
                run->context->close();
            }
            return 0;
        default:
            return DefWindowProcW(window, message, wparam, lparam);
    }
}

Result<HWND> newWindow(const WindowSettings& settings) {
    static HBRUSH background = CreateSolidBrush(kBackground);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = background;
    windowClass.lpszClassName = kWindowClass;
    windowClass.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
    if (RegisterClassExW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        return fail(webViewError("класс окна не зарегистрирован", HRESULT_FROM_WIN32(GetLastError())));
    }
    // The page is laid out for the size at 96 dots per inch; the window grows with the display's scale.
    const UINT dpi = GetDpiForSystem();
    const int width = MulDiv(settings.width, static_cast<int>(dpi), 96);
    const int height = MulDiv(settings.height, static_cast<int>(dpi), 96);
    RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const int x = work.left + std::max(0L, (work.right - work.left - width) / 2);
    const int y = work.top + std::max(0L, (work.bottom - work.top - height) / 2);
    const std::wstring title = win32::wide(settings.title);
    // A popup with a system menu and the minimise box: no frame or caption, but the taskbar can minimise,
    // restore and close it.
    HWND window = CreateWindowExW(WS_EX_APPWINDOW, kWindowClass, title.c_str(),
                                  WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN, x, y, width,
                                  height, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (window == nullptr) {
        return fail(webViewError("окно не создано", HRESULT_FROM_WIN32(GetLastError())));
    }
    return window;
}

// Ends what a run built, in the order that lets the handler's last answers reach the view.
void endRun(Run& run) {
    run.context->close();
    ShowWindow(run.window, SW_HIDE);
    if (run.started && run.settings.onShutdown) {
        run.settings.onShutdown();
    }
    run.workers->stop();
    run.context->runTasks();
    if (run.controller) {
        run.controller->Close();
    }
    run.view.reset();
    run.controller.reset();
    run.environment.reset();
    SetWindowLongPtrW(run.window, GWLP_USERDATA, 0);
    DestroyWindow(run.window);
    // Posts that came after the window's last look at its queue.
    run.context->runTasks();
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message != WM_QUIT) {
            DispatchMessageW(&message);
        }
    }
}

// The web view needs a single-threaded apartment on the window's thread; it ends with the run.
class Apartment {
  public:
    Apartment() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~Apartment() {
        if (SUCCEEDED(result_)) {
            CoUninitialize();
        }
    }
    Apartment(const Apartment&) = delete;
    Apartment& operator=(const Apartment&) = delete;
    HRESULT result() const { return result_; }

  private:
    HRESULT result_;
};

}  // namespace

Result<WindowEnd> runWindow(WindowSettings settings) {
    Apartment apartment;
    if (FAILED(apartment.result())) {
        return fail(webViewError("COM на потоке окна недоступен", apartment.result()));
    }
    if (auto runtime = checkRuntime(settings.componentTexts); !runtime) {
        return fail(runtime.error());
    }
    auto window = newWindow(settings);
    if (!window) {
        return fail(window.error());
    }
    auto run = std::make_shared<Run>();
    run->settings = std::move(settings);
    run->window = *window;
    run->context = std::make_shared<Win32WindowContext>(run->window, GetCurrentThreadId());
    run->workers = std::make_unique<HandlerWorkers>(run->settings.handlerThreads);
    SetWindowLongPtrW(run->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(run.get()));

    const std::wstring dataDir =
        run->settings.webViewDataDir.empty() ? std::wstring() : run->settings.webViewDataDir.wstring();
    auto created = callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                            ICoreWebView2Environment*>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [run](HRESULT hr, ICoreWebView2Environment* e) { return onEnvironmentCreated(run, hr, e); });
    const HRESULT hr = CreateCoreWebView2EnvironmentWithOptions(
        nullptr, dataDir.empty() ? nullptr : dataDir.c_str(), nullptr, created.get());
    created.reset();
    if (FAILED(hr)) {
        failRun(*run, webViewError("WebView2 не запустился", hr));
    } else {
        ShowWindow(run->window, SW_SHOWNORMAL);
        UpdateWindow(run->window);
        MSG message;
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    endRun(*run);
    if (run->failure) {
        return fail(*run->failure);
    }
    return run->end;
}

}  // namespace zarvek
