#include <fmt/format.h>

#include "base/file.h"
#include "content/index.h"
#include "launcher/launcher.h"

namespace zarvek {

namespace {

constexpr std::string_view kNoConnection = "Нет связи с сайтом проекта. Проверьте подключение к интернету.";
constexpr std::string_view kBrowserCheck =
    "Сайт проекта включил проверку браузера (защита от атак) и не отдаёт настройки лаунчеру. Попробуйте "
    "позже.";
constexpr std::string_view kOfflinePlay =
    "Нет связи с сайтом — проверить обновления не получилось. Играть можно.";
constexpr std::string_view kMalformed = "Сборка на сайте описана с ошибкой. Сообщите администрации проекта.";

// Clears a flag on every way out of the scope that set it.
struct FlagReset {
    std::atomic<bool>& flag;
    ~FlagReset() { flag.store(false); }
};

}  // namespace

void Launcher::refreshAfterChange() {
    refreshAgain_ = true;
    tasks_.spawn([this] { Refresh(); });
}

void Launcher::Refresh() {
    bool expected = false;
    if (!refreshing_.compare_exchange_strong(expected, true)) {
        return;
    }
    FlagReset reset{refreshing_};
    refreshAgain_ = false;
    refreshOnce();
    // A change that asked for a refresh while this one ran gets one that sees it.
    while (refreshAgain_.exchange(false) && !stop_.cancelled()) {
        refreshOnce();
    }
}

void Launcher::refreshOnce() {
    std::optional<RemoteConfig> cfg;
    std::string cfgURL;
    std::optional<Error> lastError;
    for (const std::string& address : opt_.ConfigURLs) {
        auto fetched = httpGet(address, kConfigLimit);
        if (!fetched) {
            lastError = fetched.error();
            continue;
        }
        auto parsed = ParseConfig(*fetched, address);
        if (!parsed) {
            lastError = parsed.error();
            continue;
        }
        (void)writeFileAtomic(opt_.DataDir / kConfigCacheName, encodeConfigCache(address, *fetched));
        cfg = std::move(*parsed);
        cfgURL = address;
        break;
    }

    if (cfg) {
        bool idle = false;
        {
            std::lock_guard lock(mu_);
            cfg_ = *cfg;
            cfgURL_ = cfgURL;
            online_ = true;
            syncServersLocked();
            idle = idleLocked();
        }
        tasks_.spawn([this] { queryServers(); });
        checkLauncherUpdate(*cfg, cfgURL);
        if (!idle) {
            return;
        }
        ManifestFetch fetched = fetchManifest(cfgURL, *cfg);
        if (fetched.man) {
            std::lock_guard lock(mu_);
            bool unchanged = phase_ == phase::Ready && !manCached_ && man_ && fetched.raw == manRaw_;
            if (idleLocked()) {
                setManifestLocked(std::move(*fetched.man), std::move(fetched.raw), false, fetched.filesURL);
            }
            if (unchanged) {
                // The game was ready with this very manifest: nothing to check.
                notice_.clear();
                return;
            }
        } else {
            std::lock_guard lock(mu_);
            if (idleLocked() && !manCached_) {
                man_.reset();
                manRaw_.clear();
                manTotal_ = 0;
            }
        }
        evaluate(fetched.notice);
        return;
    }

    if (lastError) {
        log_.Printf("настройки с сайта не получены: {}", lastError->logText());
    }
    bool neverConfigured = false;
    {
        std::lock_guard lock(mu_);
        online_ = false;
        neverConfigured = cfgURL_.empty();
    }
    if (neverConfigured) {
        // Offline from the start: the copy of the last configuration keeps servers and links usable.
        if (auto text = readFile(opt_.DataDir / kConfigCacheName, kConfigLimit * 8)) {
            if (auto cache = decodeConfigCache(*text)) {
                if (auto parsed = ParseConfig(cache->Body, cache->URL)) {
                    std::lock_guard lock(mu_);
                    cfg_ = std::move(*parsed);
                    cfgURL_ = cache->URL;
                    syncServersLocked();
                }
            }
        }
    }
    if (lastError && lastError->is(errWebPage)) {
        evaluate(std::string(kBrowserCheck));
    } else {
        evaluate(std::string(kNoConnection));
    }
}

Launcher::ManifestFetch Launcher::fetchManifest(const std::string& cfgURL, const RemoteConfig& cfg) {
    ManifestFetch out;
    auto address = ResolveURL(cfgURL, cfg.Manifest);
    if (!address) {
        out.notice = "В настройках на сайте неверно указан адрес сборки.";
        return out;
    }
    auto fetched = httpGet(*address, kManifestLimit);
    if (!fetched && fetched.error().httpStatus() == 404) {
        out.notice = "Сборка игры ещё не опубликована. Загляните позже.";
        return out;
    }
    if (!fetched) {
        log_.Printf("манифест не получен: {}", fetched.error().logText());
        out.notice = "Не удалось получить список файлов сборки. Проверьте подключение к интернету.";
        return out;
    }
    Manifest man;
    if (auto opened = Open("manifest", *fetched, opt_.PubKey, man); !opened) {
        log_.Printf("манифест отклонён: {}", opened.error().text());
        out.notice = "Сборка на сайте не прошла проверку подписи. Сообщите администрации проекта.";
        return out;
    }
    if (auto valid = man.Validate(); !valid) {
        log_.Printf("манифест отклонён: {}", valid.error().text());
        out.notice = std::string(kMalformed);
        return out;
    }
    auto filesURL = ResolveURL(*address, man.FilesURL.empty() ? std::string("game/") : man.FilesURL);
    if (!filesURL) {
        out.notice = std::string(kMalformed);
        return out;
    }
    out.man = std::move(man);
    out.raw = std::move(*fetched);
    out.filesURL = *filesURL;
    return out;
}

void Launcher::setManifestLocked(Manifest man, std::string raw, bool cached, std::string filesURL) {
    manTotal_ = man.TotalSize();
    man_ = std::move(man);
    manRaw_ = std::move(raw);
    manCached_ = cached;
    filesURL_ = std::move(filesURL);
}

bool Launcher::loadSavedManifestLocked() {
    auto raw =
        readFile(std::filesystem::path(set_.GameDir) / kStateDirName / "manifest.json", kManifestLimit);
    if (!raw) {
        return false;
    }
    Manifest man;
    if (!Open("manifest", *raw, opt_.PubKey, man) || !man.Validate()) {
        return false;
    }
    // Offline: the files address is kept from an earlier online refresh, if there was one.
    setManifestLocked(std::move(man), std::move(*raw), true, filesURL_);
    return true;
}

void Launcher::evaluate(const std::string& notice) {
    std::unique_lock lock(mu_);
    if (!idleLocked()) {
        return;
    }
    notice_ = notice;
    if (!man_ && !set_.GameDir.empty()) {
        loadSavedManifestLocked();
    }
    if (!man_) {
        phase_ = phase::Unavailable;
        return;
    }
    if (manCached_) {
        Index index = LoadIndex(set_.GameDir);
        if (index.Version == man_->Version && !index.Files.empty()) {
            phase_ = phase::Ready;
            instVer_ = index.Version;
            if (!notice_.empty()) {
                notice_ = std::string(kOfflinePlay);
            }
        } else {
            phase_ = phase::Unavailable;
        }
        return;
    }
    if (!set_.GameDir.empty()) {
        lock.unlock();
        startJob(jobKind::jobCheck);
        return;
    }
    phase_ = phase::Install;
    fresh_ = true;
    needBytes_ = manTotal_;
    needFiles_ = static_cast<int>(man_->Files.size());
}

std::string Launcher::needPhase() {
    std::lock_guard lock(mu_);
    return std::string(fresh_ ? phase::Install : phase::Update);
}

}  // namespace zarvek
