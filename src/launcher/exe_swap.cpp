#include "launcher/exe_swap.h"

#include <system_error>

#include "base/file_io.h"

namespace zarvek {

namespace {

// The one place where the system decides how the swap goes; both ways compile everywhere.
#ifdef _WIN32
constexpr bool kWindowsSystem = true;
#else
constexpr bool kWindowsSystem = false;
#endif

// POSIX: the running file keeps its name throughout; it only gains a second one, and the new file takes
// the name in one rename over it.
Status swapByLink(const std::filesystem::path& exe, const std::filesystem::path& fresh,
                  const std::filesystem::path& old, const std::function<void(std::string_view)>& step) {
    std::error_code ec;
    std::filesystem::create_hard_link(exe, old, ec);
    if (ec) {
        std::error_code copied;
        std::filesystem::copy_file(exe, old, std::filesystem::copy_options::overwrite_existing, copied);
        if (copied) {
            return fail(Error("копия лаунчера не сохранена: " + copied.message()));
        }
    }
    step("keep old");
    if (auto renamed = renameOver(fresh, exe); !renamed) {
        (void)removeFile(old);  // the executable is untouched; a stale copy would only mislead
        return fail(Error::wrapf(renamed.error(), "новый файл не занял место лаунчера: {}"));
    }
    return {};
}

// Windows: a running program cannot be replaced, but it can be renamed. So the running file moves aside
// to `old` and the new file takes the free name; should that fail, the running file is moved back.
Status swapByRenames(const std::filesystem::path& exe, const std::filesystem::path& fresh,
                     const std::filesystem::path& old, const std::function<void(std::string_view)>& step) {
    if (auto moved = renameOver(exe, old); !moved) {
        return fail(Error::wrapf(moved.error(), "копия лаунчера не сохранена: {}"));
    }
    step("keep old");
    if (auto renamed = renameOver(fresh, exe); !renamed) {
        (void)renameOver(old, exe);
        return fail(Error::wrapf(renamed.error(), "новый файл не занял место лаунчера: {}"));
    }
    return {};
}

}  // namespace

Status swapExecutable(const std::filesystem::path& exe, const std::filesystem::path& fresh,
                      const std::filesystem::path& old,
                      const std::function<void(std::string_view)>& afterStep) {
    auto step = [&](std::string_view name) {
        if (afterStep) {
            afterStep(name);
        }
    };
    // Without the new file nothing is touched: on Windows the running file would move aside for nothing.
    if (auto info = fileInfo(fresh, Links::DoNotFollow); !info) {
        return fail(fileError("новый файл не занял место лаунчера:", fresh, info.error()));
    }
    if (fileInfo(old, Links::DoNotFollow)) {
        if (auto removed = removeFile(old); !removed) {
            return fail(Error::wrapf(removed.error(), "прежняя копия лаунчера не удалена: {}"));
        }
    }
    step("remove old");
    ZTRY(kWindowsSystem ? swapByRenames(exe, fresh, old, step) : swapByLink(exe, fresh, old, step));
    step("rename new");
    return {};
}

}  // namespace zarvek
