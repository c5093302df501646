/*
 * Swaps the launcher's executable in three steps, each reported to the callback once it has
 * succeeded.
 */
#include "launcher/exe_swap.h"

#include <system_error>

namespace zarvek {

Status swapExecutable(const std::filesystem::path& exe, const std::filesystem::path& fresh,
                      const std::filesystem::path& old,
                      const std::function<void(std::string_view)>& afterStep) {
    // Calling an empty std::function would throw, hence the test.
    auto step = [&](std::string_view name) {
        if (afterStep) {
            afterStep(name);
        }
    };
    std::error_code ec;
    // An absent old is no error. It has to go first, because a hard link cannot be made over an
    // existing name.
    std::filesystem::remove(old, ec);
    if (ec) {
        return fail(Error("прежняя копия лаунчера не удалена: " + ec.message()));
    }
    step("remove old");
    // The running file keeps its name throughout; it only gains a second one.
    std::filesystem::create_hard_link(exe, old, ec);
    if (ec) {
        std::error_code copied;
        std::filesystem::copy_file(exe, old, std::filesystem::copy_options::overwrite_existing, copied);
        if (copied) {
            return fail(Error("копия лаунчера не сохранена: " + copied.message()));
        }
    }
    step("keep old");
    // The rename replaces only the name, so old still leads to the previous contents. fresh must
    // be on the same volume as exe, or this fails.
    std::filesystem::rename(fresh, exe, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(old,
                                ignored);  // the executable is untouched; a stale copy would only mislead
        return fail(Error("новый файл не занял место лаунчера: " + ec.message()));
    }
    step("rename new");
    return {};
}

}  // namespace zarvek
