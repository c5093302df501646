#include <fmt/format.h>

#include "base/file.h"
#include "base/folder.h"
#include "base/text.h"
#include "content/index.h"
#include "launcher/launcher.h"
#include "platform/disk.h"

namespace zarvek {

std::shared_ptr<Engine> Launcher::makeEngineLocked() {
    auto engine = std::make_shared<Engine>();
    engine->Dir = set_.GameDir;
    engine->Man = *man_;
    engine->FilesURL = filesURL_;
    engine->Client = client_.get();
    engine->Log = &log_;
    engine->Threads = static_cast<int>(set_.Threads);
    engine->Limit = &limiter_;
    engine->Backoff = opt_.Backoff;
    engine->Stall = opt_.Stall;
    return engine;
}

bool Launcher::startJob(jobKind kind) {
    CancelToken token = CancelToken::make();
    std::shared_ptr<Engine> engine;
    bool autoUpdate = false;
    {
        std::lock_guard lock(mu_);
        // After Stop nothing would cancel a new job: it would keep the process alive past its window.
        if (jobActive_ || folderBusy_ || stop_.cancelled() || !man_ || manCached_ || set_.GameDir.empty() ||
            phase_ == phase::Running) {
            return false;
        }
        engine = makeEngineLocked();
        jobActive_ = true;
        jobCancel_ = token;
        eng_ = engine;
        pauseAsk_ = false;
        errText_.clear();
        saved_.reset();
        phase_ = phase::Checking;
        Index index = LoadIndex(set_.GameDir);
        fresh_ = index.Version.empty();
        instVer_ = index.Version;
        autoUpdate = set_.AutoUpdate;
    }
    tasks_.spawn([this, token, kind, engine, autoUpdate] { runJob(token, kind, engine, autoUpdate); });
    return true;
}

void Launcher::endJob(std::string_view endPhase, std::string text) {
    std::lock_guard lock(mu_);
    jobActive_ = false;
    jobCancel_.reset();
    phase_ = std::string(endPhase);
    errText_ = std::move(text);
}

void Launcher::runJob(CancelToken token, jobKind kind, std::shared_ptr<Engine> engine, bool autoUpdate) {
    auto jobError = [&](const Error& e) {
        bool pause = false;
        zarvek::Progress progress;
        {
            std::lock_guard lock(mu_);
            pause = pauseAsk_;
            progress = engine->Progress();
        }
        if (token.cancelled() && pause) {
            {
                std::lock_guard lock(mu_);
                saved_ = progress;
            }
            endJob(phase::Paused, "");
        } else if (token.cancelled()) {
            endJob(needPhase(), "");
        } else {
            log_.Printf("ошибка установки: {}", e.text());
            endJob(phase::Error, e.text());
        }
        token.cancel();
    };

    auto files = engine->Check(token, kind == jobKind::jobVerify ? CheckMode::Full : CheckMode::Quick);
    if (!files) {
        jobError(files.error());
        return;
    }
    std::int64_t total = 0;
    for (const MFile& f : *files) {
        total += f.Size;
    }
    const int count = static_cast<int>(files->size());
    bool fresh = false;
    {
        std::lock_guard lock(mu_);
        needBytes_ = total;
        needFiles_ = count;
        fresh = fresh_;
    }
    if (count == 0) {
        finish(kind, false, *engine);
        endJob(phase::Ready, "");
        token.cancel();
        return;
    }
    if (kind != jobKind::jobCheck || (!fresh && autoUpdate)) {
        if (auto free = diskFree(engine->Dir)) {
            std::int64_t need = total - engine->PartBytes(*files) + kDiskReserve;
            if (*free < need) {
                endJob(phase::Error,
                       fmt::format("Недостаточно места на диске: нужно {}, свободно {}. Освободите место или "
                                   "выберите другую папку в настройках.",
                                   text::HumanBytes(need), text::HumanBytes(*free)));
                token.cancel();
                return;
            }
        }
        {
            std::lock_guard lock(mu_);
            phase_ = phase::Downloading;
        }
        log_.Printf("загрузка: {} файлов, {}", count, text::HumanBytes(total));
        if (auto done = engine->Download(token, *files); !done) {
            jobError(done.error());
            return;
        }
        finish(kind, true, *engine);
        endJob(phase::Ready, "");
        token.cancel();
        return;
    }
    // The automatic check found work but does not fetch it: the page shows what the player's action will.
    endJob(needPhase(), "");
    token.cancel();
}

void Launcher::finish(jobKind kind, bool downloaded, Engine& engine) {
    int removed = engine.Finish();
    std::string raw;
    std::string version;
    bool wasFresh = false;
    {
        std::lock_guard lock(mu_);
        raw = manRaw_;
        version = man_ ? man_->Version : engine.Man.Version;
        wasFresh = fresh_;
        needBytes_ = 0;
        needFiles_ = 0;
        fresh_ = false;
        instVer_ = version;
    }
    if (!raw.empty()) {
        (void)writeFileAtomicBelow(engine.Dir, engine.Dir / kStateDirName / "manifest.json", raw);
    }
    if (removed > 0) {
        log_.Printf("удалено устаревших файлов: {}", removed);
    }
    if (downloaded) {
        toast("ok", wasFresh ? std::string("Игра установлена. Можно играть!")
                             : "Игра обновлена до версии " + version);
    } else if (kind == jobKind::jobVerify) {
        toast("ok", "Проверка завершена: все файлы в порядке");
    }
}

Status Launcher::Install(std::string_view dir) {
    std::string saved;
    {
        std::lock_guard lock(mu_);
        if (phase_ == phase::Running) {
            return fail("Сначала закройте игру");
        }
        if (jobActive_) {
            return fail("Загрузка уже идёт");
        }
        if (!man_ || manCached_) {
            return fail("Сборка игры сейчас недоступна");
        }
        saved = set_.GameDir;
    }
    std::string folder = (!dir.empty() || saved.empty()) ? std::string(dir) : saved;
    ZTRY(applyDir(folder));
    startJob(jobKind::jobInstall);
    return {};
}

Status Launcher::Verify() {
    {
        std::lock_guard lock(mu_);
        if (phase_ == phase::Running) {
            return fail("Сначала закройте игру");
        }
        if (jobActive_) {
            return fail("Дождитесь окончания текущей загрузки");
        }
        if (!man_ || manCached_) {
            return fail("Проверка недоступна: нет связи с сайтом проекта");
        }
        if (set_.GameDir.empty()) {
            return fail("Игра ещё не установлена");
        }
    }
    startJob(jobKind::jobVerify);
    return {};
}

void Launcher::Pause() {
    std::lock_guard lock(mu_);
    if (jobActive_ && jobCancel_) {
        pauseAsk_ = true;
        jobCancel_->cancel();
    }
}

void Launcher::Resume() {
    std::unique_lock lock(mu_);
    if (phase_ == phase::Paused) {
        phase_ = phase::Update;
        lock.unlock();
        if (!startJob(jobKind::jobInstall)) {
            Refresh();
        }
        return;
    }
    if (phase_ != phase::Error) {
        return;
    }
    phase_ = phase::Checking;
    errText_.clear();
    eng_.reset();
    RemoteConfig cfg = cfg_;
    std::string cfgURL = cfgURL_;
    lock.unlock();
    tasks_.spawn([this, cfg = std::move(cfg), cfgURL] {
        ManifestFetch fetched;
        if (!cfgURL.empty()) {
            fetched = fetchManifest(cfgURL, cfg);
        }
        {
            std::lock_guard relock(mu_);
            // A job the player started meanwhile owns the manifest and the phase now.
            if (jobActive_ || phase_ != phase::Checking) {
                return;
            }
            if (fetched.man) {
                setManifestLocked(std::move(*fetched.man), std::move(fetched.raw), false, fetched.filesURL);
            }
            phase_ = phase::Update;
        }
        if (!startJob(jobKind::jobInstall)) {
            Refresh();
        }
    });
}

void Launcher::Cancel() {
    std::lock_guard lock(mu_);
    if (jobActive_ && jobCancel_) {
        pauseAsk_ = false;
        jobCancel_->cancel();
        return;
    }
    if (phase_ == phase::Paused || phase_ == phase::Error) {
        saved_.reset();
        errText_.clear();
        phase_ = std::string(fresh_ ? phase::Install : phase::Update);
    }
}

}  // namespace zarvek
