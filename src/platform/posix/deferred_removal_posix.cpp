#include <fmt/format.h>

#include "base/file.h"
#include "platform/deferred_removal.h"
#include "platform/posix/spawn_posix.h"

extern char** environ;

namespace zarvek {

namespace {

std::string seconds(Duration d) {
    double s = d.count() > 0 ? static_cast<double>(d.count()) / 1e9 : 0.0;
    return fmt::format("{:.3f}", s);
}

std::string command(RemovalKind kind, std::size_t n) {
    // Always in double quotes: the shell expands the variable once and never splits or globs its text.
    std::string var = fmt::format("\"$ZARVEK_RM{}\"", n);
    switch (kind) {
        case RemovalKind::File:
            return fmt::format("if [ -e {0} ] || [ -L {0} ]; then rm -f -- {0}; fi", var);
        case RemovalKind::Tree:
            return fmt::format("if [ -e {0} ] || [ -L {0} ]; then rm -rf -- {0}; fi", var);
        case RemovalKind::EmptyFolder:
            return fmt::format("if [ -d {0} ]; then rmdir -- {0}; fi", var);
    }
    return ":";
}

}  // namespace

std::optional<char> deferredRemovalBadChar(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) {
        return '\0';
    }
    return std::nullopt;
}

std::string deferredRemovalScript(const std::vector<RemovalKind>& kinds, RemovalWaits waits) {
    std::string pass;
    for (std::size_t n = 0; n < kinds.size(); ++n) {
        pass += command(kinds[n], n) + "\n";
    }
    return "sleep " + seconds(waits.first) + "\n" + pass + "sleep " + seconds(waits.second) + "\n" + pass;
}

Status startDeferredRemoval(const std::vector<Removal>& removals, RemovalWaits waits) {
    std::vector<RemovalKind> kinds;
    std::vector<std::string> entries;
    for (std::size_t n = 0; n < removals.size(); ++n) {
        const std::string& path = removals[n].path.native();
        if (!removals[n].path.is_absolute() || deferredRemovalBadChar(path)) {
            return fail("отложенное удаление: недопустимый путь");
        }
        kinds.push_back(removals[n].kind);
        entries.push_back(fmt::format("ZARVEK_RM{}={}", n, path));
    }
    if (kinds.empty()) {
        return {};
    }
    std::string script = deferredRemovalScript(kinds, waits);

    std::vector<char*> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        if (std::string_view(*e).starts_with("ZARVEK_RM")) {
            continue;  // an inherited variable must not stand in for one of ours
        }
        env.push_back(*e);
    }
    for (auto& entry : entries) {
        env.push_back(entry.data());
    }
    env.push_back(nullptr);

    // A session of its own, so the helper lives on when we end and gets no signal of our terminal; it
    // runs from the root, so no folder it removes is its working folder.
    return posix::spawnDetached("/bin/sh", {"-c", script}, "/", false, env.data());
}

}  // namespace zarvek
