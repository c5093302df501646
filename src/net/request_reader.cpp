/*
 * Cuts the byte stream of one connection into HTTP/1.x requests. next() waits for a first byte,
 * reads up to the blank line ending the head, has parseRequestHead check and split it, then
 * collects the declared body; it yields a request, a refusal with its status, or a closed
 * connection. Received bytes gather in in_, which the reading steps share, and what follows a
 * complete request stays there for the next call. onState reports whether the connection waits,
 * receives or answers. drain() throws in_ away, so it belongs at the end of a connection.
 */
#include "net/request_reader.h"

#include <algorithm>
#include <memory>

#include "base/text.h"
#include "net/http_syntax.h"

namespace zarvek {

namespace {

using namespace http_syntax;

constexpr std::size_t kReadChunk = 64 * 1024;

// True when the comma-separated header value lists `token` (letter case ignored).
bool listsToken(std::string_view value, std::string_view token) {
    // In "keep-alive, Close" the first turn compares "keep-alive" and the second "Close" without
    // its blank, which matches "close".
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

// The empty text needs its own test, as all_of is true for an empty range. Signs are not digits,
// so "+5" and "-5" fail too.
bool allDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The lines are views and live no longer than the text behind `head`. CRLF and a bare line feed
// both end a line, and a final one adds no empty line.
std::vector<std::string_view> splitLines(std::string_view head) {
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
    return lines;
}

// The request line into method, target and version of `out`; the refusing status otherwise.
std::optional<RequestRejected> parseRequestLine(std::string_view line, LoopbackRequest& out) {
    auto sp1 = line.find(' ');
    auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    // Exactly two spaces are allowed: "GET /a b HTTP/1.1" has three and is refused, as the end of
    // its target would be a guess.
    if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) {
        return RequestRejected{400};
    }
    std::string_view method = line.substr(0, sp1);
    std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string_view version = line.substr(sp2 + 1);
    if (!isToken(method) || target.empty()) {
        return RequestRejected{400};
    }
    for (char c : target) {
        // Where plain char is signed, a byte such as 0xC3 would be negative and fall under the
        // 0x20 test; as unsigned it passes.
        auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f) {
            return RequestRejected{400};
        }
    }
    // Origin form, absolute form (asked as a proxy), "*", and "host:port" for CONNECT only.
    const bool authorityForm = method == "CONNECT" && target.find('/') == std::string_view::npos;
    if (target.front() != '/' && target != "*" && !text::startsWith(target, "http://") &&
        !text::startsWith(target, "https://") && !authorityForm) {
        return RequestRejected{400};
    }
    if (version != "HTTP/1.1" && version != "HTTP/1.0") {
        // "HTTP/2.0" gets 505, a version not served here; "FTP/1.0" is no HTTP version at all and
        // gets 400.
        return RequestRejected{text::startsWith(version, "HTTP/") ? 505 : 400};
    }
    out.method = std::string(method);
    out.target = std::string(target);
    out.version = std::string(version);
    // "/a%20b?x=1&y" gives the path "/a%20b", still encoded, and the raw query "x=1&y". An
    // absolute target keeps its scheme and host in the path.
    auto question = target.find('?');
    out.path = std::string(target.substr(0, question));
    if (question != std::string_view::npos) {
        out.rawQuery = std::string(target.substr(question + 1));
        out.query = parseQuery(out.rawQuery);
    }
    return std::nullopt;
}

}  // namespace

// The first field of that name wins. The view points into `headers`, so it holds only while the
// request lives unchanged; an empty value gives an empty view, not nullopt.
std::optional<std::string_view> LoopbackRequest::header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (text::equalFoldAscii(n, name)) {
            return std::string_view(v);
        }
    }
    return std::nullopt;
}

bool LoopbackRequest::closesConnection() const {
    auto connection = header("connection");
    // HTTP/1.0 closes even when the peer asks for keep-alive.
    return version == "HTTP/1.0" || (connection && listsToken(*connection, "close"));
}

