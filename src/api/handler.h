#pragma once
// The launcher page's API: a pure mapping of a request to a response over one Launcher. It keeps no state
// and adds no logic beyond routing, reading parameters and encoding.

#include <functional>
#include <optional>

#include "base/http_message.h"

namespace zarvek {

class Launcher;

// The one character both pages put in "X-Zarvek" on every action request.
inline constexpr std::string_view kActionGuard = "1";

inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: https: "
    "http:; "
    "font-src 'self'; connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'";

class ApiHandler {
  public:
    using StaticHandler = std::function<Response(const Request&)>;

    // `staticFiles` serves the page files when the page is reached over plain HTTP (tools and tests).
    explicit ApiHandler(Launcher& launcher, StaticHandler staticFiles = {})
        : l_(launcher), static_(std::move(staticFiles)) {}

    Response operator()(const Request& request) const;

  private:
    Response action(const Request& request) const;

    Launcher& l_;
    StaticHandler static_;
};

}  // namespace zarvek
