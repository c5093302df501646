#include <fmt/format.h>

#include "base/file.h"
#include "base/folder.h"
#include "base/path_text.h"
#include "base/text.h"
#include "content/index.h"
#include "launcher/launcher.h"

namespace zarvek {

namespace {

// What the player reads when a download spent its retries: what failed (the last attempt's reason, which
// names no file), that nothing is lost, and what to do. The file is named in the log.
std::string spentRetriesText(const Error& e) {
    const Error& reason = e.cause() != nullptr ? *e.cause() : e;
    return fmt::format(
        "Загрузка остановилась: {}. Скачанное сохранено — загрузка продолжится с того же места. "
        "Проверьте подключение к интернету и нажмите «Повторить».",
        reason.text());
}

// What a job needs of the launcher's state, copied under the mutex.
struct JobInputs {
    // Sharing the pointer makes the copy under the mutex cheap; the manifest itself is copied
    // later from here.
    std::shared_ptr<const Manifest> man;
    std::string dir;
    std::string filesURL;
    std::int64_t threads = 0;
};

}  // namespace

bool Launcher::jobMayStartLocked() const {
    // After Stop nothing would cancel a new job: it would keep the process alive past its window.
    return !jobActive_ && !folderBusy_ && !stop_.cancelled() && man_ && !manCached_ &&
           !set_.GameDir.empty() && phase_ != Phase::Running;
}

bool Launcher::startJob(jobKind kind) {
    // The engine gets its own copy of the manifest, made without the mutex (a build of 300,000 files takes
    // a while to copy); the start is then committed if nothing changed meanwhile.
    for (int attempt = 0; attempt < 3; ++attempt) {
        JobInputs in;
        {
            MutexLock lock(mu_);
            if (!jobMayStartLocked()) {
                return false;
            }
            in = JobInputs{man_, set_.GameDir, filesURL_, set_.Threads};
        }
        auto engine = std::make_shared<Engine>();
        engine->Dir = pathFromUtf8(in.dir);
        engine->Man = *in.man;
        engine->FilesURL = in.filesURL;
        engine->Client = client_.get();
        engine->Log = &log_;
        engine->Threads = static_cast<int>(in.threads);
        engine->Limit = &limiter_;
        engine->Backoff = opt_.Backoff;
        engine->Stall = opt_.Stall;

        CancelToken token = CancelToken::make();
        bool autoUpdate = false;
        {
            MutexLock lock(mu_);
            if (!jobMayStartLocked()) {
                return false;
            }
            if (man_ != in.man || set_.GameDir != in.dir || filesURL_ != in.filesURL) {
                continue;  // another manifest or folder came in meanwhile: start on that one
            }
            jobActive_ = true;
            jobCancel_ = token;
            eng_ = engine;
            pauseAsk_ = false;
            errText_.clear();
            saved_.reset();
            setPhaseLocked(Phase::Checking, kind == jobKind::jobVerify ? "проверка файлов"
                                            : kind == jobKind::jobInstall
                                                ? "установка"
                                                : "проверка после обновления сведений");
            autoUpdate = set_.AutoUpdate;
        }
        tasks_.spawn([this, token, kind, engine, autoUpdate] { runJob(token, kind, engine, autoUpdate); });
        return true;
    }
    return false;
}

void Launcher::endJobLocked(Phase endPhase, std::string text, std::string_view why) {
    jobActive_ = false;
    jobCancel_.reset();
    setPhaseLocked(endPhase, why);
    errText_ = std::move(text);
}

void Launcher::endJob(Phase endPhase, std::string text, std::string_view why) {
    MutexLock lock(mu_);
    endJobLocked(endPhase, std::move(text), why);
}

void Launcher::endJobNeeded(std::string_view why) {
    MutexLock lock(mu_);
    endJobLocked(needPhaseLocked(), "", why);
}

void Launcher::runJob(CancelToken token, jobKind kind, std::shared_ptr<Engine> engine, bool autoUpdate) {
    auto jobError = [&](const Error& e) {
        {
            MutexLock lock(mu_);
            if (token.cancelled() && pauseAsk_) {
                saved_ = engine->Progress();
                endJobLocked(Phase::Paused, "", "пауза");
            } else if (token.cancelled()) {
                endJobLocked(needPhaseLocked(), "", "отмена");
            } else {
                // Spent retries mean the connection or the server failed, not the file: the player is told
                // so and what to do; the file and the library's account go to the log only. The account
                // enters the log with the phase, so whoever sees the error finds its cause in the log too.
                endJobLocked(Phase::Error, engine->retriesSpent() ? spentRetriesText(e) : e.text(), "ошибка");
                log_.PrintfLater("ошибка установки: {}", e.logText());
            }
        }
        token.cancel();
    };

    // The index is read once per job, here, off the mutex: it tells whether this is a first installation,
    // and the engine works from the same copy.
    std::optional<Index> index = readIndex(engine->Dir);
    {
        MutexLock lock(mu_);
        fresh_ = !index || index->Version.empty();
        instVer_ = index ? index->Version : std::string();
    }
    engine->adoptIndex(std::move(index));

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
        MutexLock lock(mu_);
        needBytes_ = total;
        needFiles_ = count;
        fresh = fresh_;
    }
    if (count == 0) {
        finish(kind, false, *engine);
        endJob(Phase::Ready, "", "все файлы на месте");
        token.cancel();
        return;
    }
    if (kind != jobKind::jobCheck || (!fresh && autoUpdate)) {
        if (auto free = freeSpace(engine->Dir)) {
            std::int64_t need = total - engine->PartBytes(*files) + kDiskReserve;
            if (*free < need) {
                endJob(Phase::Error,
                       fmt::format("Недостаточно места на диске: нужно {}, свободно {}. Освободите место или "
                                   "выберите другую папку в настройках.",
                                   text::HumanBytes(need), text::HumanBytes(*free)),
                       "мало места на диске");
                token.cancel();
                return;
            }
        }
        {
            MutexLock lock(mu_);
            setPhaseLocked(Phase::Downloading, "есть файлы для загрузки");
        }
        log_.Printf("загрузка: {}, {}", text::countOf(count, "файл", "файла", "файлов"),
                    text::HumanBytes(total));
        if (auto done = engine->Download(token, *files); !done) {
            jobError(done.error());
            return;
        }
        finish(kind, true, *engine);
        endJob(Phase::Ready, "", "загрузка завершена");
        token.cancel();
        return;
    }
    // The automatic check found work but does not fetch it: the page shows what the player's action will.
    endJobNeeded("проверка нашла файлы для загрузки");
    token.cancel();
}

