#pragma once
// The project's unsigned configuration document: a forgiving reader (byte-order mark, comments, trailing
// commas, a web page served in its place) followed by sanitising rules, so that nothing a hand-edited
// document holds can break the page or the launcher.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/text.h"

namespace zarvek {

using text::clip;

// Returned unchanged by ParseConfig and Open, so that callers can recognise the browser-check case.
extern const FixedError errWebPage;

inline constexpr std::string_view kDefaultProject = "ZARVEK PROJECT";
inline constexpr std::string_view kDefaultSlogan = "Ролевой сервер GTA San Andreas Multiplayer";
inline constexpr std::string_view kDefaultManifest = "manifest.json";
inline constexpr std::string_view kDefaultLauncher = "launcher.json";
// The name of the cached copy in the launcher's data folder.
inline constexpr std::string_view kConfigCacheName = "config.cache.json";

struct ServerEntry {
    std::string Name;
    std::string Host;  // empty: announced, not open yet (never queried)
    // Wide on purpose: an absurd port is repaired (host emptied), not a reason to reject the document.
    std::int64_t Port = 0;
    std::string Tag;
    std::string Status;
};

struct NewsEntry {
    std::string Title;
    std::string Text;
    std::string Date;
    std::string Image;  // absolute http(s) address or empty
    std::string URL;    // absolute http(s) address or empty
    std::string Tag;
};

struct RemoteConfig {
    std::string Project{kDefaultProject};
    std::string Slogan{kDefaultSlogan};
    std::string Announcement;
    std::string Maintenance;
    std::string Manifest{kDefaultManifest};
    std::string Launcher{kDefaultLauncher};
    std::optional<bool> NickRP;
    std::vector<ServerEntry> Servers;
    std::map<std::string, std::string> Links;
    std::vector<NewsEntry> News;

    // Whether nicknames must have the role-play form: yes unless the document says false.
    bool RPNick() const { return !NickRP.has_value() || *NickRP; }
    // The rules applied after reading, in place; `base` is the address the document came from.
    void sanitize(std::string_view base);
};

template <class V>
void jsonFields(V& v, ServerEntry& s) {
    v("name", s.Name);
    v("host", s.Host);
    v("port", s.Port);
    v("tag", s.Tag);
    v("status", s.Status);
}

template <class V>
void jsonFields(V& v, NewsEntry& n) {
    v("title", n.Title);
    v("text", n.Text);
    v("date", n.Date);
    v("image", n.Image);
    v("url", n.URL);
    v("tag", n.Tag);
}

template <class V>
void jsonFields(V& v, RemoteConfig& c) {
    v("project", c.Project);
    v("slogan", c.Slogan);
    v("announcement", c.Announcement);
    v("maintenance", c.Maintenance);
    v("manifest", c.Manifest);
    v("launcher", c.Launcher);
    v("nick_rp", c.NickRP);
    v("servers", c.Servers);
    v("links", c.Links);
    v("news", c.News);
}

// The cached copy of the last accepted document, `config.cache.json`.
struct cfgCache {
    std::string URL;   // the configuration address that served it
    std::string Body;  // the document exactly as received
};

template <class V>
void jsonFields(V& v, cfgCache& c) {
    v("url", c.URL);
    v("body", c.Body);
}

// The document's bytes and the address it came from; a sanitised configuration or an error.
Result<RemoteConfig> ParseConfig(std::string_view data, std::string_view base);

// True when the bytes begin like a web page (a hosting provider's browser check in place of a document).
bool LooksLikeHTML(std::string_view data);

// text::trim for long texts (signed files are tens of megabytes): only the two ends are looked at.
std::string_view trimEnds(std::string_view s);

// Comments and trailing commas removed outside string literals; everything else is left to the decoder.
std::string relaxJSON(std::string_view text);

// Empty when ref is blank, base is empty or the reference does not resolve; else the resolved address.
std::string resolveOrEmpty(std::string_view base, std::string_view ref);

// Empty when the nickname is acceptable, else the message to show. Safe to call from any thread.
std::string CheckNick(std::string_view nick, bool rp);

// True for 1 to 253 ASCII letters, digits, dots and hyphens, first and last a letter or digit.
bool validServerHost(std::string_view host);

// The cache record as compact JSON, and back.
std::string encodeConfigCache(std::string_view url, std::string_view body);
Result<cfgCache> decodeConfigCache(std::string_view text);

}  // namespace zarvek
