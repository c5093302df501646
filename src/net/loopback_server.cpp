#include "net/loopback_server.h"

#include <algorithm>
#include <cerrno>
#include <list>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/file.h"
#include "base/text.h"

namespace zarvek {

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::size_t kFileChunk = 256 * 1024;

bool isTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), isTokenChar);
}

bool isFieldValue(std::string_view s) {
    return std::none_of(s.begin(), s.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\t') || u == 0x7f;
    });
}

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

// True when the comma-separated header value lists `token` (letter case ignored).
bool listsToken(std::string_view value, std::string_view token) {
    while (!value.empty()) {
        auto comma = value.find(',');
        if (text::equalFoldAscii(trimBlanks(value.substr(0, comma)), token)) {
            return true;
        }
        if (comma == std::string_view::npos) {
            break;
        }
        value.remove_prefix(comma + 1);
    }
    return false;
}

const char* reasonPhrase(int status) {
    switch (status) {
        case 100:
            return "Continue";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 206:
            return "Partial Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 413:
            return "Content Too Large";
        case 416:
            return "Range Not Satisfiable";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        default:
            return "Status";
    }
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

int millisecondsUntil(SteadyTime deadline) {
    auto ms =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return static_cast<int>(std::clamp<std::int64_t>(ms, 0, 1'000'000));
}

}  // namespace

std::optional<std::string_view> LoopbackRequest::header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (text::equalFoldAscii(n, name)) {
            return std::string_view(v);
        }
    }
    return std::nullopt;
}

std::optional<std::string> percentDecode(std::string_view s, bool plusIsSpace) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '%') {
            if (i + 2 >= s.size()) {
                return std::nullopt;
            }
            int hi = hexValue(s[i + 1]);
            int lo = hexValue(s[i + 2]);
            if (hi < 0 || lo < 0) {
                return std::nullopt;
            }
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::map<std::string, std::string> parseQuery(std::string_view raw) {
    std::map<std::string, std::string> out;
    while (!raw.empty()) {
        auto amp = raw.find('&');
        std::string_view pair = raw.substr(0, amp);
        raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
        if (pair.empty()) {
            continue;
        }
        auto eq = pair.find('=');
        auto key = percentDecode(pair.substr(0, eq), true);
        auto value =
            percentDecode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true);
        if (key && value) {
            out.emplace(std::move(*key), std::move(*value));
        }
    }
    return out;
}

// One accepted connection and the requests it carries, served one after the other.
struct LoopbackConnection {
    int fd;
    const LoopbackServerOptions& options;
    const CancelToken& stop;
    std::string peer;
    std::string in;  // received and not yet consumed
    bool broken = false;
    bool closeAfter = false;

    LoopbackConnection(int socket, const LoopbackServerOptions& opts, const CancelToken& stopToken)
        : fd(socket), options(opts), stop(stopToken) {}