void Launcher::finish(jobKind kind, bool downloaded, Engine& engine) {
    int removed = engine.Finish();
    std::shared_ptr<const std::string> raw;
    std::string version;
    std::string before;
    int fetched = 0;
    bool wasFresh = false;
    {
        MutexLock lock(mu_);
        raw = manRaw_;
        version = man_ ? man_->Version : engine.Man.Version;
        before = instVer_;
        fetched = needFiles_;
        wasFresh = fresh_;
        needBytes_ = 0;
        needFiles_ = 0;
        fresh_ = false;
        instVer_ = version;
    }
    if (raw && !raw->empty()) {
        // Offline play rests on this copy: without it the next start without a connection cannot tell
        // that the game is complete.
        if (auto saved = writeFileAtomicBelow(engine.Dir, engine.Dir / kStateDirName / "manifest.json", *raw);
            !saved) {
            log_.Printf("манифест сборки не сохранён: {}", saved.error().logText());
        }
    }
    if (removed > 0) {
        log_.Printf("удалено устаревших файлов: {}", removed);
    }
    if (downloaded && wasFresh) {
        toast("ok", "Игра установлена. Можно играть!");
    } else if (downloaded && kind == jobKind::jobVerify && before == version) {
        // A repair: the build stayed the same, only damaged or missing files came again.
        toast("ok", fmt::format("Проверка завершена: восстановили {}",
                                text::countOf(fetched, "файл", "файла", "файлов")));
    } else if (downloaded) {
        toast("ok", "Игра обновлена до версии " + version);
    } else if (kind == jobKind::jobVerify) {
        toast("ok", "Проверка завершена: все файлы в порядке");
    }
}

Status Launcher::Install(std::string_view dir) {
    std::string saved;
    {
        MutexLock lock(mu_);
        if (phase_ == Phase::Running) {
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
    // A given dir wins, then the saved folder. With neither, the empty string goes to applyDir,
    // where InspectDir falls back to the default folder.
    std::string folder = (!dir.empty() || saved.empty()) ? std::string(dir) : saved;
    ZTRY(applyDir(folder));
    // A job already running (started by a refresh meanwhile) serves the request as well.
    startJob(jobKind::jobInstall);
    return {};
}

Status Launcher::Verify() {
    {
        // startJob tests much the same conditions but only answers false; testing here gives the
        // player the reason.
        MutexLock lock(mu_);
        if (phase_ == Phase::Running) {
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

// The phase does not change here: it becomes Paused when the engine returns and runJob sees both
// the cancelled token and pauseAsk_.
void Launcher::Pause() {
    MutexLock lock(mu_);
    if (jobActive_ && jobCancel_) {
        pauseAsk_ = true;
        jobCancel_->cancel();
    }
}

// After a pause the job simply starts again with a quick check. After an error the manifest is
// fetched anew first, in a task of its own. Where no job can start, Refresh settles the state
// instead.
void Launcher::Resume() {
    MutexLock lock(mu_);
    if (phase_ == Phase::Paused) {
        setPhaseLocked(Phase::Update, "продолжение загрузки");
        // startJob takes mu_ itself.
        lock.unlock();
        if (!startJob(jobKind::jobInstall)) {
            Refresh();
        }
        return;
    }
    if (phase_ != Phase::Error) {
        return;
    }
    // Leaving Error at once makes a second Resume return early, and lets the task below recognise
    // whether the retry is still its own.
    setPhaseLocked(Phase::Checking, "повтор после ошибки");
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
            MutexLock relock(mu_);
            // A job the player started meanwhile owns the manifest and the phase now.
            if (jobActive_ || phase_ != Phase::Checking) {
                return;
            }
            // Without a fetched manifest the present one stays, and the install is tried with
            // that.
            if (fetched.man) {
                setManifestLocked(std::move(*fetched.man), std::move(fetched.raw), false, fetched.filesURL);
            }
            setPhaseLocked(Phase::Update, "сведения о сборке получены заново");
        }
        if (!startJob(jobKind::jobInstall)) {
            Refresh();
        }
    });
}

void Launcher::Cancel() {
    MutexLock lock(mu_);
    if (jobActive_ && jobCancel_) {
        // Clears a pause asked for just before, so the job ends as cancelled.
        pauseAsk_ = false;
        jobCancel_->cancel();
        return;
    }
    // No job is running here to settle the phase, so the leftovers are cleared directly.
    if (phase_ == Phase::Paused || phase_ == Phase::Error) {
        saved_.reset();
        errText_.clear();
        setPhaseLocked(needPhaseLocked(), "отмена");
    }
}

}  // namespace zarvek
