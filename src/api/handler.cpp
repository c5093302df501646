#include "api/handler.h"

#include <charconv>

#include "api/static_file.h"
#include "base/action_table.h"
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
    // The "error" member exists only on failure, whereas "data" is written in both cases.
    if (!result) {
        e.memberName("error");
        e.value(result.error().text());
    }
    e.memberName("data");
    writeData(e);
    e.endObject(false);
    return jsonResponse(std::move(out));
}

// For calls with nothing to return: "data" is still there, as null.
Response reply(const Status& result) {
    return reply(result, [](json::Encoder& e) { e.null(); });
}

template <class T>
Response replyOf(const Result<T>& result) {
    // The error is copied into a Status so that both kinds of result share one envelope writer. On
    // failure "data" holds a default-constructed T, so T needs a default constructor.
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
    // from_chars takes a minus sign but no plus, so the plus is removed by hand: "+7" reads as 7.
    // Without the inner check "+-7" would pass as -7.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) {
            return 0;
        }
    }
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Both conditions matter: "12x" parses without an error but stops before the x, so it gives 0,
    // as does empty text.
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

namespace {

// An action without a result of its own: it answers "ok" at once.
template <void (Launcher::*Run)()>
Response runNoResult(Launcher& l, const Request&) {
    (l.*Run)();
    return reply(Status{});
}

// An action without parameters whose status is the answer.
template <Status (Launcher::*Run)()>
Response runStatus(Launcher& l, const Request&) {
    return reply((l.*Run)());
}

// A refused change answers with the settings as they still are, so the page shows them again.
Response setGameSetting(Launcher& l, const Request& r) {
    auto changed = l.SetGameSetting(r.param("k"), r.param("v"));
    if (changed) {
        return replyOf(changed);
    }
    auto view = l.GameSettings();
    return reply(std::unexpected(changed.error()),
                 [&](json::Encoder& e) { e.value(view ? *view : zarvek::GameSettings{}); });
}

constexpr auto kActions = std::to_array<Action<Launcher>>({
    {"set", [](Launcher& l, const Request& r) { return reply(l.Set(r.param("k"), r.param("v"))); }},
    {"open", [](Launcher& l, const Request& r) { return reply(l.OpenLink(r.param("link"))); }},
    // The reply goes out before the window closes.
    {"quit", runNoResult<&Launcher::QuitInBackground>},
    {"pause", runNoResult<&Launcher::Pause>},
    {"update", runStatus<&Launcher::ApplyUpdate>},
    {"verify", runStatus<&Launcher::Verify>},
    {"cancel", runNoResult<&Launcher::Cancel>},
    {"resume", runNoResult<&Launcher::Resume>},
    {"refresh", runNoResult<&Launcher::RefreshInBackground>},
    {"set_dir", [](Launcher& l, const Request& r) { return reply(l.SetGameDir(r.param("dir"))); }},
    {"install", [](Launcher& l, const Request& r) { return reply(l.Install(r.param("dir"))); }},
    {"minimize", runNoResult<&Launcher::Minimize>},
    {"open_dir", runStatus<&Launcher::OpenGameDir>},
    {"pick_dir", [](Launcher& l, const Request&) { return replyOf(l.PickDir()); }},
    {"uninstall", runStatus<&Launcher::UninstallGame>},
    {"open_logs", runStatus<&Launcher::OpenDataDir>},
    {"open_news", [](Launcher& l, const Request& r) { return reply(l.OpenNews(newsIndex(r.param("i")))); }},
    {"inspect_dir", [](Launcher& l, const Request& r) { return replyOf(l.InspectDir(r.param("dir"))); }},
    {"uninstall_self", runStatus<&Launcher::UninstallSelf>},
    {"play", runStatus<&Launcher::Play>},
    {"gamecfg", setGameSetting},
    {"shot_open", [](Launcher& l, const Request& r) { return reply(l.OpenShot(r.param("name"))); }},
    {"shots_dir", runStatus<&Launcher::OpenShotsDir>},
    {"shot_delete", [](Launcher& l, const Request& r) { return reply(l.DeleteShot(r.param("name"))); }},
});

}  // namespace

Response ApiHandler::action(const Request& request) const {
    return runAction(kActions, l_, request);
}

}  // namespace zarvek
