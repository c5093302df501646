#pragma once
// The one HTTP client of the program, over libcurl: proxy from the environment, the connection and
// response-header time-outs of the launcher, connection reuse across requests, streamed bodies, range
// requests and cancellation. One client object is shared by every thread; each request has its own
// easy handle.
//
// The proxy variables (HTTP_PROXY, HTTPS_PROXY, NO_PROXY, or their lower-case forms) are read when the
// client is built; loopback addresses are always reached directly. Redirects are followed, at most 10,
// and only to http and https addresses. Bodies arrive as the server sent them (no content decoding).
// HTTPS servers are verified, certificate chain and host name, against the system's trusted authorities.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"

namespace zarvek {

struct HttpOptions {
    Duration connectTimeout = std::chrono::seconds(15);
    Duration keepAlive = std::chrono::seconds(30);
    Duration tlsTimeout = std::chrono::seconds(15);
    // From the request being sent until the response's headers have arrived.
    Duration headerTimeout = std::chrono::seconds(30);
    int maxIdlePerHost = 8;
    Duration idleTimeout = std::chrono::seconds(60);
    // A PEM file of certificate authorities trusted as well as the system's own, for servers whose
    // certificate a private authority signed (the tests' own). Empty: the system's alone. On Windows
    // (Schannel) the file's authorities are the only ones trusted instead, since Schannel takes one set
    // of roots. A file that cannot be read, or holds no certificate, fails every request.
    std::filesystem::path extraCA;
};

struct HttpRequest {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;  // sent as they are
    // Sends "Range: bytes=N-" when set.
    std::optional<std::int64_t> rangeFrom;
    // Cancels the request; its deadline bounds the whole exchange, body included.
    CancelToken cancel = CancelToken::none();
};

struct HttpResponseHead {
    int status = 0;
    // Header names in lower case; the last value of a repeated header.
    std::map<std::string, std::string> headers;
    // Content-Length when the server sent one.
    std::optional<std::int64_t> contentLength;
    std::string header(std::string_view lowerName) const;
};

// The short cause shown for a transport failure of libcurl (no connection, name not found, timed out,
// TLS failure, connection reset); the library's own wording goes to the error's detail, for the log.
std::string_view transportCause(int curlCode);

class HttpClient {
  public:
    explicit HttpClient(HttpOptions options = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Called once with the final response's head (after redirects). Returning an error stops the
    // exchange; the body is then not read and the error is returned.
    using HeadHandler = std::function<Status(const HttpResponseHead&)>;
    // Called for every received block of the body; an error stops the exchange and is returned.
    using BodyHandler = std::function<Status(std::string_view block)>;

    // Sends a GET and streams the answer. Fails with the transport's error (or the cancellation error of
    // the request's token) when the exchange could not be completed; a non-2xx status is not an error
    // here: the head handler decides.
    Result<HttpResponseHead> stream(const HttpRequest& request, const HeadHandler& onHead,
                                    const BodyHandler& onBody);

    // A GET whose body is collected in memory. A status other than 200 fails with "сайт ответил кодом %d"
    // (the body is not read); more than `limit` bytes fail with "файл слишком большой". The status of the
    // answer, when one came, is on the error (Error::httpStatus).
    Result<std::string> get(const HttpRequest& request, std::size_t limit);

    const HttpOptions& options() const { return options_; }

  private:
    struct Shared;
    HttpOptions options_;
    std::unique_ptr<Shared> shared_;
};

}  // namespace zarvek
