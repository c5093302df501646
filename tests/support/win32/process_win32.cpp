#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <stdexcept>

#include "base/win32/wide.h"
#include "support/process_os.h"

namespace zarvek::testing::os {

namespace {

HANDLE asHandle(Handle h) {
    return reinterpret_cast<HANDLE>(h);
}

// One argument as the C runtime's start-up code splits the command line back: quoted when it is empty or
// holds a blank, tab or quote; inside quotes a quote is escaped by a backslash, and backslashes count
// only in front of a quote (and of the closing one), where each is doubled.
void appendQuoted(std::wstring& line, const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

std::wstring commandLineOf(const std::filesystem::path& exe, const std::vector<std::string>& args) {
    std::wstring line;
    // The program's own name ends at the next quote, whatever it holds: no escapes there.
    line += L'"';
    line += exe.native();
    line += L'"';
    for (const std::string& arg : args) {
        line += L' ';
        appendQuoted(line, win32::wide(arg));
    }
    return line;
}

std::wstring upperName(const std::wstring& entry) {
    std::wstring name = entry.substr(0, entry.find(L'=', 1));
    std::transform(name.begin(), name.end(), name.begin(), [](wchar_t c) { return std::towupper(c); });
    return name;
}

// The block CreateProcessW takes: entries sorted by name without regard to case, each ended by a zero,
// the whole ended by one more.
std::wstring environmentBlockOf(const std::vector<std::string>& env) {
    std::vector<std::wstring> entries;
    for (const std::string& entry : env) {
        entries.push_back(win32::wide(entry));
    }
    std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
        return upperName(a) < upperName(b);
    });
    std::wstring block;
    for (const std::wstring& entry : entries) {
        block += entry;
        block += L'\0';
    }
    block += L'\0';
    return block;
}

// Handles this function opened, closed on every way out.
class OwnedHandles {
  public:
    ~OwnedHandles() {
        for (HANDLE h : handles_) {
            ::CloseHandle(h);
        }
    }
    HANDLE keep(HANDLE h) {
        if (h != nullptr && h != INVALID_HANDLE_VALUE) {
            handles_.push_back(h);
        }
        return h;
    }

  private:
    std::vector<HANDLE> handles_;
};

SECURITY_ATTRIBUTES inheritable() {
    SECURITY_ATTRIBUTES sa{};
    sa.nLength = sizeof sa;
    sa.bInheritHandle = TRUE;
    return sa;
}

HANDLE openOutput(const Output& output, DWORD standard, HANDLE pipeEnd, OwnedHandles& owned) {
    switch (output.to) {
        case Output::To::Inherit: {
            // Only an inheritable handle may be handed on; the console's own need not be one.
            HANDLE own = ::GetStdHandle(standard);
            HANDLE copy = nullptr;
            if (own == nullptr || own == INVALID_HANDLE_VALUE ||
                !::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &copy, 0, TRUE,
                                   DUPLICATE_SAME_ACCESS)) {
                return nullptr;
            }
            return owned.keep(copy);
        }
        case Output::To::File: {
            SECURITY_ATTRIBUTES sa = inheritable();
            HANDLE h = owned.keep(::CreateFileW(output.file.c_str(), GENERIC_WRITE,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, CREATE_ALWAYS,
                                                FILE_ATTRIBUTE_NORMAL, nullptr));
            if (h == INVALID_HANDLE_VALUE) {
                throw std::runtime_error("cannot create " + pathToUtf8(output.file));
            }
            return h;
        }
        case Output::To::Pipe:
            return pipeEnd;
    }
    return nullptr;
}

}  // namespace

