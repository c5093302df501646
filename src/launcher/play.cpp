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
        // Two presses that arrive together must not both pass the checks: the first one marks its start
        // here, and the other one is told the game is already on its way.
        if (playStarting_ && request.state == PlayRequest::State::Ready) {
            request.state = PlayRequest::State::Running;
        }
        if (request.state == PlayRequest::State::Ready) {
            playStarting_ = true;
        }
    }
    const bool ownsStart = request.state == PlayRequest::State::Ready;
    auto started = session_->play(request);
    if (!started) {
        if (ownsStart) {
            MutexLock lock(mu_);
            playStarting_ = false;
        }
        return std::unexpected(started.error());
    }

    std::string afterLaunch;
    SettingsCopy copy;
    {
        MutexLock lock(mu_);
        playStarting_ = false;
        // The game is started whatever happened meanwhile; a phase that has moved on is left to its owner.
        if (phase_ == Phase::Ready) {
            setPhaseLocked(Phase::Running, "игра запущена");
        }
        // Without a process name the game is never seen, so it is never shown as still starting.
        gameStarting_ = !request.launch->Process.empty();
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
        // "close" waits for the game: the launcher must outlive it to count its play time, so the window
        // only goes out of sight once the game is seen, and the launcher quits after the game has ended.
        closeAfterGame_ = opt_.Shell != nullptr && afterLaunch == "close";
        copy = copySettingsLocked();
    }
    saveSettings(copy);
    session_->watch(request.launch->Process, pathFromUtf8(request.gameDir), false, std::move(*started));

    if (opt_.Shell != nullptr && afterLaunch == "minimize") {
        opt_.Shell->Minimize();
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
        case GameEvent::Kind::Seen: {
            // Tells a game that never came up apart from one that ran, when a player's log is read.
            log_.Printf("игра появилась в списке процессов");
            bool hide = false;
            {
                MutexLock lock(mu_);
                gameStarting_ = false;
                hide = closeAfterGame_;
            }
            if (hide) {
                // Out of sight, the page polls slowly or not at all; the watcher goes on without it.
                opt_.Shell->Hide();
            }
            return;
        }
        case GameEvent::Kind::Ended:
            break;
    }
    bool wasMinimized = false;
    bool wasHidden = false;
    bool closeNow = false;
    SettingsCopy copy;
    {
        MutexLock lock(mu_);
        if (event.seen) {
            set_.PlaySeconds += event.playSeconds;
        }
        if (phase_ == Phase::Running) {
            setPhaseLocked(Phase::Ready, "игра завершилась");
        }
        gameStarting_ = false;
        wasMinimized = minimized_;
        minimized_ = false;
        // A start that failed keeps the launcher open to say so.
        wasHidden = closeAfterGame_ && event.seen;
        closeNow = closeAfterGame_ && event.problem.empty();
        closeAfterGame_ = false;
        copy = copySettingsLocked();
    }
    saveSettings(copy);
    if (closeNow) {
        Quit();  // the play time is on disk by now
        return;
    }
    if (!event.problem.empty()) {
        toast("err", event.problem);
    }
    if (opt_.Shell != nullptr &&
        ((event.seen && wasMinimized) || (!event.problem.empty() && (wasMinimized || wasHidden)))) {
        opt_.Shell->Show();
    }
    tasks_.spawn([this] { Refresh(); });
}

}  // namespace zarvek
