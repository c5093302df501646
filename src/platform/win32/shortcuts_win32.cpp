// Shell links (.lnk) made through COM on a thread of their own, and the Internet shortcut (.url) that
// stands in where a link cannot be made.

#include <windows.h>
// after windows.h
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "base/file.h"
#include "base/path_text.h"
#include "base/thread_safety.h"
#include "base/win32/wide.h"
#include "platform/shortcuts.h"
#include "platform/win32/kernel_handle_win32.h"

namespace zarvek {

namespace {

// A shell that does not answer within this time is given up on; the link is then not made.
constexpr auto kLinkTimeLimit = std::chrono::seconds(15);

// Releases a COM interface with the object.
template <class T>
class ComPtr {
  public:
    ComPtr() = default;
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ~ComPtr() {
        if (p_ != nullptr) {
            p_->Release();
        }
    }
    T* operator->() const { return p_; }
    T** out() { return &p_; }
    void** outVoid() { return reinterpret_cast<void**>(&p_); }

  private:
    T* p_ = nullptr;
};

Error linkError(HRESULT hr) {
    return win32::systemError("ярлык не создан", static_cast<std::uint32_t>(hr));
}

// The link's work, on a thread whose apartment is single-threaded.
Status makeLinkHere(const std::wstring& file, const Shortcut& s) {
    ComPtr<IShellLinkW> link;
    HRESULT hr =
        ::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.outVoid());
    if (FAILED(hr)) {
        return fail(linkError(hr));
    }
    const std::wstring target = s.target.native();
    const std::wstring folder = s.target.parent_path().native();
    const std::wstring icon = s.icon.empty() ? target : s.icon.native();
    const std::wstring comment = win32::wide(s.comment);
    for (HRESULT step : {link->SetPath(target.c_str()), link->SetWorkingDirectory(folder.c_str()),
                         link->SetIconLocation(icon.c_str(), 0), link->SetDescription(comment.c_str())}) {
        if (FAILED(step)) {
            return fail(linkError(step));
        }
    }
    ComPtr<IPersistFile> persist;
    hr = link->QueryInterface(IID_IPersistFile, persist.outVoid());
    if (SUCCEEDED(hr)) {
        hr = persist->Save(file.c_str(), TRUE);
    }
    if (FAILED(hr)) {
        return fail(linkError(hr));
    }
    return {};
}

// One result, handed from the link's thread to a caller that may have stopped waiting.
struct LinkSlot {
    Mutex mu;
    CondVar cv;
    std::optional<Status> result GUARDED_BY(mu);
};

Status makeLink(const std::filesystem::path& file, const Shortcut& shortcut) {
    auto slot = std::make_shared<LinkSlot>();
    // The apartment belongs to the thread, so the whole COM life of the link is on this one; a thread that
    // outlives our wait finishes on its own and its result is dropped.
    std::thread([slot, file = file.native(), shortcut] {
        HRESULT init = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        Status result = FAILED(init) ? Status(fail(linkError(init))) : makeLinkHere(file, shortcut);
        {
            MutexLock lock(slot->mu);
            slot->result = std::move(result);
        }
        slot->cv.notifyAll();
        if (SUCCEEDED(init)) {
            ::CoUninitialize();
        }
    }).detach();
    const auto until = std::chrono::steady_clock::now() + kLinkTimeLimit;
    MutexLock lock(slot->mu);
    while (!slot->result.has_value()) {
        if (!slot->cv.waitUntil(lock, until) && !slot->result.has_value()) {
            return fail("ярлык не создан: система не ответила");
        }
    }
    return *slot->result;
}

}  // namespace

std::string shortcutFileName(const std::string& name) {
    return name + ".lnk";
}

std::string shortcutText(const Shortcut& s) {
    const std::string target = pathToUtf8(s.target);
    // A file address: every byte of the UTF-8 text but the unreserved ones and the separators is
    // percent-encoded, so Cyrillic names and the "#" or "%" a folder may hold still name the file.
    std::string url;
    for (char c : target) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || c == '/') {
            url += '/';
        } else if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                   (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' || c == '~' || c == ':') {
            url += c;
        } else {
            url += fmt::format("%{:02X}", byte);
        }
    }
    return "[InternetShortcut]\r\nURL=file:///" + url + "\r\nIconFile=" + target + "\r\nIconIndex=0\r\n";
}

Status writeShortcut(const std::filesystem::path& file, const Shortcut& shortcut, bool /*executable*/) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    Status link = makeLink(file, shortcut);
    if (link) {
        return link;
    }
    // A folder with the Internet shortcut in place of the link still starts the launcher.
    std::filesystem::path fallback = file;
    fallback.replace_extension(L".url");
    if (writeFileAtomic(fallback, shortcutText(shortcut))) {
        return {};
    }
    return link;
}

}  // namespace zarvek
