#include <fmt/format.h>

#include "base/file.h"
#include "base/path_text.h"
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
    // The flag goes up before the task is queued: if a run is already going, the spawned Refresh
    // returns at its first test and the running one finds the flag in its loop.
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
    bool reached = refreshOnce();
    // A change that asked for a refresh while this one ran gets one that sees it.
    while (refreshAgain_.exchange(false) && !stop_.cancelled()) {
        reached = refreshOnce();
    }
    refreshFailed_ = !reached;
}

bool Launcher::refreshOnce() {
    ConfigFetch fetched = fetchConfig();
    if (fetched.cfg) {
        return refreshOnline(*fetched.cfg, fetched.url);
    }
    refreshOffline(fetched.lastError);
    return false;
}

Launcher::ConfigFetch Launcher::fetchConfig() {
    ConfigFetch out;
    for (const std::string& address : opt_.ConfigURLs) {
        auto fetched = httpGet(address, kConfigLimit);
        if (!fetched) {
            out.lastError = fetched.error();
            continue;
        }
        auto parsed = ParseConfig(*fetched, address);
        if (!parsed) {
            out.lastError = parsed.error();
            continue;
        }
        // Only a start without a connection reads the copy; losing it costs nothing while online.
        if (auto cached =
                writeFileAtomic(opt_.DataDir / kConfigCacheName, encodeConfigCache(address, *fetched));
            !cached) {
            log_.Printf("копия настроек не сохранена: {}", cached.error().logText());
        }
        out.cfg = std::move(*parsed);
        out.url = address;
        return out;
    }
    return out;
}

bool Launcher::refreshOnline(const RemoteConfig& cfg, const std::string& cfgURL) {
    bool idle = false;
    {
        MutexLock lock(mu_);
        cfg_ = cfg;
        cfgURL_ = cfgURL;
        online_ = true;
        syncServersLocked();
        idle = idleLocked();
    }
    tasks_.spawn([this] { queryServers(); });
    checkLauncherUpdate(cfg, cfgURL);
    if (!idle) {
        return true;
    }
    ManifestFetch fetched = fetchManifest(cfgURL, cfg);
    if (!adoptManifest(fetched)) {
        return true;
    }
    evaluate(fetched.notice);
    return !fetched.unreachable;
}

bool Launcher::adoptManifest(ManifestFetch& fetched) {
    MutexLock lock(mu_);
    if (!fetched.man) {
        if (idleLocked() && !manCached_) {
            dropManifestLocked();
        }
        return true;
    }
    bool unchanged = phase_ == Phase::Ready && !manCached_ && man_ && manRaw_ && fetched.raw == *manRaw_;
    if (idleLocked()) {
        setManifestLocked(std::move(*fetched.man), std::move(fetched.raw), false, fetched.filesURL);
    }
    if (unchanged) {
        // The game was ready with this very manifest: nothing to check.
        notice_.clear();
        return false;
    }
    return true;
}

void Launcher::refreshOffline(const std::optional<Error>& lastError) {
    if (lastError) {
        log_.Printf("настройки с сайта не получены: {}", lastError->logText());
    }
    bool neverConfigured = false;
    {
        MutexLock lock(mu_);
        online_ = false;
        neverConfigured = cfgURL_.empty();
    }
    if (neverConfigured) {
        loadCachedConfig();
    }
    if (lastError && lastError->is(errWebPage)) {
        evaluate(std::string(kBrowserCheck));
    } else {
        evaluate(std::string(kNoConnection));
    }
}

void Launcher::loadCachedConfig() {
    // Offline from the start: the copy of the last configuration keeps servers and links usable.
    auto text = readFile(opt_.DataDir / kConfigCacheName, kConfigLimit * 8);
    if (!text) {
        return;
    }
    auto cache = decodeConfigCache(*text);
    if (!cache) {
        return;
    }
    auto parsed = ParseConfig(cache->Body, cache->URL);
    if (!parsed) {
        return;
    }
    MutexLock lock(mu_);
    cfg_ = std::move(*parsed);
    cfgURL_ = cache->URL;
    syncServersLocked();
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
        out.unreachable = true;
        return out;
    }
    auto opened = Open<Manifest>("manifest", *fetched, opt_.PubKey);
    if (!opened) {
        log_.Printf("манифест отклонён: {}", opened.error().text());
        out.notice = "Сборка на сайте не прошла проверку подписи. Сообщите администрации проекта.";
        return out;
    }
    Manifest man = std::move(*opened);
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
    // The total is taken before man is moved from. Each call makes new shared objects, so holders
    // of the previous pointer keep a complete manifest, and evaluate can notice a replacement by
    // comparing pointers.
    manTotal_ = man.TotalSize();
    man_ = std::make_shared<const Manifest>(std::move(man));
    manRaw_ = std::make_shared<const std::string>(std::move(raw));
    manCached_ = cached;
    filesURL_ = std::move(filesURL);
}

