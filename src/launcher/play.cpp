#include <algorithm>

#include "base/path_text.h"
#include "launcher/launcher.h"

namespace zarvek {

PlayRequest Launcher::playRequestLocked() const {
    PlayRequest r;
    r.state = phase_ == Phase::Running ? PlayRequest::State::Running
              : phase_ == Phase::Ready ? PlayRequest::State::Ready
                                       : PlayRequest::State::NotReady;
    if (man_) {
        r.launch = man_->Launch;
    }
    r.gameDir = set_.GameDir;
    r.maintenance = cfg_.Maintenance;
    r.nickRP = cfg_.RPNick();
    r.nick = set_.Nick;
    if (const serverState* row = selectedServerLocked()) {
        r.server = row->entry;
        r.serverIP = row->info.IP;  // from the last good info reply, empty before one
    }
    return r;
}

Status Launcher::Play() {
    PlayRequest request;
    {
        MutexLock lock(mu_);
        request = playRequestLocked();
    }
    ZTRY(session_->play(request));

    std::string afterLaunch;
    SettingsCopy copy;
    {
        MutexLock lock(mu_);
        // The game is started whatever happened meanwhile; a phase that has moved on is left to its owner.
        if (phase_ == Phase::Ready) {
            setPhaseLocked(Phase::Running, "игра запущена");
        }
        ++set_.Launches;
        set_.Server = serverKey(*request.server);
        std::vector<std::string> nicks{request.nick};
        for (const std::string& n : set_.Nicks) {
            if (n != request.nick) {
                nicks.push_back(n);
            }
        }
        set_.Nicks = std::move(nicks);
        set_.normalize();
        afterLaunch = set_.AfterLaunch;
        if (opt_.Shell != nullptr && afterLaunch == "minimize") {
            minimized_ = true;
        }
        copy = copySettingsLocked();
    }
    saveSettings(copy);
    session_->watch(request.launch->Process, pathFromUtf8(request.gameDir), false);

    if (opt_.Shell != nullptr) {
        if (afterLaunch == "close") {
            // The page gets its answer first; the launcher closes a moment later.
            tasks_.spawn([this] {
                (void)stop_.sleepFor(opt_.CloseDelay);
                Quit();
            });
        } else if (afterLaunch == "minimize") {
            opt_.Shell->Minimize();
        }
    }
    return {};
}

void Launcher::gameEvent(const GameEvent& event) {
    switch (event.kind) {
        case GameEvent::Kind::FilesDamaged:
            // A refresh skips the check when the manifest has not changed since the game was ready, so
            // the check the player was promised starts here; offline, the refresh decides.
            tasks_.spawn([this] {
                if (!startJob(jobKind::jobCheck)) {
                    Refresh();
                }
            });
            return;
        case GameEvent::Kind::Adopted: {
            MutexLock lock(mu_);
            if (phase_ == Phase::Ready) {
                setPhaseLocked(Phase::Running, "игра уже была запущена");
            }
            return;
        }
        case GameEvent::Kind::Seen:
            // Tells a game that never came up apart from one that ran, when a player's log is read.
            log_.Printf("игра появилась в списке процессов");
            return;
        case GameEvent::Kind::Ended:
            break;
    }
    bool wasMinimized = false;
    SettingsCopy copy;
    {
        MutexLock lock(mu_);
        if (event.seen) {
            set_.PlaySeconds += event.playSeconds;
        }
        if (phase_ == Phase::Running) {
            setPhaseLocked(Phase::Ready, "игра завершилась");
        }
        wasMinimized = minimized_;
        minimized_ = false;
        copy = copySettingsLocked();
    }
    saveSettings(copy);
    if (event.seen && wasMinimized && opt_.Shell != nullptr) {
        opt_.Shell->Show();
    }
    tasks_.spawn([this] { Refresh(); });
}

}  // namespace zarvek
