#include "cli/program.h"

#include <windows.h>

#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>

#include "base/win32/wide.h"

namespace zarvek::cli {

namespace {

UINT consoleCodePageBefore = 0;

void restoreConsoleCodePage() {
    SetConsoleOutputCP(consoleCodePageBefore);
}

}  // namespace

std::vector<std::string> programArguments(int argc, char** argv) {
    std::vector<std::string> words;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        // Only when the system runs out of memory; the ANSI words are better than none.
        for (int i = 1; i < argc; ++i) {
            words.emplace_back(argv[i]);
        }
        return words;
    }
    for (int i = 1; i < count; ++i) {
        words.push_back(win32::narrow(wide[i]));
    }
    LocalFree(wide);
    return words;
}

std::filesystem::path programPath() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return {};
        }
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::path(buffer);
        }
        // Cut to fit: ask again with room to spare (long paths reach 32767 characters).
        if (buffer.size() >= 32768) {
            return {};
        }
        buffer.resize(buffer.size() * 2);
    }
}

void prepareStandardOutput() {
    std::fflush(stdout);
    std::fflush(stderr);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    const UINT before = GetConsoleOutputCP();
    // No console (output into a pipe of a program without one), or UTF-8 already: nothing to change.
    if (before == 0 || before == CP_UTF8 || consoleCodePageBefore != 0) {
        return;
    }
    if (SetConsoleOutputCP(CP_UTF8)) {
        // The code page belongs to the console, which outlives us: give the shell back what it had.
        consoleCodePageBefore = before;
        std::atexit(restoreConsoleCodePage);
    }
}

}  // namespace zarvek::cli