    // Waits until the socket has something to read (data, an end or an error); false at the deadline.
    bool waitReadable(SteadyTime deadline) const {
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            int r = ::poll(&p, 1, millisecondsUntil(deadline));
            if (r > 0) {
                return true;
            }
            if (r == 0) {
                return false;
            }
            if (errno != EINTR) {
                return true;  // let the read report it
            }
        }
    }

    // Appends what the socket has; 0 when the peer closed, negative on an error.
    ssize_t receive() {
        char buf[kReadChunk];
        for (;;) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n > 0) {
                in.append(buf, static_cast<std::size_t>(n));
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            return n;
        }
    }

    Status sendAll(std::string_view bytes) {
        if (broken) {
            return fail("соединение закрыто");
        }
        while (!bytes.empty()) {
            ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                int code = errno;
                broken = true;
                return fail(Error::wrap("соединение закрыто", Error(systemErrorText(code))));
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return {};
    }

    void shutdownNow() {
        ::shutdown(fd, SHUT_RDWR);
        broken = true;
    }

    // Reads the next request. 0: `out` holds it; -1: the connection is over (closed, idle, stopped);
    // otherwise the status of the error answer to send before closing.
    int readRequest(LoopbackRequest& out) {
        auto dropBlankLines = [&] {
            std::size_t i = 0;
            while (i < in.size() && (in[i] == '\r' || in[i] == '\n')) {
                ++i;
            }
            in.erase(0, i);
        };
        dropBlankLines();
        while (in.empty()) {
            if (stop.cancelled() || !waitReadable(std::chrono::steady_clock::now() + options.idleTimeout)) {
                return -1;
            }
            if (receive() <= 0) {
                return -1;
            }
            dropBlankLines();
        }
        const SteadyTime deadline = std::chrono::steady_clock::now() + options.requestTimeout;
        std::size_t headEnd = 0;
        std::size_t bodyStart = 0;
        for (;;) {
            std::size_t crlf = in.find("\n\r\n");
            std::size_t lf = in.find("\n\n");
            if (crlf != std::string::npos && (lf == std::string::npos || crlf < lf)) {
                headEnd = crlf + 1;
                bodyStart = crlf + 3;
                break;
            }
            if (lf != std::string::npos) {
                headEnd = lf + 1;
                bodyStart = lf + 2;
                break;
            }
            if (in.size() > options.maxHeaderBytes) {
                return 431;
            }
            if (!waitReadable(deadline)) {
                return stop.cancelled() ? -1 : 408;
            }
            if (receive() <= 0) {
                return -1;
            }
        }
        if (headEnd > options.maxHeaderBytes) {
            return 431;
        }

        std::string_view head(in.data(), headEnd);
        std::vector<std::string_view> lines;
        while (!head.empty()) {
            auto nl = head.find('\n');
            std::string_view line = head.substr(0, nl);
            if (!line.empty() && line.back() == '\r') {
                line.remove_suffix(1);
            }
            lines.push_back(line);
            head = nl == std::string_view::npos ? std::string_view() : head.substr(nl + 1);
        }
        if (lines.empty()) {
            return 400;
        }

        std::string_view requestLine = lines[0];
        auto sp1 = requestLine.find(' ');
        auto sp2 = sp1 == std::string_view::npos ? sp1 : requestLine.find(' ', sp1 + 1);
        if (sp2 == std::string_view::npos || requestLine.find(' ', sp2 + 1) != std::string_view::npos) {
            return 400;
        }
        std::string_view method = requestLine.substr(0, sp1);
        std::string_view target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
        std::string_view version = requestLine.substr(sp2 + 1);
        if (!isToken(method) || target.empty()) {
            return 400;
        }
        for (char c : target) {
            auto u = static_cast<unsigned char>(c);
            if (u <= 0x20 || u == 0x7f) {
                return 400;
            }
        }
        // Origin form, absolute form (asked as a proxy), "*", and "host:port" for CONNECT only.
        const bool authorityForm = method == "CONNECT" && target.find('/') == std::string_view::npos;
        if (target.front() != '/' && target != "*" && !text::startsWith(target, "http://") &&
            !text::startsWith(target, "https://") && !authorityForm) {
            return 400;
        }
        if (version != "HTTP/1.1" && version != "HTTP/1.0") {
            return text::startsWith(version, "HTTP/") ? 505 : 400;
        }

        out = LoopbackRequest{};
        out.method = std::string(method);
        out.target = std::string(target);
        out.version = std::string(version);
        out.peer = peer;
        auto question = target.find('?');
        out.path = std::string(target.substr(0, question));
        if (question != std::string_view::npos) {
            out.rawQuery = std::string(target.substr(question + 1));
            out.query = parseQuery(out.rawQuery);
        }

        std::optional<std::int64_t> contentLength;
        for (std::size_t i = 1; i < lines.size(); ++i) {
            std::string_view line = lines[i];
            if (line.empty()) {
                continue;
            }
            // Folded lines and blanks before the colon are how requests get smuggled past proxies.
            if (line.front() == ' ' || line.front() == '\t') {
                return 400;
            }
            auto colon = line.find(':');
            if (colon == std::string_view::npos || !isToken(line.substr(0, colon))) {
                return 400;
            }
            std::string_view value = trimBlanks(line.substr(colon + 1));
            if (!isFieldValue(value)) {
                return 400;
            }
            std::string_view name = line.substr(0, colon);
            if (text::equalFoldAscii(name, "content-length")) {
                if (value.empty() ||
                    !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                    return 400;
                }
                std::int64_t n = text::parseIntSaturating(value);
                if (contentLength && *contentLength != n) {
                    return 400;
                }
                contentLength = n;
            }
            if (text::equalFoldAscii(name, "transfer-encoding")) {
                return 501;
            }
            out.headers.emplace_back(std::string(name), std::string(value));
        }

        std::size_t bodyLength = 0;
        if (contentLength) {
            if (static_cast<std::uint64_t>(*contentLength) > options.maxBodyBytes) {
                return 413;
            }
            bodyLength = static_cast<std::size_t>(*contentLength);
        }
        if (bodyLength > 0 && in.size() - bodyStart < bodyLength) {
            if (auto expect = out.header("expect"); expect && text::equalFoldAscii(*expect, "100-continue")) {
                if (!sendAll("HTTP/1.1 100 Continue\r\n\r\n")) {
                    return -1;
                }
            }
        }
        while (in.size() - bodyStart < bodyLength) {
            if (!waitReadable(deadline)) {
                return stop.cancelled() ? -1 : 408;
            }
            if (receive() <= 0) {
                return -1;
            }
        }
        out.body = in.substr(bodyStart, bodyLength);
        in.erase(0, bodyStart + bodyLength);

        auto connection = out.header("connection");
        if (out.version == "HTTP/1.0" || (connection && listsToken(*connection, "close"))) {
            closeAfter = true;
        }
        return 0;
    }

    void serve(const LoopbackServer::Handler& handler) {
        while (!broken && !closeAfter && !stop.cancelled()) {
            LoopbackRequest request;
            int outcome = readRequest(request);
            if (outcome < 0) {
                return;
            }
            if (outcome > 0) {
                LoopbackResponse answer(*this, false, false);
                (void)answer.send(outcome, {{"Content-Type", "text/plain; charset=utf-8"}},
                                  fmt::format("{} {}\n", outcome, reasonPhrase(outcome)));
                return;
            }
            LoopbackResponse response(*this, request.method == "HEAD", !closeAfter);
            try {
                handler(request, response);
            } catch (...) {
                // A handler's failure costs its own connection only.
                if (!response.started()) {
                    (void)response.send(500, {}, "");
                }
                closeAfter = true;
            }
            if (!response.started()) {
                (void)response.send(500, {}, "");
            } else if (response.state_ == LoopbackResponse::State::Streaming) {
                (void)response.finish();
            }
        }
    }
};

