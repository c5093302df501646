#pragma once
// The setup page's API: two routes over one Installer, a pure mapping of a request to a response. It
// keeps no state and takes no lock; the Installer guards itself.

#include <functional>
#include <string_view>

#include "base/http_message.h"

namespace zarvek::setup {

class Installer;

// The value both pages put in "X-Zarvek" on every action request (the launcher page's API checks the
// same one).
inline constexpr std::string_view kActionGuard = "1";

inline constexpr std::string_view kSetupContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "font-src 'self'; connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'";

class SetupHandler {
  public:
    using StaticHandler = std::function<Response(const Request&)>;

    // `staticFiles` serves the page files when the page is reached over plain HTTP (tools and tests);
    // the window serves them itself and leaves it empty.
    explicit SetupHandler(Installer& installer, StaticHandler staticFiles = {})
        : in_(installer), static_(std::move(staticFiles)) {}

    Response operator()(const Request& request) const;

  private:
    Response action(const Request& request) const;

    Installer& in_;
    StaticHandler static_;
};

}  // namespace zarvek::setup
