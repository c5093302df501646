/*
 * Routes the setup page's requests: the state query returns the Installer's state as JSON, an
 * action request is passed to the Installer method chosen by its "a" parameter, and other paths go
 * to the static handler if one was given.
 */
#include "setup/handler.h"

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

Response SetupHandler::action(const Request& request) const {
    const std::string a = request.param("a");
    if (a == "back") {
        in_.Back();
        // Back() gives no result to report, so the answer is a plain success; minimize, finish and
        // quit do the same.
        return reply(Status{});
    }
    if (a == "start") {
        return reply(in_.Start());
    }
    if (a == "set_dir") {
        return reply(in_.SetDir(request.param("dir")));
    }
    if (a == "set_opt") {
        // Only "1" switches the option on; any other value switches it off.
        return reply(in_.SetOpt(request.param("k"), request.param("v") == "1"));
    }
    if (a == "pick_dir") {
        return reply(in_.PickDir());  // the request stays open while the picker is shown
    }
    if (a == "minimize") {
        in_.Minimize();
        return reply(Status{});
    }
    if (a == "finish") {
        in_.FinishInBackground();
        return reply(Status{});
    }
    if (a == "quit") {
        in_.QuitInBackground();
        return reply(Status{});
    }
    // An unknown name gets status 400, while a known action that fails is answered with JSON, so
    // the page has to look at "ok".
    return textResponse(400, "unknown action");
}

}  // namespace zarvek::setup