// Decodes in one pass: "%2541" becomes "%41" and is not decoded again. The result can contain any
// byte, NUL included.
std::optional<std::string> percentDecode(std::string_view s, bool plusIsSpace) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '%') {
            // Both digits must be present: in "a%4" the sign is at 1, and 1 + 2 reaches the size
            // 3, so the text is refused instead of being read past its end.
            if (i + 2 >= s.size()) {
                return std::nullopt;
            }
            int hi = text::hexValue(s[i + 1]);
            int lo = text::hexValue(s[i + 2]);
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
        // Splitting comes before decoding, so an encoded "%26" stays inside its key or value.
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
        // A pair with a broken escape is left out and the rest still counts. emplace keeps the
        // first of equal keys: "a=1&a=2&b" gives a = "1" and b = "".
        if (key && value) {
            out.emplace(std::move(*key), std::move(*value));
        }
    }
    return out;
}

// Works on text already received and without its closing blank line. The first breach found
// decides the status. The request gets its own strings, so `head` may go away afterwards.
std::variant<RequestHead, RequestRejected> parseRequestHead(std::string_view head, std::size_t maxBodyBytes) {
    std::vector<std::string_view> lines = splitLines(head);
    if (lines.empty()) {
        return RequestRejected{400};
    }
    RequestHead out;
    if (auto refused = parseRequestLine(lines[0], out.request)) {
        return *refused;
    }
    std::optional<std::int64_t> contentLength;
    bool host = false;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        if (line.empty()) {
            continue;
        }
        // Folded lines and blanks before the colon are how requests get smuggled past proxies.
        if (line.front() == ' ' || line.front() == '\t') {
            return RequestRejected{400};
        }
        auto colon = line.find(':');
        if (colon == std::string_view::npos || !isToken(line.substr(0, colon))) {
            return RequestRejected{400};
        }
        std::string_view value = trimBlanks(line.substr(colon + 1));
        if (!isFieldValue(value)) {
            return RequestRejected{400};
        }
        std::string_view name = line.substr(0, colon);
        if (text::equalFoldAscii(name, "content-length")) {
            if (!allDigits(value)) {
                return RequestRejected{400};
            }
            std::int64_t n = text::parseIntSaturating(value);
            // Equal repeated lengths pass. Different ones are refused, because each would put the
            // start of the following request somewhere else.
            if (contentLength && *contentLength != n) {
                return RequestRejected{400};
            }
            contentLength = n;
        }
        if (text::equalFoldAscii(name, "host")) {
            // Two hosts leave open which one a guard checked and which one a proxy routed by.
            if (host) {
                return RequestRejected{400};
            }
            host = true;
        }
        // Bodies are measured by Content-Length alone. A chunked one would be left in the stream
        // and its chunks taken for the next request.
        if (text::equalFoldAscii(name, "transfer-encoding")) {
            return RequestRejected{501};
        }
        out.request.headers.emplace_back(std::string(name), std::string(value));
    }
    if (contentLength) {
        // Decided by the declared length, before waiting for the body. With a limit of 1048576,
        // that length passes and 1048577 gets 413.
        if (static_cast<std::uint64_t>(*contentLength) > maxBodyBytes) {
            return RequestRejected{413};
        }
        out.bodyLength = static_cast<std::size_t>(*contentLength);
    }
    return out;
}

RequestReader::RequestReader(net::StreamSocket& socket, const RequestLimits& limits, const CancelToken& stop)
    : socket_(socket), limits_(limits), stop_(stop) {}

bool RequestReader::waitReadable(SteadyTime deadline) const {
    return socket_.waitReadable(deadline);
}

// Gives the number of bytes added to in_, 0 at the end of the stream or after an interrupt, and -1
// on an error. It can block, so callers wait for readability first.
long RequestReader::receive() {
    // On the stack: a thread-local buffer with a destructor crashes mingw's threads at their end.
    char buffer[kReadChunk];
    auto n = socket_.receive(buffer, kReadChunk);
    if (!n) {
        return -1;
    }
    in_.append(buffer, *n);
    return static_cast<long>(*n);
}

