#include "launcher/launcher.h"
#include "platform/system_words.h"

namespace zarvek {

zarvek::Snapshot Launcher::Snapshot() {
    zarvek::Snapshot s;
    s.Words = systemPageWords();  // fixed for the build: made before the lock is taken
    const WallTime now = clock_.wallNow();
    MutexLock lock(mu_);
    s.Version = opt_.Version;
    s.Project = cfg_.Project;
    s.Slogan = cfg_.Slogan;
    s.Announcement = cfg_.Announcement;
    s.Maintenance = cfg_.Maintenance;
    s.Online = online_;
    s.Notice = notice_;
    s.Phase = std::string(phaseText(phase_));
    s.Error = errText_;
    s.Fresh = fresh_;
    s.NeedBytes = needBytes_;
    s.NeedFiles = needFiles_;
    s.Progress = progressLocked();
    s.Game = gameStateLocked();
    s.Nick = set_.Nick;
    s.NickRP = cfg_.RPNick();
    if (!set_.Nick.empty()) {
        s.NickError = CheckNick(set_.Nick, s.NickRP);
    }
    s.Nicks = set_.Nicks;
    s.Servers = serverRowsLocked();
    for (const auto& [key, address] : cfg_.Links) {
        if (!address.empty()) {
            s.Links.emplace(key, address);
        }
    }
    s.News = cfg_.News;
    s.Settings = {set_.SpeedLimit, set_.Threads, set_.AfterLaunch, set_.AutoUpdate, set_.Accent};
    s.Stats = {set_.PlaySeconds, set_.Launches};
    s.Update = updateOfferLocked();
    for (const Toast& t : toasts_) {
        if (now - t.at < kToastShown) {
            s.Toasts.push_back(t);
        }
    }
    s.WhatsNew = set_.SeenVersion != opt_.Version;
    s.Installed = static_cast<bool>(opt_.Uninstall);
    s.GameTools = !opt_.UserFilesDir.empty();
    return s;
}

std::optional<zarvek::Progress> Launcher::progressLocked() const {
    std::optional<zarvek::Progress> progress;
    if (phase_ == Phase::Paused && saved_) {
        progress = *saved_;
        progress->Speed = 0;
        progress->ETA = -1;
        progress->clearRetry();  // no download runs, so none waits for its connection
    } else if ((phase_ == Phase::Checking || phase_ == Phase::Downloading) && eng_) {
        progress = eng_->Progress();
    }
    if (progress && progress->Stage == "download" && fresh_ && man_) {
        // A first installation measures the whole game and counts the files already present as done.
        const std::int64_t total = manTotal_;
        const int files = static_cast<int>(man_->Files.size());
        if (total > progress->BytesTotal) {
            progress->BytesDone += total - progress->BytesTotal;
            progress->BytesTotal = total;
        }
        if (files > progress->FilesTotal) {
            progress->FilesDone += files - progress->FilesTotal;
            progress->FilesTotal = files;
        }
    }
    return progress;
}

SnapGame Launcher::gameStateLocked() const {
    SnapGame game;
    game.Dir = set_.GameDir;
    game.Installed = instVer_;
    game.Starting = phase_ == Phase::Running && gameStarting_;
    if (man_) {
        game.Latest = man_->Version;
        game.Size = manTotal_;
        game.Files = static_cast<int>(man_->Files.size());
    }
    return game;
}

std::vector<SnapServer> Launcher::serverRowsLocked() const {
    std::vector<SnapServer> rows;
    rows.reserve(servers_.size());
    const serverState* selected = selectedServerLocked();
    for (std::size_t i = 0; i < servers_.size(); ++i) {
        const serverState& row = servers_[i];
        SnapServer out;
        out.Name = row.entry.Name;
        out.Tag = row.entry.Tag;
        out.Status = row.entry.Status;
        out.Soon = row.entry.Host.empty();
        if (out.Soon) {
            out.Key = "soon-" + std::to_string(i);
        } else {
            out.Key = row.key();
            out.Address = out.Key;
        }
        out.Checked = row.checked;
        out.Up = row.ok;
        if (row.ok) {
            out.Online = row.info.Online;
            out.Max = row.info.Max;
            out.Ping = row.info.Ping;
            out.Hostname = row.info.Hostname;
            out.Locked = row.info.Password;
        }
        out.Selected = &row == selected;
        rows.push_back(std::move(out));
    }
    return rows;
}

std::optional<SnapUpdate> Launcher::updateOfferLocked() const {
    if (!update_) {
        return std::nullopt;
    }
    return SnapUpdate{update_->Version,
                      update_->Notes,
                      update_->Required,
                      updBusy_,
                      updDone_,
                      update_->Size,
                      set_.SkipUpdate == update_->Version && !updBusy_};
}

// Takes mu_ itself and writes the log only after releasing it, so that a slow log does not hold up
// Snapshot().
void Launcher::toast(std::string_view kind, std::string text) {
    {
        MutexLock lock(mu_);
        // The number keeps rising even when old toasts are dropped, so an ID is not reused for a
        // later notice.
        ++toastSeq_;
        toasts_.push_back(Toast{toastSeq_, std::string(kind), text, clock_.wallNow()});
        if (toasts_.size() > kToastsKept) {
            toasts_.erase(toasts_.begin(),
                          toasts_.begin() + static_cast<std::ptrdiff_t>(toasts_.size() - kToastsKept));
        }
    }
    log_.Printf("[{}] {}", kind, text);
}

}  // namespace zarvek
