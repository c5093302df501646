#include "launcher/launcher.h"
#include "platform/process.h"

namespace zarvek {

Result<ShotList> Launcher::Shots() {
    return shots_.Shots();
}

Result<std::filesystem::path> Launcher::ShotFile(std::string_view name, bool full) {
    return shots_.ShotFile(name, full);
}

Status Launcher::DeleteShot(std::string_view name) {
    ZTRY(shots_.shotPath(name));
    if (auto removed = shots_.remove(name); !removed) {
        log_.Printf("снимок {} не удалён: {}", name, removed.error().logText());
        return fail("Не удалось удалить снимок");
    }
    return {};
}

Status Launcher::OpenShot(std::string_view name) {
    std::filesystem::path path = ZTRY(shots_.shotPath(name));
    return openInExplorer(path);
}

Status Launcher::OpenShotsDir() {
    std::filesystem::path dir = ZTRY(shots_.ensureShotsDir());
    return openInExplorer(dir);
}

}  // namespace zarvek
