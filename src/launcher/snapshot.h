#pragma once
// The state document the page polls, and the notices in it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "content/config.h"
#include "content/engine.h"

namespace zarvek {

// One notice; ID tells two notices with the same text apart.
struct Toast {
    int ID = 0;
    std::string Kind;  // "ok" or "err"
    std::string Text;
    // Left out of jsonFields; it serves only to work out the age of the notice against
    // kToastShown.
    WallTime at{};  // not written
};
template <class V>
void jsonFields(V& v, Toast& t) {
    v("id", t.ID);
    v("kind", t.Kind);
    v("text", t.Text);
}

struct SnapGame {
    std::string Dir;
    std::string Installed;
    std::string Latest;
    std::int64_t Size = 0;
    int Files = 0;
    // The game was started and its process has not shown up yet (Wine may be preparing its prefix).
    bool Starting = false;
};
template <class V>
void jsonFields(V& v, SnapGame& g) {
    v("dir", g.Dir);
    v("installed", g.Installed);
    v("latest", g.Latest);
    v("size", g.Size);
    v("files", g.Files);
    v("starting", g.Starting);
}

// One row of the server list. With Soon set, Address is empty and Key is a made-up one; otherwise
// both hold the same text. Online, Max, Ping, Hostname and Locked carry data only when Up is set.
struct SnapServer {
    std::string Key;
    std::string Name;
    std::string Tag;
    std::string Status;
    std::string Address;
    bool Up = false;
    bool Checked = false;
    int Online = 0;
    int Max = 0;
    int Ping = 0;
    std::string Hostname;
    bool Locked = false;
    bool Selected = false;
    bool Soon = false;
};
template <class V>
void jsonFields(V& v, SnapServer& s) {
    v("key", s.Key);
    v("name", s.Name);
    v("tag", s.Tag);
    v("status", s.Status);
    v("address", s.Address);
    v("up", s.Up);
    v("checked", s.Checked);
    v("online", s.Online);
    v("max", s.Max);
    v("ping", s.Ping);
    v("hostname", s.Hostname);
    v("locked", s.Locked);
    v("selected", s.Selected);
    v("soon", s.Soon);
}

// Filled by position in Launcher::Snapshot(), so reordering these fields changes which setting
// lands where; the two integers would swap without a compile error.
struct SnapSettings {
    std::int64_t SpeedLimit = 0;
    std::int64_t Threads = 0;
    std::string AfterLaunch;
    bool AutoUpdate = false;
    std::string Accent;
};
template <class V>
void jsonFields(V& v, SnapSettings& s) {
    v("speed_limit", s.SpeedLimit);
    v("threads", s.Threads);
    v("after_launch", s.AfterLaunch);
    v("auto_update", s.AutoUpdate);
    v("accent", s.Accent);
}

// Also filled by position: play time first, then the number of launches.
struct SnapStats {
    std::int64_t PlaySeconds = 0;
    std::int64_t Launches = 0;
};
template <class V>
void jsonFields(V& v, SnapStats& s) {
    v("play_seconds", s.PlaySeconds);
    v("launches", s.Launches);
}

// Describes an available update and its course: Done counts towards Size. Failed is not set while
// Busy is. It is filled by position, so keep the order.
struct SnapUpdate {
    std::string Version;
    std::string Notes;
    bool Required = false;
    bool Busy = false;
    std::int64_t Done = 0;
    std::int64_t Size = 0;
    bool Failed = false;
};
template <class V>
void jsonFields(V& v, SnapUpdate& u) {
    v("version", u.Version);
    v("notes", u.Notes);
    v("required", u.Required);
    v("busy", u.Busy);
    v("done", u.Done);
    v("size", u.Size);
    v("failed", u.Failed);
}

struct Snapshot {
    std::string Version;
    std::string Project;
    std::string Slogan;
    std::string Announcement;
    std::string Maintenance;
    bool Online = false;
    std::string Notice;
    std::string Phase;
    std::string Error;
    bool Fresh = false;
    std::int64_t NeedBytes = 0;
    int NeedFiles = 0;
    std::optional<zarvek::Progress> Progress;
    SnapGame Game;
    std::string Nick;
    std::string NickError;
    bool NickRP = true;
    std::vector<std::string> Nicks;
    std::vector<SnapServer> Servers;  // written as null when empty
    std::map<std::string, std::string> Links;
    std::vector<NewsEntry> News;
    SnapSettings Settings;
    SnapStats Stats;
    std::optional<SnapUpdate> Update;
    std::vector<Toast> Toasts;
    bool WhatsNew = false;
    bool Installed = false;
    bool GameTools = false;
    // The texts that name the system's own places, for the build's system (platform/system_words.h).
    std::map<std::string, std::string> Words;
};
template <class V>
void jsonFields(V& v, Snapshot& s) {
    v("version", s.Version);
    v("project", s.Project);
    v("slogan", s.Slogan);
    v("announcement", s.Announcement);
    v("maintenance", s.Maintenance);
    v("online", s.Online);
    v("notice", s.Notice);
    v("phase", s.Phase);
    v("error", s.Error);
    v("fresh", s.Fresh);
    v("need_bytes", s.NeedBytes);
    v("need_files", s.NeedFiles);
    v("progress", s.Progress);
    v("game", s.Game);
    v("nick", s.Nick);
    v("nick_error", s.NickError);
    v("nick_rp", s.NickRP);
    v("nicks", s.Nicks);
    v("servers", s.Servers, json::Emit::NullIfEmpty);
    v("links", s.Links);
    v("news", s.News);
    v("settings", s.Settings);
    v("stats", s.Stats);
    v("update", s.Update);
    v("toasts", s.Toasts);
    v("whats_new", s.WhatsNew);
    v("installed", s.Installed);
    v("game_tools", s.GameTools);
    v("words", s.Words);
}

// Toasts stored at most; adding a 21st drops the oldest.
inline constexpr std::size_t kToastsKept = 20;
// A toast is reported while its age is below this; at exactly 20 seconds it is gone from the
// snapshot, though it may still be stored.
inline constexpr Duration kToastShown = std::chrono::seconds(20);

}  // namespace zarvek
