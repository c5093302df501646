#pragma once
// HttpClient::get's answer as one record, for tests that check the status, the body and the error of an
// exchange together.

#include <optional>
#include <string>

#include "base/http.h"

namespace zarvek::testing {

struct Fetched {
    int status = 0;  // 200 with a body; otherwise the status the error carries (0 without an answer)
    std::string body;
    std::optional<Error> error;
};

inline Fetched getAll(HttpClient& client, const HttpRequest& request, std::size_t limit) {
    Fetched f;
    auto got = client.get(request, limit);
    if (got) {
        f.status = 200;
        f.body = std::move(*got);
    } else {
        f.status = got.error().httpStatus();
        f.error = got.error();
    }
    return f;
}

}  // namespace zarvek::testing