// Tolerates stray line ends between requests, such as a CRLF sent after a body. Without this they
// would be parsed as an empty request line.
void RequestReader::dropBlankLines() {
    std::size_t i = 0;
    while (i < in_.size() && (in_[i] == '\r' || in_[i] == '\n')) {
        ++i;
    }
    in_.erase(0, i);
}

// Reports Receiving only when more bytes are needed, so a request that is already complete in in_
// causes no such report.
bool RequestReader::waitMore(SteadyTime deadline) {
    setState(ReadingState::Receiving);
    return waitReadable(deadline);
}

// onState hears of changes only, and is called on the reading thread after state_ has its new
// value.
void RequestReader::setState(ReadingState state) {
    if (state == state_) {
        return;
    }
    state_ = state;
    if (onState) {
        onState(state);
    }
}

// Waits for the first byte of a request: a new connection for a short while only, so that connections
// that never ask anything cannot hold the server's places.
void RequestReader::awaitRequest() {
    const Duration wait = first_ ? limits_.firstRequestTimeout : limits_.idleTimeout;
    const SteadyTime deadline = std::chrono::steady_clock::now() + wait;
    // A request already on its way is read at once, without a word to the server.
    while (in_.empty() && !stop_.cancelled() && waitReadable(std::chrono::steady_clock::now())) {
        if (receive() <= 0) {
            return;
        }
        dropBlankLines();
    }
    if (!in_.empty() || stop_.cancelled()) {
        return;
    }
    setState(ReadingState::Waiting);
    // The deadline was fixed on entry, so a peer sending nothing but blank lines cannot extend its
    // wait. Returning with in_ empty is how next() learns that no request came.
    while (in_.empty()) {
        if (stop_.cancelled() || !waitReadable(deadline) || receive() <= 0) {
            return;
        }
        dropBlankLines();
    }
    // From its first byte on, the request counts as begun, however long the connection waited before.
    setState(ReadingState::Receiving);
}

// Returns the index just past the blank line, where the body starts, or the outcome that ends the
// request. Each turn searches in_ again from its beginning, so a blank line split over two
// receives is found.
std::variant<std::size_t, RequestOutcome> RequestReader::readHead(SteadyTime deadline) {
    for (;;) {
        std::size_t crlf = in_.find("\n\r\n");
        std::size_t lf = in_.find("\n\n");
        std::optional<std::size_t> end;
        // The earlier of the two endings counts, since the later one may be part of the body.
        if (crlf != std::string::npos && (lf == std::string::npos || crlf < lf)) {
            end = crlf + 3;
        } else if (lf != std::string::npos) {
            end = lf + 2;
        }
        if (end) {
            // Needed even though the head is complete: one receive can bring up to 64 KiB and so
            // jump past the limit together with the blank line.
            if (headLength(*end) > limits_.maxHeaderBytes) {
                return RequestOutcome(RequestRejected{431});
            }
            return *end;
        }
        if (in_.size() > limits_.maxHeaderBytes) {
            return RequestOutcome(RequestRejected{431});
        }
        if (!waitMore(deadline)) {
            // A timeout is answered with 408, but when the server is stopping the connection just
            // ends.
            return stop_.cancelled() ? RequestOutcome(ConnectionClosed{})
                                     : RequestOutcome(RequestRejected{408});
        }
        if (receive() <= 0) {
            return RequestOutcome(ConnectionClosed{});
        }
    }
}

std::optional<RequestOutcome> RequestReader::readBody(RequestHead& head, std::size_t bodyStart,
                                                      SteadyTime deadline) {
    const std::size_t length = head.bodyLength;
    // A client that sent "Expect: 100-continue" may hold its body back until told to go on. If the
    // body is already here, the interim answer is not needed. An oversized length was refused
    // earlier, so it is not invited.
    if (length > 0 && in_.size() - bodyStart < length) {
        if (auto expect = head.request.header("expect");
            expect && text::equalFoldAscii(*expect, "100-continue")) {
            constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            if (!socket_.sendAll(kContinue, limits_.requestTimeout)) {
                return ConnectionClosed{};
            }
        }
    }
    while (in_.size() - bodyStart < length) {
        if (!waitMore(deadline)) {
            return stop_.cancelled() ? RequestOutcome(ConnectionClosed{})
                                     : RequestOutcome(RequestRejected{408});
        }
        if (receive() <= 0) {
            return ConnectionClosed{};
        }
    }
    // Only this request's bytes are removed. A request the peer sent right behind it moves to the
    // front of in_ for the next call.
    head.request.body = in_.substr(bodyStart, length);
    in_.erase(0, bodyStart + length);
    return std::nullopt;
}