LoopbackResponse::LoopbackResponse(LoopbackConnection& connection, bool headOnly, bool keepAlive)
    : connection_(connection), headOnly_(headOnly), keepAlive_(keepAlive) {}

const CancelToken& LoopbackResponse::stopToken() const {
    return connection_.stop;
}

Status LoopbackResponse::sendRaw(std::string_view bytes) {
    return connection_.sendAll(bytes);
}

Status LoopbackResponse::writeHead(int status, const HeaderFields& headers,
                                   std::optional<std::int64_t> contentLength) {
    if (state_ != State::Idle) {
        return fail("ответ уже начат");
    }
    if (status < 200 || status > 999) {
        return fail(fmt::format("неверный код ответа {}", status));
    }
    const bool noBody = status == 204 || status == 304;
    if (noBody) {
        contentLength = 0;
    }
    std::string head = fmt::format("HTTP/1.1 {} {}\r\n", status, reasonPhrase(status));
    for (const auto& [name, value] : headers) {
        if (!isToken(name) || !isFieldValue(value)) {
            return fail("неверное поле заголовка ответа " + text::quote(name));
        }
        if (text::equalFoldAscii(name, "content-length") || text::equalFoldAscii(name, "connection") ||
            text::equalFoldAscii(name, "transfer-encoding")) {
            continue;
        }
        head += name;
        head += ": ";
        head += value;
        head += "\r\n";
    }
    if (contentLength && !noBody) {
        head += fmt::format("Content-Length: {}\r\n", *contentLength);
    }
    if (!contentLength) {
        keepAlive_ = false;  // the body ends with the connection
    }
    if (!keepAlive_) {
        connection_.closeAfter = true;
        head += "Connection: close\r\n";
    }
    head += "\r\n";
    state_ = State::Streaming;
    declared_ = contentLength;
    written_ = 0;
    return sendRaw(head);
}

