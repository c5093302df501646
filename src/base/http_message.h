#pragma once
// The small request and response model of the local handlers. Shells and the loopback server deliver
// requests to handlers; no handler knows how it is reached.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarvek {

struct Request {
    std::string method;
    std::string path;                            // decoded URL path, e.g. "/api/state"
    std::map<std::string, std::string> query;    // decoded; the first value of a repeated name
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;                            // empty when the request carries none

    // A query parameter; a missing one is the empty text.
    std::string param(std::string_view name) const {
        auto it = query.find(std::string(name));
        return it == query.end() ? std::string() : it->second;
    }
    std::optional<std::string> header(std::string_view lowerName) const {
        auto it = headers.find(std::string(lowerName));
        if (it == headers.end()) {
            return std::nullopt;
        }
        return it->second;
    }
};

struct Response {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // When set, the body is this file, served with range and conditional support by the server.
    std::optional<std::filesystem::path> file;

    void setHeader(std::string name, std::string value) {
        for (auto& [n, v] : headers) {
            if (n == name) {
                v = std::move(value);
                return;
            }
        }
        headers.emplace_back(std::move(name), std::move(value));
    }
};

// A JSON reply of the local APIs: status 200, never cached, the body followed by a line feed.
Response jsonResponse(std::string body);
// A plain-text error reply of the local APIs.
Response textResponse(int status, std::string_view message);

}  // namespace zarvek
