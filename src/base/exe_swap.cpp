#include "base/exe_swap.h"

#include <array>
#include <system_error>

#include "base/file.h"
#include "base/file_io.h"
#include "base/folder.h"
#include "base/system.h"

namespace zarvek {

namespace {

using StepHook = std::function<void(std::string_view)>;

// The three names of one swap, in the folder that holds them.
struct SwapNames {
    std::filesystem::path exe, fresh, old;
};

// A copy of `from` under `to`, both in `folder`: the source is never read through a link, the copy is a
// new file of this folder.
Status copyInFolder(const Folder& folder, const std::filesystem::path& from,
                    const std::filesystem::path& to) {
    auto source = ZTRY(folder.openRead(from));
    auto target = ZTRY(folder.create(to, 0755));
    auto copied = [&]() -> Status {
        std::array<char, 65536> buffer{};
        for (;;) {
            std::size_t got = ZTRY(source.read(buffer.data(), buffer.size()));
            if (got == 0) {
                break;
            }
            ZTRY(target.writeAll(std::string_view(buffer.data(), got)));
        }
        ZTRY(target.setPermissions(0755));
        return target.close();
    }();
    if (!copied) {
        // The copy failed already: closing and removing the half-written file are clean-up, its error told.
        (void)target.close();
        (void)folder.removeFile(to);
    }
    return copied;
}

// POSIX: the running file keeps its name throughout; it only gains a second one, and the new file takes
// the name in one rename over it.
Status swapByLink(const Folder& folder, const std::filesystem::path& exe, const SwapNames& names,
                  const StepHook& step) {
    auto current = folder.info(names.exe);
    // Only a program of this folder is worth keeping: a link under the name leads to a file of someone
    // else's, which is neither copied nor given a second name here.
    const bool keep = current && current->type == FileType::Regular;
    if (keep) {
        // link(2) neither follows a link at either name nor replaces an entry that took `old` meanwhile.
        std::filesystem::path old = exe.parent_path() / names.old;
        std::error_code linked;
        std::filesystem::create_hard_link(exe, old, linked);
        if (linked) {
            if (auto copied = copyInFolder(folder, names.exe, names.old); !copied) {
                return fail(Error::wrapf(copied.error(), "копия лаунчера не сохранена: {}"));
            }
        }
        step("keep old");
    }
    if (auto renamed = folder.rename(names.fresh, names.exe); !renamed) {
        if (keep) {
            (void)folder.removeFile(names.old);  // the executable is untouched; a stale copy would mislead
        }
        return fail(Error::wrapf(renamed.error(), "новый файл не занял место лаунчера: {}"));
    }
    return {};
}

// Windows: a running program cannot be replaced, but it can be renamed. So the running file moves aside
// to `old` and the new file takes the free name; should that fail, the running file is moved back.
Status swapByRenames(const Folder& folder, const SwapNames& names, const StepHook& step) {
    const bool present = folder.info(names.exe).has_value();
    if (present) {
        if (auto moved = folder.rename(names.exe, names.old); !moved) {
            return fail(Error::wrapf(moved.error(), "копия лаунчера не сохранена: {}"));
        }
        step("keep old");
    }
    if (auto renamed = folder.rename(names.fresh, names.exe); !renamed) {
        if (present) {
            // Puts the old launcher back under its name; if even that fails, the kept copy is still there.
            (void)folder.rename(names.old, names.exe);
        }
        return fail(Error::wrapf(renamed.error(), "новый файл не занял место лаунчера: {}"));
    }
    return {};
}

}  // namespace

Status swapExecutable(const std::filesystem::path& exe, const std::filesystem::path& fresh,
                      const std::filesystem::path& old, const StepHook& afterStep) {
    auto step = [&](std::string_view name) {
        if (afterStep) {
            afterStep(name);
        }
    };
    const std::filesystem::path where = exe.parent_path();
    if (fresh.parent_path() != where || old.parent_path() != where || !exe.has_filename() ||
        !fresh.has_filename() || !old.has_filename()) {
        return fail(Error("новый файл не занял место лаунчера: файлы не в одной папке"));
    }
    const SwapNames names{exe.filename(), fresh.filename(), old.filename()};
    auto folder = Folder::open(where);
    if (!folder) {
        return fail(fileError("нет доступа к папке лаунчера", where, folder.error()));
    }
    // Without the new file nothing is touched: on Windows the running file would move aside for nothing.
    // A link under the new file's name is no build of ours: it would leave the executable's name leading
    // wherever the link points.
    auto info = folder->info(names.fresh);
    if (!info) {
        return fail(fileError("новый файл не занял место лаунчера:", fresh, info.error()));
    }
    if (info->type != FileType::Regular) {
        return fail(fileError("новый файл не занял место лаунчера:", fresh, Error("это не обычный файл")));
    }
    if (folder->info(names.old)) {
        if (auto removed = folder->removeFile(names.old); !removed) {
            return fail(Error::wrapf(removed.error(), "прежняя копия лаунчера не удалена: {}"));
        }
    }
    step("remove old");
    ZTRY(kWindowsSystem ? swapByRenames(*folder, names, step) : swapByLink(*folder, exe, names, step));
    // Makes the renames durable; the swap is complete either way.
    (void)folder->flushEntries();
    step("rename new");
    return {};
}

}  // namespace zarvek
