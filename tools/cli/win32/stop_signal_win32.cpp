#include "cli/stop_signal.h"

#include <windows.h>

#include <atomic>

#include "base/win32/wide.h"

namespace zarvek::cli {

namespace {

// The system ends the process soon after a close, log-off or shutdown handler returns (for a close,
// 5 seconds after the event at the latest); until then main stops its servers.
constexpr DWORD kCloseGraceMs = 4500;

struct ConsoleEvents {
    HANDLE stop = nullptr;      // manual reset: a stop stays asked for
    HANDLE release = nullptr;   // automatic reset, named: each setting releases once
    HANDLE finished = nullptr;  // main has ended its work; a waiting close handler may return
    std::atomic<bool> closing{false};
};

// The console's handler is a plain function: it finds the events of the one StopSignal here.
std::atomic<ConsoleEvents*> active{nullptr};

BOOL WINAPI onConsoleEvent(DWORD type) {
    ConsoleEvents* events = active.load();
    if (events == nullptr) {
        return FALSE;
    }
    const bool ending = type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT;
    if (ending) {
        events->closing = true;
    }
    SetEvent(events->stop);
    if (ending) {
        WaitForSingleObject(events->finished, kCloseGraceMs);
    }
    return TRUE;
}

}  // namespace

struct StopSignal::Impl {
    ConsoleEvents events;
};

StopSignal::StopSignal(Release release) : impl_(std::make_unique<Impl>()) {
    ConsoleEvents& events = impl_->events;
    events.stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    events.finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (release == Release::Listened) {
        const std::wstring name = win32::wide(releaseEventName(GetCurrentProcessId()));
        events.release = CreateEventW(nullptr, FALSE, FALSE, name.c_str());
    }
    active.store(&events);
    // A parent that started us in a new process group turned Ctrl+C off for us; turn it back on.
    SetConsoleCtrlHandler(nullptr, FALSE);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

StopSignal::~StopSignal() {
    ConsoleEvents& events = impl_->events;
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    active.store(nullptr);
    SetEvent(events.finished);
    if (events.closing) {
        // A close handler may still be waiting on these; the system ends the process as it returns, so
        // they go with it instead of being closed under the waiter.
        (void)impl_.release();
        return;
    }
    for (HANDLE handle : {events.stop, events.release, events.finished}) {
        if (handle != nullptr) {
            CloseHandle(handle);
        }
    }
}

StopSignal::Event StopSignal::wait() {
    const ConsoleEvents& events = impl_->events;
    // The stop comes first: with both set, the program ends rather than release once more.
    const HANDLE handles[] = {events.stop, events.release};
    const DWORD count = events.release != nullptr ? 2 : 1;
    const DWORD woke = WaitForMultipleObjects(count, handles, FALSE, INFINITE);
    return woke == WAIT_OBJECT_0 + 1 ? Event::Release : Event::Stop;
}

void StopSignal::requestStop() {
    SetEvent(impl_->events.stop);
}

std::string StopSignal::stopHint() {
    return "Ctrl+C, Ctrl+Break или закрытию консоли";
}

std::string StopSignal::releaseHint() {
    return "событию Local\\zarvek-release-PID (PID — номер процесса)";
}

}  // namespace zarvek::cli