Status LoopbackResponse::send(int status, const HeaderFields& headers, std::string_view body) {
    ZTRY(writeHead(status, headers, static_cast<std::int64_t>(body.size())));
    state_ = State::Done;
    if (headOnly_ || status == 204 || status == 304) {
        return {};
    }
    written_ = static_cast<std::int64_t>(body.size());
    return sendRaw(body);
}

Status LoopbackResponse::begin(int status, const HeaderFields& headers,
                               std::optional<std::int64_t> contentLength) {
    return writeHead(status, headers, contentLength);
}

Status LoopbackResponse::write(std::string_view block) {
    if (state_ != State::Streaming) {
        return fail("ответ не начат или уже закончен");
    }
    const auto n = static_cast<std::int64_t>(block.size());
    if (declared_ && written_ + n > *declared_) {
        return fail("тело ответа длиннее объявленного");
    }
    written_ += n;
    if (headOnly_ || block.empty()) {
        return {};
    }
    return sendRaw(block);
}

Status LoopbackResponse::finish() {
    if (state_ != State::Streaming) {
        return {};
    }
    state_ = State::Done;
    if (declared_ && written_ < *declared_ && !headOnly_) {
        // The peer must see that the body was cut short.
        connection_.shutdownNow();
        return fail("тело ответа короче объявленного");
    }
    if (!declared_) {
        connection_.shutdownNow();
    }
    return {};
}

Status LoopbackResponse::sendFile(int status, const HeaderFields& headers, const std::filesystem::path& file,
                                  std::int64_t offset, std::int64_t length) {
    if (offset < 0 || length < 0) {
        return fail("неверный диапазон файла");
    }
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return fail(fileError("не удалось открыть файл", file, errno));
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    ZTRY(writeHead(status, headers, length));
    if (headOnly_) {
        state_ = State::Done;
        return {};
    }
    std::string buf(static_cast<std::size_t>(std::min<std::int64_t>(length, kFileChunk)), '\0');
    std::int64_t done = 0;
    while (done < length) {
        auto want = static_cast<std::size_t>(std::min<std::int64_t>(length - done, kFileChunk));
        ssize_t n = ::pread(fd, buf.data(), want, offset + done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            int code = n < 0 ? errno : 0;
            abort();
            return fail(code != 0 ? fileError("не удалось прочитать файл", file, code)
                                  : Error("файл короче запрошенного диапазона"));
        }
        ZTRY(write(std::string_view(buf.data(), static_cast<std::size_t>(n))));
        done += n;
    }
    return finish();
}

void LoopbackResponse::abort() {
    state_ = State::Done;
    connection_.shutdownNow();
}

bool LoopbackResponse::waitPeerClosed(Duration timeout) {
    if (connection_.broken) {
        return true;
    }
    const SteadyTime deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        pollfd p{connection_.fd, POLLRDHUP, 0};
        int r = ::poll(&p, 1, millisecondsUntil(deadline));
        if (r > 0) {
            return (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
        }
        if (r == 0 || errno != EINTR) {
            return false;
        }
    }
}

struct LoopbackServer::Impl {
    struct Worker {
        int fd = -1;
        std::thread thread;
        bool done = false;
    };

    int listenFd = -1;
    std::thread acceptor;
    CancelToken stop = CancelToken::make();
    std::atomic<bool> stopping{false};
    bool stopped = false;
    std::mutex mu;
    std::list<std::unique_ptr<Worker>> workers;

