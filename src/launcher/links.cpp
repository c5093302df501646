/*
 * Opens web addresses and folders outside the launcher and passes minimise and quit to the shell,
 * if there is one. Addresses and the game folder are copied under mu_ and used after its release,
 * so a slow open holds nobody up. Both link methods end in openURL, which alone accepts or refuses
 * an address.
 */
#include "base/file_io.h"
#include "base/path_text.h"
#include "base/text.h"
#include "launcher/launcher.h"
#include "platform/process.h"

namespace zarvek {

Status Launcher::openURL(const std::string& address) {
    if (address.empty()) {
        return fail("Ссылка пока не задана");
    }
    if (!address.starts_with("https://") && !address.starts_with("http://")) {
        return fail("Недопустимая ссылка");
    }
    if (opt_.Shell != nullptr) {
        opt_.Shell->OpenURL(address);
    }
    return {};
}

Status Launcher::OpenLink(std::string_view key) {
    std::string address;
    {
        MutexLock lock(mu_);
        // An unknown key leaves the address empty, which openURL turns into an error.
        if (auto it = cfg_.Links.find(std::string(key)); it != cfg_.Links.end()) {
            address = it->second;
        }
    }
    return openURL(address);
}

Status Launcher::OpenNews(std::int64_t index) {
    std::string address;
    {
        MutexLock lock(mu_);
        // With 3 items, -1 and 3 both fall through to openURL's empty-address error.
        if (index >= 0 && index < static_cast<std::int64_t>(cfg_.News.size())) {
            address = cfg_.News[static_cast<std::size_t>(index)].URL;
        }
    }
    return openURL(address);
}

Status Launcher::OpenGameDir() {
    std::string dir;
    {
        MutexLock lock(mu_);
        dir = set_.GameDir;
    }
    if (dir.empty()) {
        return fail("Игра ещё не установлена");
    }
    const std::filesystem::path folder = pathFromUtf8(dir);
    if (auto info = fileInfo(folder, Links::Follow); !info || info->type != FileType::Directory) {
        return fail("Папка игры не найдена");
    }
    return openInExplorer(folder);
}

Status Launcher::OpenDataDir() {
    return openInExplorer(opt_.DataDir);
}

void Launcher::Minimize() {
    if (opt_.Shell != nullptr) {
        opt_.Shell->Minimize();
    }
}

void Launcher::Quit() {
    // Comes first so that a running job is asked to pause before the shell quits.
    Stop();
    if (opt_.Shell != nullptr) {
        opt_.Shell->Quit();
    }
}

}  // namespace zarvek