Child startProcess(const std::filesystem::path& exe, const std::vector<std::string>& args,
                   const std::vector<std::string>& env, const Output& out, const Output& err) {
    OwnedHandles owned;
    SECURITY_ATTRIBUTES sa = inheritable();
    HANDLE pipeRead = nullptr;
    HANDLE pipeWrite = nullptr;
    if (out.to == Output::To::Pipe || err.to == Output::To::Pipe) {
        if (!::CreatePipe(&pipeRead, &pipeWrite, &sa, 0)) {
            throw std::runtime_error("CreatePipe failed");
        }
        owned.keep(pipeWrite);
        // Only the writing end goes to the child: it sees the end of the output when the child is gone.
        ::SetHandleInformation(pipeRead, HANDLE_FLAG_INHERIT, 0);
    }
    auto closeReadEnd = [&] {
        if (pipeRead != nullptr) {
            ::CloseHandle(pipeRead);
        }
    };

    HANDLE input = owned.keep(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                                            OPEN_EXISTING, 0, nullptr));
    STARTUPINFOEXW info{};
    info.StartupInfo.cb = sizeof info;
    info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    info.StartupInfo.hStdInput = input;
    try {
        info.StartupInfo.hStdOutput = openOutput(out, STD_OUTPUT_HANDLE, pipeWrite, owned);
        info.StartupInfo.hStdError = openOutput(err, STD_ERROR_HANDLE, pipeWrite, owned);
    } catch (...) {
        closeReadEnd();
        throw;
    }

    // Only these handles are inherited, so that a child started by another thread of the test does not
    // keep this child's pipe open.
    std::vector<HANDLE> inherited;
    for (HANDLE h : {info.StartupInfo.hStdInput, info.StartupInfo.hStdOutput, info.StartupInfo.hStdError}) {
        if (h != nullptr && h != INVALID_HANDLE_VALUE &&
            std::find(inherited.begin(), inherited.end(), h) == inherited.end()) {
            inherited.push_back(h);
        }
    }
    SIZE_T listSize = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
    std::vector<char> listBuffer(listSize);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listBuffer.data());
    bool listMade = ::InitializeProcThreadAttributeList(list, 1, 0, &listSize) &&
                    ::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                                inherited.size() * sizeof(HANDLE), nullptr, nullptr);
    info.lpAttributeList = listMade ? list : nullptr;

    std::wstring commandLine = commandLineOf(exe, args);
    std::wstring environment = environmentBlockOf(env);
    PROCESS_INFORMATION process{};
    // A process group of its own, so that a Ctrl+Break event reaches this child alone.
    const DWORD flags =
        CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP | (listMade ? EXTENDED_STARTUPINFO_PRESENT : 0);
    const BOOL started = ::CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags,
                                          environment.data(), nullptr, &info.StartupInfo, &process);
    if (listMade) {
        ::DeleteProcThreadAttributeList(list);
    }
    if (!started) {
        closeReadEnd();
        throw std::runtime_error("cannot start " + pathToUtf8(exe) + ": error " +
                                 std::to_string(::GetLastError()));
    }
    ::CloseHandle(process.hThread);
    return Child{reinterpret_cast<Handle>(process.hProcess),
                 pipeRead == nullptr ? kNoHandle : reinterpret_cast<Handle>(pipeRead)};
}

std::optional<int> waitProcess(Handle process, std::optional<Duration> timeout) {
    DWORD wait = INFINITE;
    if (timeout) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*timeout).count();
        wait = static_cast<DWORD>(std::clamp<std::int64_t>(ms, 0, INFINITE - 1));
    }
    if (::WaitForSingleObject(asHandle(process), wait) != WAIT_OBJECT_0) {
        return std::nullopt;
    }
    DWORD code = 0;
    ::GetExitCodeProcess(asHandle(process), &code);
    ::CloseHandle(asHandle(process));
    return static_cast<int>(code);
}

void killProcess(Handle process) {
    ::TerminateProcess(asHandle(process), 1);
    ::WaitForSingleObject(asHandle(process), INFINITE);
    ::CloseHandle(asHandle(process));
}

bool requestStop(Handle process, StopRequest) {
    return ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, ::GetProcessId(asHandle(process))) != 0;
}

bool stopsMayBeLost() {
    // Wine without a terminal accepts a console event and hands it to nobody; Windows delivers it.
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::int64_t processId(Handle process) {
    return ::GetProcessId(asHandle(process));
}

std::string asText(std::string output) {
    std::string text;
    text.reserve(output.size());
    for (std::size_t i = 0; i < output.size(); ++i) {
        if (output[i] != '\r' || i + 1 >= output.size() || output[i + 1] != '\n') {
            text += output[i];
        }
    }
    return text;
}

bool readPipe(Handle pipe, std::string& into, SteadyTime deadline) {
    // An anonymous pipe cannot be waited on with a time limit; what it holds is looked at instead.
    for (;;) {
        DWORD available = 0;
        if (!::PeekNamedPipe(asHandle(pipe), nullptr, 0, nullptr, &available, nullptr)) {
            return false;  // the writing end is closed: the child has ended
        }
        if (available > 0) {
            char buffer[4096];
            DWORD got = 0;
            if (!::ReadFile(asHandle(pipe), buffer, std::min<DWORD>(available, sizeof buffer), &got,
                            nullptr) ||
                got == 0) {
                return false;
            }
            into.append(buffer, got);
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        ::Sleep(5);
    }
}

void closePipe(Handle pipe) {
    if (pipe != kNoHandle) {
        ::CloseHandle(asHandle(pipe));
    }
}

}  // namespace zarvek::testing::os
