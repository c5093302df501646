#include "setup/handler.h"

#include "base/action_table.h"
#include "base/json.h"
#include "setup/installer.h"

namespace zarvek::setup {

namespace {

// {"ok":true} or {"ok":false,"error":…}.
Response reply(const Status& result) {
    // The encoder writes into `out`, so the string is moved away only after the object is closed.
    std::string out;
    json::Encoder e(out);
    e.beginObject();
    e.memberName("ok");
    e.value(static_cast<bool>(result));
    if (!result) {
        e.memberName("error");
        e.value(result.error().text());
    }
    e.endObject(false);
    return jsonResponse(std::move(out));
}

}  // namespace

Response SetupHandler::operator()(const Request& request) const {
    const std::string& path = request.path;
    if (path == "/api/setup/state") {
        return jsonResponse(json::encode(in_.state()));
    }
    if (path == "/api/setup/do") {
        auto guard = request.header("x-zarvek");
        // Checked before any parameter is read. A browser page of another origin cannot add such a
        // header without a preflight request.
        if (!guard || *guard != kActionGuard) {
            return textResponse(403, "forbidden");
        }
        return action(request);
    }
    // Unknown paths under /api/ never reach the static files; they end in the 404 below, as
    // everything else does when no static handler is set.
    if (static_ && !path.starts_with("/api/")) {
        // The request is const, so the path is rewritten in a copy: "/" is served as
        // "/setup.html".
        Request page = request;
        if (page.path == "/" || page.path == "/index.html") {
            page.path = "/setup.html";
        }
        Response r = static_(page);
        r.setHeader("Content-Security-Policy", std::string(kSetupContentSecurityPolicy));
        r.setHeader("X-Content-Type-Options", "nosniff");
        return r;
    }
    return textResponse(404, "404 page not found");
}

namespace {

// An action without a result of its own: it answers "ok" at once.
template <void (Installer::*Run)()>
Response runNoResult(Installer& in, const Request&) {
    (in.*Run)();
    return reply(Status{});
}

constexpr auto kActions = std::to_array<Action<Installer>>({
    {"back", runNoResult<&Installer::Back>},
    {"start", [](Installer& in, const Request&) { return reply(in.Start()); }},
    {"set_dir", [](Installer& in, const Request& r) { return reply(in.SetDir(r.param("dir"))); }},
    {"set_opt",
     [](Installer& in, const Request& r) { return reply(in.SetOpt(r.param("k"), r.param("v") == "1")); }},
    // The request stays open while the picker is shown.
    {"pick_dir", [](Installer& in, const Request&) { return reply(in.PickDir()); }},
    {"minimize", runNoResult<&Installer::Minimize>},
    {"finish", runNoResult<&Installer::FinishInBackground>},
    {"quit", runNoResult<&Installer::QuitInBackground>},
});

}  // namespace

Response SetupHandler::action(const Request& request) const {
    return runAction(kActions, in_, request);
}

}  // namespace zarvek::setup
