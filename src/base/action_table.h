#pragma once
// The action route of a page's API: the query parameter "a" names the action, a table maps the name to
// the function that answers it, and a name the table does not hold is refused. Both pages' handlers
// keep their actions so, one line each, each a plain function of the target and the request.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/http_message.h"

namespace zarvek {

template <class Target>
struct Action {
    std::string_view name;
    Response (*run)(Target& target, const Request& request);
};

// The answer of the action the request names, or 400 "unknown action".
template <class Target, std::size_t N>
Response runAction(const std::array<Action<Target>, N>& actions, Target& target, const Request& request) {
    const std::string name = request.param("a");
    for (const Action<Target>& action : actions) {
        if (action.name == name) {
            return action.run(target, request);
        }
    }
    return textResponse(400, "unknown action");
}

}  // namespace zarvek