// filesURL_ is left alone, because evaluate reuses it when it installs the saved manifest.
void Launcher::dropManifestLocked() {
    man_.reset();
    manRaw_.reset();
    manCached_ = false;
    manTotal_ = 0;
}

namespace {

struct SavedManifest {
    Manifest man;
    std::string raw;
};

// The signed manifest a finished job saved in the state folder, when it is still genuine and well-formed.
std::optional<SavedManifest> readSavedManifest(const std::string& gameDir, const PublicKey& key) {
    auto raw = readFile(pathFromUtf8(gameDir) / kStateDirName / "manifest.json", Launcher::kManifestLimit);
    if (!raw) {
        return std::nullopt;
    }
    auto man = Open<Manifest>("manifest", *raw, key);
    if (!man || !man->Validate()) {
        return std::nullopt;
    }
    return SavedManifest{std::move(*man), std::move(*raw)};
}

// What the offline verdict needs of the index: its version, and whether it lists any file.
struct IndexSummary {
    std::string version;
    bool hasFiles = false;
};

IndexSummary summarizeIndex(const std::string& gameDir) {
    Index index = LoadIndex(pathFromUtf8(gameDir));
    return IndexSummary{std::move(index.Version), !index.Files.empty()};
}

}  // namespace

void Launcher::evaluate(const std::string& notice) {
    // The saved manifest and the index are read and checked without the mutex (a large build takes about
    // a second); the verdict is applied under it if the launcher is still idle on the same folder and the
    // same manifest, and otherwise made again from what is there now.
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::string dir;
        std::shared_ptr<const Manifest> seen;
        bool wantSaved = false;
        bool cachedInForce = false;
        {
            MutexLock lock(mu_);
            if (!idleLocked()) {
                return;
            }
            dir = set_.GameDir;
            // Holding this reference keeps the object alive, so its address cannot be reused and
            // the pointer comparison further down is reliable.
            seen = man_;
            wantSaved = !man_ && !dir.empty();
            cachedInForce = man_ && manCached_;
        }
        std::optional<SavedManifest> saved;
        if (wantSaved) {
            saved = readSavedManifest(dir, opt_.PubKey);
        }
        std::optional<IndexSummary> index;
        // Only the offline verdict needs the index; an online manifest leads to a check job or to
        // a fresh install.
        if (cachedInForce || saved) {
            index = summarizeIndex(dir);
        }

        MutexLock lock(mu_);
        if (!idleLocked()) {
            return;
        }
        if (set_.GameDir != dir || man_ != seen) {
            continue;
        }
        notice_ = notice;
        if (saved) {
            // Offline: the files address is kept from an earlier online refresh, if there was one.
            setManifestLocked(std::move(saved->man), std::move(saved->raw), true, filesURL_);
        }
        if (!man_) {
            setPhaseLocked(Phase::Unavailable, "нет сборки");
            return;
        }
        if (manCached_) {
            // Playing offline needs the same version and at least one listed file: a manifest 1.4
            // with index 1.4 and files gives Ready, with index 1.3 it gives Unavailable.
            if (index && index->version == man_->Version && index->hasFiles) {
                setPhaseLocked(Phase::Ready, "сохранённая сборка совпадает с установленной");
                instVer_ = index->version;
                if (!notice_.empty()) {
                    notice_ = std::string(kOfflinePlay);
                }
            } else {
                setPhaseLocked(Phase::Unavailable, "сохранённая сборка не совпадает с установленной");
            }
            return;
        }
        if (!set_.GameDir.empty()) {
            lock.unlock();
            startJob(jobKind::jobCheck);
            return;
        }
        setPhaseLocked(Phase::Install, "папка игры не выбрана");
        fresh_ = true;
        // With no folder chosen nothing can be reused, so the whole manifest counts as still to
        // download.
        needBytes_ = manTotal_;
        needFiles_ = static_cast<int>(man_->Files.size());
        return;
    }
}

Phase Launcher::needPhaseLocked() const {
    return fresh_ ? Phase::Install : Phase::Update;
}

}  // namespace zarvek
