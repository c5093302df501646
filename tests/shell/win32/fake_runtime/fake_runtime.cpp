// A stand-in for the WebView2 runtime's client library, found by the SDK's real loader through
// WEBVIEW2_BROWSER_EXECUTABLE_FOLDER, so that the shell's handling of the runtime's answers is tested
// without a runtime. ZARVEK_FAKE_WEBVIEW2 chooses the answer:
//   "environment-fails"  the environment's creation completes with E_ACCESSDENIED, twice (as a loader
//                        that retries may deliver it);
//   "controller-fails"   the environment is made, and the controller's creation for the shell's window
//                        completes with E_ABORT, twice.

#include <windows.h>

// No loader is linked here: the header's interface ids are this library's own.
#include <WebView2.h>

#include <atomic>
#include <string>

namespace {

std::wstring mode() {
    wchar_t value[64] = {};
    GetEnvironmentVariableW(L"ZARVEK_FAKE_WEBVIEW2", value, 64);
    return value;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class FakeEnvironment final : public ICoreWebView2Environment {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ICoreWebView2Environment)) {
            *out = this;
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
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* completed) override {
        if (!IsWindow(parent) || completed == nullptr) {
            return E_INVALIDARG;
        }
        completed->Invoke(E_ABORT, nullptr);
        completed->Invoke(E_ABORT, nullptr);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream*, int, LPCWSTR, LPCWSTR,
                                                        ICoreWebView2WebResourceResponse**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(
        ICoreWebView2NewBrowserVersionAvailableEventHandler*, EventRegistrationToken*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken) override {
        return E_NOTIMPL;
    }

  private:
    ~FakeEnvironment() = default;
    std::atomic<ULONG> refs_ = 1;
};
#pragma GCC diagnostic pop

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool, int, const wchar_t*, IUnknown*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* completed) {
    if (completed == nullptr) {
        return E_POINTER;
    }
    // The objects handed out live in this library: it stays loaded, as the runtime's own does.
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&CreateWebViewEnvironmentWithOptionsInternal), &self);
    completed->AddRef();
    if (mode() == L"controller-fails") {
        auto* environment = new FakeEnvironment();
        completed->Invoke(S_OK, environment);
        environment->Release();
    } else {
        completed->Invoke(E_ACCESSDENIED, nullptr);
        completed->Invoke(E_ACCESSDENIED, nullptr);
    }
    completed->Release();
    return S_OK;
}

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE DllCanUnloadNow() {
    return S_FALSE;
}