// The head up to the line feed of its last line, without the blank line after it.
std::size_t RequestReader::headLength(std::size_t bodyStart) const {
    // For "GET / HTTP/1.1\r\nHost: a\r\n\r\n" the body starts at 27 and the byte at 25 is a
    // carriage return, so the length is 25. With bare line feeds the body starts at 24 and the
    // length is 23.
    return bodyStart - (in_[bodyStart - 2] == '\r' ? 2 : 1);
}

// One call yields one outcome. After a refusal the offending bytes are still in in_, so another
// call would meet them again; the connection cannot go on to a further request.
RequestOutcome RequestReader::next() {
    // Whatever the outcome, it is handed out: from now on the connection is answering.
    struct Answering {
        RequestReader& reader;
        ~Answering() { reader.setState(ReadingState::Answering); }
    } answering{*this};
    dropBlankLines();
    if (in_.empty()) {
        awaitRequest();
        if (in_.empty()) {
            return ConnectionClosed{};
        }
    }
    first_ = false;
    // The clock starts when the first bytes are at hand, not when the wait began. With 5 seconds
    // for the head and 15 for the request, a head that took 4 leaves 11 for the body.
    const SteadyTime begun = std::chrono::steady_clock::now();
    const SteadyTime deadline = begun + limits_.requestTimeout;
    auto headEnd = readHead(std::min(deadline, begun + limits_.headTimeout));
    if (auto* ended = std::get_if<RequestOutcome>(&headEnd)) {
        return std::move(*ended);
    }
    const std::size_t bodyStart = std::get<std::size_t>(headEnd);
    // A view into in_, which readBody may reallocate and then erases from; it must not be used
    // after the parsing.
    std::string_view headText(in_.data(), headLength(bodyStart));
    auto parsed = parseRequestHead(headText, limits_.maxBodyBytes);
    if (auto* refused = std::get_if<RequestRejected>(&parsed)) {
        return *refused;
    }
    RequestHead& head = std::get<RequestHead>(parsed);
    if (auto ended = readBody(head, bodyStart, deadline)) {
        return std::move(*ended);
    }
    return std::move(head.request);
}

// Ends at the deadline, at the peer's close or once maxBytes is reached, which the last chunk may
// overshoot. The deadline covers the whole drain, so a steady sender cannot prolong it.
void RequestReader::drain(Duration timeout, std::size_t maxBytes) {
    const SteadyTime deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t dropped = 0;
    while (dropped < maxBytes && waitReadable(deadline)) {
        // Clearing before each receive keeps at most one chunk in memory, however much is dropped.
        in_.clear();
        long n = receive();
        if (n <= 0) {
            return;
        }
        dropped += static_cast<std::size_t>(n);
    }
    in_.clear();
}

// What arrives meanwhile is kept in in_, as it may be the next request. An interrupt also gives
// true, because receive() then returns 0.
bool RequestReader::waitPeerClosed(SteadyTime deadline) {
    // Caps the memory a sending peer can fill. Once it is reached, reading stops, a close can no
    // longer be noticed, and the rest of the time is slept through.
    const std::size_t keepAtMost = limits_.maxHeaderBytes + limits_.maxBodyBytes;
    while (in_.size() < keepAtMost) {
        if (!waitReadable(deadline)) {
            return false;
        }
        if (receive() <= 0) {
            return true;
        }
    }
    // The stop signal still ends the wait early.
    (void)stop_.sleepFor(deadline - std::chrono::steady_clock::now());
    return false;
}

}  // namespace zarvek
