#include "api/handler.h"

#include <charconv>

#include "api/static_file.h"
#include "base/json.h"
#include "base/path_text.h"
#include "base/text.h"
#include "launcher/launcher.h"

namespace zarvek {

namespace {

// {"ok":…,"error":…,"data":…}; data is written by `writeData`, which must write exactly one value.
template <class WriteData>
Response reply(const Status& result, WriteData&& writeData) {
    std::string out;
    json::Encoder e(out);
    e.beginObject();
    e.memberName("ok");
    e.value(static_cast<bool>(result));
    if (!result) {
        e.memberName("error");
        e.value(result.error().text());
    }
    e.memberName("data");
    writeData(e);
    e.endObject(false);
    return jsonResponse(std::move(out));
}

Response reply(const Status& result) {
    return reply(result, [](json::Encoder& e) { e.null(); });
}

template <class T>
Response replyOf(const Result<T>& result) {
    Status status = result ? Status{} : Status(std::unexpected(result.error()));
    return reply(status, [&](json::Encoder& e) { e.value(result ? *result : T{}); });
}

struct LogDocument {
    std::optional<std::vector<std::string>> lines;
    std::string path;
};
template <class V>
void jsonFields(V& v, LogDocument& d) {
    v("lines", d.lines);
    v("path", d.path);
}

// A decimal integer with an optional sign; anything else, an overflowing number included, reads as 0.
std::int64_t newsIndex(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) {
            return 0;
        }
    }
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return (ec == std::errc() && end == text.data() + text.size()) ? value : 0;
}

// The host part of a Host header ("127.0.0.1:8080" -> "127.0.0.1", "[::1]:80" -> "[::1]").
std::string_view hostName(std::string_view host) {
    if (host.starts_with('[')) {
        const std::size_t end = host.find(']');
        return end == std::string_view::npos ? host : host.substr(0, end + 1);
    }
    return host.substr(0, host.find(':'));
}

// The origin part of an absolute address: scheme, "://" and authority, without path, query or fragment.
std::string_view originOf(std::string_view url) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) {
        return {};
    }
    const std::size_t end = url.find_first_of("/?#", scheme + 3);
    return url.substr(0, end);
}

// Whether a request for a screenshot comes from the page itself. Over the loopback port any page the user
// has open can point an <img> here, and whether it loads would tell that page which pictures exist (and
// have us decode them): such a request has to show that it comes from a page of the API's own origin.
// The browser's Sec-Fetch-Site, which no page can set, says so directly; a browser without it names the
// page in Referer or Origin. A request with none of them is refused, since a page can send an image
// request without a referrer.
// A window shell hands over requests of its own page only, and its web view leaves out what a network
// stack would add (WebKitGTK sends no Referer, Origin or Sec-Fetch-Site with its scheme's requests, and
// WebView2 may leave out headers its network stack adds); there only a browser's own word that another
// site asks refuses it.
bool fromOwnPage(const Request& request) {
    const auto site = request.header("sec-fetch-site");
    if (site && *site != "same-origin" && *site != "none") {
        return false;
    }
    const auto host = request.header("host");
    const std::string_view name = host ? hostName(*host) : std::string_view();
    const bool overLoopback =
        text::equalFoldAscii(name, "127.0.0.1") || text::equalFoldAscii(name, "localhost") || name == "[::1]";
    if (!overLoopback || site) {
        return true;
    }
    const std::string own = "http://" + *host;
    if (const auto origin = request.header("origin")) {
        return text::equalFoldAscii(*origin, own);
    }
    if (const auto referer = request.header("referer")) {
        return text::equalFoldAscii(originOf(*referer), own);
    }
    return false;
}

}  // namespace

Response ApiHandler::operator()(const Request& request) const {
    const std::string& path = request.path;
    if (path == "/api/state") {
        return jsonResponse(json::encode(l_.Snapshot()));
    }
    if (path == "/api/log") {
        return jsonResponse(json::encode(LogDocument{l_.Log().Tail(), pathToUtf8(l_.Log().Path())}));
    }
    if (path == "/api/server") {
        return replyOf(l_.ServerDetails(request.param("key")));
    }
    if (path == "/api/gamecfg") {
        return replyOf(l_.GameSettings());
    }
    if (path == "/api/shots") {
        return replyOf(l_.Shots());
    }
    if (path == "/api/shot") {
        // Refused before the name is looked at, so the answer says nothing about which pictures exist.
        if (!fromOwnPage(request)) {
            return textResponse(403, "forbidden");
        }
        auto file = l_.ShotFile(request.param("name"), request.param("full") == "1");
        if (!file) {
            return textResponse(404, "404 page not found");
        }
        return serveFile(request, *file,
                         {{"Cache-Control", "private, max-age=600"}, {"X-Content-Type-Options", "nosniff"}});
    }
    if (path == "/api/do") {
        auto guard = request.header("x-zarvek");
        if (!guard || *guard != kActionGuard) {
            return textResponse(403, "forbidden");
        }
        return action(request);
    }
    if (static_ && !path.starts_with("/api/")) {
        Response r = static_(request);
        r.setHeader("Content-Security-Policy", std::string(kContentSecurityPolicy));
        r.setHeader("X-Content-Type-Options", "nosniff");
        return r;
    }
    return textResponse(404, "404 page not found");
}

Response ApiHandler::action(const Request& request) const {
    const std::string a = request.param("a");
    Launcher& l = l_;
    if (a == "set") {
        return reply(l.Set(request.param("k"), request.param("v")));
    }
    if (a == "open") {
        return reply(l.OpenLink(request.param("link")));
    }
    if (a == "quit") {
        // The reply goes out before the window closes.
        l.QuitInBackground();
        return reply(Status{});
    }
    if (a == "pause") {
        l.Pause();
        return reply(Status{});
    }
    if (a == "update") {
        return reply(l.ApplyUpdate());
    }
    if (a == "verify") {
        return reply(l.Verify());
    }
    if (a == "cancel") {
        l.Cancel();
        return reply(Status{});
    }
    if (a == "resume") {
        l.Resume();
        return reply(Status{});
    }
    if (a == "refresh") {
        l.RefreshInBackground();
        return reply(Status{});
    }
    if (a == "set_dir") {
        return reply(l.SetGameDir(request.param("dir")));
    }
    if (a == "install") {
        return reply(l.Install(request.param("dir")));
    }
    if (a == "minimize") {
        l.Minimize();
        return reply(Status{});
    }
    if (a == "open_dir") {
        return reply(l.OpenGameDir());
    }
    if (a == "pick_dir") {
        return replyOf(l.PickDir());
    }
    if (a == "uninstall") {
        return reply(l.UninstallGame());
    }
    if (a == "open_logs") {
        return reply(l.OpenDataDir());
    }
    if (a == "open_news") {
        return reply(l.OpenNews(newsIndex(request.param("i"))));
    }
    if (a == "inspect_dir") {
        return replyOf(l.InspectDir(request.param("dir")));
    }
    if (a == "uninstall_self") {
        return reply(l.UninstallSelf());
    }
    if (a == "play") {
        return reply(l.Play());
    }
    if (a == "gamecfg") {
        auto [view, status] = l.SetGameSetting(request.param("k"), request.param("v"));
        return reply(status, [&](json::Encoder& e) { e.value(view); });
    }
    if (a == "shot_open") {
        return reply(l.OpenShot(request.param("name")));
    }
    if (a == "shots_dir") {
        return reply(l.OpenShotsDir());
    }
    if (a == "shot_delete") {
        return reply(l.DeleteShot(request.param("name")));
    }
    return textResponse(400, "unknown action");
}

}  // namespace zarvek