    void reapFinished() {
        std::list<std::unique_ptr<Worker>> finished;
        {
            std::lock_guard lock(mu);
            for (auto it = workers.begin(); it != workers.end();) {
                if ((*it)->done) {
                    finished.push_back(std::move(*it));
                    it = workers.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& w : finished) {
            w->thread.join();
        }
    }
};

LoopbackServer::LoopbackServer(Handler handler, LoopbackServerOptions options)
    : handler_(std::move(handler)), options_(options), impl_(std::make_unique<Impl>()) {}

LoopbackServer::~LoopbackServer() {
    stop();
}

std::string LoopbackServer::url() const {
    return fmt::format("http://127.0.0.1:{}/", port_);
}

Status LoopbackServer::start() {
    if (impl_->listenFd >= 0 || impl_->stopped) {
        return fail("сервер уже запущен");
    }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return fail(Error::wrap("не удалось открыть порт", Error(systemErrorText(errno))));
    }
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(options_.port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
        int code = errno;
        ::close(fd);
        return fail(Error::wrap(fmt::format("не удалось открыть порт {}", options_.port),
                                Error(systemErrorText(code))));
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    impl_->listenFd = fd;

    impl_->acceptor = std::thread([this] {
        Impl& s = *impl_;
        for (;;) {
            sockaddr_in peer{};
            socklen_t peerLen = sizeof peer;
            int c = ::accept4(s.listenFd, reinterpret_cast<sockaddr*>(&peer), &peerLen, SOCK_CLOEXEC);
            if (s.stopping.load()) {
                if (c >= 0) {
                    ::close(c);
                }
                return;
            }
            if (c < 0) {
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    (void)s.stop.sleepFor(50ms);  // out of descriptors: let connections finish
                }
                continue;
            }
            s.reapFinished();
            std::size_t active = 0;
            {
                std::lock_guard lock(s.mu);
                active = s.workers.size();
            }
            if (active >= options_.maxConnections) {
                ::close(c);
                continue;
            }
            accepted_.fetch_add(1);
            int noDelay = 1;
            ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
            auto sendUs = std::chrono::duration_cast<std::chrono::microseconds>(options_.sendTimeout).count();
            timeval tv{};
            tv.tv_sec = static_cast<time_t>(sendUs / 1'000'000);
            tv.tv_usec = static_cast<suseconds_t>(sendUs % 1'000'000);
            ::setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
            char ip[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
            std::string peerText = fmt::format("{}:{}", ip, ntohs(peer.sin_port));

            auto worker = std::make_unique<Impl::Worker>();
            Impl::Worker* w = worker.get();
            w->fd = c;
            std::lock_guard lock(s.mu);
            s.workers.push_back(std::move(worker));
            w->thread = std::thread([this, w, c, peerText = std::move(peerText)] {
                Impl& si = *impl_;
                {
                    LoopbackConnection connection(c, options_, si.stop);
                    connection.peer = peerText;
                    connection.serve(handler_);
                }
                std::lock_guard done(si.mu);
                ::close(w->fd);
                w->fd = -1;
                w->done = true;
            });
        }
    });
    return {};
}

void LoopbackServer::stop() {
    Impl& s = *impl_;
    if (s.stopped) {
        return;
    }
    s.stopped = true;
    s.stopping.store(true);
    s.stop.cancel();
    if (s.listenFd >= 0) {
        ::shutdown(s.listenFd, SHUT_RDWR);
    }
    if (s.acceptor.joinable()) {
        s.acceptor.join();
    }
    if (s.listenFd >= 0) {
        ::close(s.listenFd);
        s.listenFd = -1;
    }
    std::list<std::unique_ptr<Impl::Worker>> all;
    {
        std::lock_guard lock(s.mu);
        for (auto& w : s.workers) {
            if (w->fd >= 0) {
                ::shutdown(w->fd, SHUT_RDWR);
            }
        }
        all.swap(s.workers);
    }
    for (auto& w : all) {
        w->thread.join();
    }
}

}  // namespace zarvek
