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

    if (phase_ == Phase::Paused && saved_) {
        s.Progress = *saved_;
        s.Progress->Speed = 0;
        s.Progress->ETA = -1;
        s.Progress->clearRetry();  // no download runs, so none waits for its connection
    } else if ((phase_ == Phase::Checking || phase_ == Phase::Downloading) && eng_) {
        s.Progress = eng_->Progress();
    }
    if (s.Progress && s.Progress->Stage == "download" && fresh_ && man_) {
        // A first installation measures the whole game and counts the files already present as done.
        const std::int64_t total = manTotal_;
        const int files = static_cast<int>(man_->Files.size());
        if (total > s.Progress->BytesTotal) {
            s.Progress->BytesDone += total - s.Progress->BytesTotal;
            s.Progress->BytesTotal = total;
        }
        if (files > s.Progress->FilesTotal) {
            s.Progress->FilesDone += files - s.Progress->FilesTotal;
            s.Progress->FilesTotal = files;
        }
    }

    s.Game.Dir = set_.GameDir;
    s.Game.Installed = instVer_;
    s.Game.Starting = phase_ == Phase::Running && gameStarting_;
    if (man_) {
        s.Game.Latest = man_->Version;
        s.Game.Size = manTotal_;
        s.Game.Files = static_cast<int>(man_->Files.size());
    }
    s.Nick = set_.Nick;
    s.NickRP = cfg_.RPNick();
    if (!set_.Nick.empty()) {
        s.NickError = CheckNick(set_.Nick, s.NickRP);
    }
    s.Nicks = set_.Nicks;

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
        s.Servers.push_back(std::move(out));
    }
    for (const auto& [key, address] : cfg_.Links) {
        if (!address.empty()) {
            s.Links.emplace(key, address);
        }
    }
    s.News = cfg_.News;
    s.Settings = {set_.SpeedLimit, set_.Threads, set_.AfterLaunch, set_.AutoUpdate, set_.Accent};
    s.Stats = {set_.PlaySeconds, set_.Launches};
    if (update_) {
        s.Update = SnapUpdate{update_->Version,
                              update_->Notes,
                              update_->Required,
                              updBusy_,
                              updDone_,
                              update_->Size,
                              set_.SkipUpdate == update_->Version && !updBusy_};
    }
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

void Launcher::toast(std::string_view kind, std::string text) {
    {
        MutexLock lock(mu_);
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
