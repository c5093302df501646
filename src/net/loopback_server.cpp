#include "net/loopback_server.h"

#include <algorithm>
#include <atomic>
#include <list>

#include <fmt/format.h>

#include "base/file_io.h"
#include "base/tasks.h"
#include "base/text.h"
#include "base/thread_safety.h"
#include "net/http_syntax.h"
#include "net/peer_owner.h"
#include "net/socket.h"

namespace zarvek {

namespace {

using namespace std::chrono_literals;

using namespace http_syntax;

// What a closing connection reads and drops at most while its last answer reaches the peer.
constexpr std::size_t kMaxDrainBytes = 4 << 20;
// Bounds one read in sendFile and with it the buffer, whatever the size of the file.
constexpr std::size_t kFileChunk = 256 * 1024;

// Gives the text for the status line, and for the body of refuse(). Codes outside the table still
// get a word, so the line keeps its usual form.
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

}  // namespace

// One accepted connection and the requests it carries, served one after the other.
struct LoopbackConnection {
    net::StreamSocket& socket;
    const CancelToken& stop;
    Duration sendTimeout;
    std::string peer;
    RequestReader reader;
    // Once set it stays set: further sends fail at once, the request loop ends and closeGently()
    // has nothing left to do.
    bool broken = false;
    // Set when the current answer is the last one; unlike broken, it still lets that answer be
    // sent and drained.
    bool closeAfter = false;

    LoopbackConnection(net::StreamSocket& s, const LoopbackServerOptions& options,
                       const CancelToken& stopToken)
        : socket(s),
          stop(stopToken),
          sendTimeout(options.sendTimeout),
          reader(s, limitsOf(options), stopToken) {}

    static RequestLimits limitsOf(const LoopbackServerOptions& o) {
        return RequestLimits{.maxHeaderBytes = o.maxHeaderBytes,
                             .maxBodyBytes = o.maxBodyBytes,
                             .firstRequestTimeout = o.firstRequestTimeout,
                             .idleTimeout = o.idleTimeout,
                             .headTimeout = o.headTimeout,
                             .requestTimeout = o.requestTimeout};
    }

    Status sendAll(std::string_view bytes) {
        if (broken) {
            return fail("соединение закрыто");
        }
        if (auto sent = socket.sendAll(bytes, sendTimeout); !sent) {
            broken = true;
            return fail(Error::wrapf(sent.error(), "соединение закрыто: {}"));
        }
        return {};
    }

    void shutdownNow() {
        socket.interrupt();
        broken = true;
    }

    // Ends our side and lets the peer read the last answer: a close with unread input would make the
    // system reset the connection and drop the answer on its way.
    void closeGently(Duration drainTimeout) {
        if (broken) {
            return;
        }
        socket.shutdownSend();
        reader.drain(drainTimeout, kMaxDrainBytes);
    }

    // Answers a request that could not be read. Where the next request would begin is then
    // unknown, so the answer announces the close and serve() returns after it.
    void refuse(int status) {
        LoopbackResponse answer(*this, false, false);
        // The connection closes after this answer either way; a peer that has gone misses nothing.
        (void)answer.send(status, {{"Content-Type", "text/plain; charset=utf-8"}},
                          fmt::format("{} {}\n", status, reasonPhrase(status)));
    }

    void serve(const LoopbackServer::Handler& handler) {
        while (!broken && !closeAfter && !stop.cancelled()) {
            RequestOutcome outcome = reader.next();
            if (std::holds_alternative<ConnectionClosed>(outcome)) {
                return;
            }
            if (auto* rejected = std::get_if<RequestRejected>(&outcome)) {
                refuse(rejected->status);
                return;
            }
            LoopbackRequest& request = std::get<LoopbackRequest>(outcome);
            request.peer = peer;
            closeAfter = request.closesConnection();
            LoopbackResponse response(*this, request.method == "HEAD", !closeAfter);
            try {
                handler(request, response);
            } catch (...) {
                // A handler's failure costs its own connection only.
                if (!response.started()) {
                    (void)response.send(500, {}, "");  // a peer gone meanwhile ends the loop anyway
                }
                closeAfter = true;
            }
            // A failed send or a short body marks the connection broken, which ends the loop.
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

// Every answer starts here. The checks come before any state change, so a refused status or header
// leaves the response Idle and another answer can still be sent.
Status LoopbackResponse::writeHead(int status, const HeaderFields& headers,
                                   std::optional<std::int64_t> contentLength) {
    if (state_ != State::Idle) {
        return fail("ответ уже начат");
    }
    // Interim 1xx codes are excluded because a final answer would have to follow them, while this
    // object sends just one head.
    if (status < 200 || status > 999) {
        return fail(fmt::format("неверный код ответа {}", status));
    }
    // These two codes carry no body. The length counts as 0 internally, so write() refuses data,
    // but no Content-Length line is sent.
    const bool noBody = status == 204 || status == 304;
    if (noBody) {
        contentLength = 0;
    }
    std::string head = fmt::format("HTTP/1.1 {} {}\r\n", status, reasonPhrase(status));
    for (const auto& [name, value] : headers) {
        // A line break inside a value would add lines to the head, so such a field fails the whole
        // answer.
        if (!isToken(name) || !isFieldValue(value)) {
            return fail("неверное поле заголовка ответа " + text::quote(name));
        }
        // Length and connection handling are decided below; a handler's own values could
        // contradict them and are dropped silently.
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
    // Set before sending: even if the send fails the answer counts as started, and no second head
    // can follow.
    state_ = State::Streaming;
    declared_ = contentLength;
    written_ = 0;
    return sendRaw(head);
}

Status LoopbackResponse::send(int status, const HeaderFields& headers, std::string_view body) {
    ZTRY(writeHead(status, headers, static_cast<std::int64_t>(body.size())));
    // Done even before the body goes out, so write() fails and finish() does nothing after send().
    state_ = State::Done;
    // For HEAD the Content-Length still names the size of the body that is withheld.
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
    // The block is refused whole. With 10 declared and 8 written, a block of 3 gives 11 and
    // nothing of it is sent; finish() would then find 8 of 10 and cut the connection.
    if (declared_ && written_ + n > *declared_) {
        return fail("тело ответа длиннее объявленного");
    }
    // Counted for HEAD as well, so a handler meets the same length limit for both methods.
    written_ += n;
    if (headOnly_ || block.empty()) {
        return {};
    }
    return sendRaw(block);
}

// Closes a streamed body and compares it with the declared length. Calling it when nothing is
// streaming is harmless, so a handler may call it although serve() would.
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
    // Without a declared length, only the end of the connection tells the peer that the body is
    // complete.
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
    auto opened = File::openRead(file);
    if (!opened) {
        return fail(fileError("не удалось открыть файл", file, opened.error()));
    }
    ZTRY(writeHead(status, headers, length));
    if (headOnly_) {
        state_ = State::Done;
        return {};
    }
    std::string buf(static_cast<std::size_t>(std::min<std::int64_t>(length, kFileChunk)), '\0');
    std::int64_t done = 0;
    while (done < length) {
        auto want = static_cast<std::size_t>(std::min<std::int64_t>(length - done, kFileChunk));
        auto n = opened->readAt(buf.data(), want, offset + done);
        if (!n || *n == 0) {
            abort();
            return fail(!n ? fileError("не удалось прочитать файл", file, n.error())
                           : Error("файл короче запрошенного диапазона"));
        }
        ZTRY(write(std::string_view(buf.data(), *n)));
        done += static_cast<std::int64_t>(*n);
    }
    return finish();
}

// Marks the answer Done before cutting the connection, so serve() does not try to finish it.
void LoopbackResponse::abort() {
    state_ = State::Done;
    connection_.shutdownNow();
}

bool LoopbackResponse::waitPeerClosed(Duration timeout) {
    if (connection_.broken) {
        return true;
    }
    return connection_.reader.waitPeerClosed(std::chrono::steady_clock::now() + timeout);
}

namespace {

// True when the peer may be served: its socket belongs to the expected user. A peer whose owner cannot
// be told is not.
bool peerAllowed(const net::StreamSocket& socket, const net::Endpoint& peer,
                 const LoopbackServerOptions& options) {
    if (!options.sameUserOnly) {
        return true;
    }
    auto local = socket.localEndpoint();
    if (!local) {
        return false;
    }
    auto owner = options.peerOwner ? options.peerOwner(peer, *local) : net::peerSocketOwner(peer, *local);
    return owner && net::isUser(*owner, options.peerUser);
}

}  // namespace

// The accepting task and one task per connection, all in one group: stop joins them all, and the group
// joins the threads of ended connections as new ones start.
struct LoopbackServer::Impl {
    // A connection being served, listed while its task runs so that stop and a new connection that needs
    // its place can reach the socket. Its fields are touched only with `mu` held, except the socket's own
    // reads and writes by its task; the socket is closed under `mu` as the slot goes, so nobody interrupts
    // it while it closes.
    struct Slot {
        net::StreamSocket socket;
        ReadingState reading = ReadingState::Answering;
        SteadyTime readingSince;
    };
    using SlotRef = std::list<Slot>::iterator;

    Impl(Handler h, LoopbackServerOptions o) : handler(std::move(h)), options(std::move(o)) {}

    const Handler handler;
    const LoopbackServerOptions options;
    std::atomic<std::size_t> accepted{0};
    CancelToken stop = CancelToken::make();

    // The owner's own state: start and stop run on the owner's thread only.
    net::ListeningSocket listener;
    bool listening = false;
    bool stopped = false;

    Mutex mu;
    std::list<Slot> connections GUARDED_BY(mu);
    bool stopping GUARDED_BY(mu) = false;  // no connection is taken any more

    // Last: destroyed first, it joins every task before the state they use goes.
    TaskGroup tasks;

    void acceptLoop() {
        for (;;) {
            auto next = listener.accept();
            if (auto* failure = std::get_if<net::AcceptFailure>(&next)) {
                if (!goOnAfter(*failure)) {
                    return;
                }
                continue;
            }
            admit(std::get<net::Accepted>(next));
        }
    }

    // False when the listener was interrupted: the server stops.
    bool goOnAfter(net::AcceptFailure failure) {
        if (failure == net::AcceptFailure::Interrupted) {
            return false;
        }
        if (failure == net::AcceptFailure::OutOfResources) {
            // Out of descriptors: let connections finish. A stop cuts the pause short, and the next accept
            // sees it.
            (void)stop.sleepFor(50ms);
        }
        return true;
    }

    // Serves the connection in a task of its own when its peer may be served and there is a place for it;
    // otherwise it is closed unanswered with the socket.
    void admit(net::Accepted& accepted) EXCLUDES(mu) {
        if (!peerAllowed(accepted.socket, accepted.peer, options)) {
            return;
        }
        SlotRef slot;
        {
            MutexLock lock(mu);
            // Connections that never finish asking must not lock the others out: the one that has taken
            // longest makes room (its task ends on its own).
            if (stopping || (connections.size() >= options.maxConnections && !makeRoomLocked())) {
                return;
            }
            this->accepted.fetch_add(1);
            slot = connections.emplace(connections.end());
            slot->socket = std::move(accepted.socket);
        }
        tasks.spawn([this, slot, peer = accepted.peer.text()] { serve(slot, peer); });
    }

    void serve(SlotRef slot, const std::string& peer) EXCLUDES(mu) {
        {
            LoopbackConnection connection(slot->socket, options, stop);
            connection.peer = peer;
            connection.reader.onState = [this, slot](ReadingState state) { markReading(*slot, state); };
            connection.serve(handler);
            connection.closeGently(options.drainTimeout);
        }
        MutexLock lock(mu);
        connections.erase(slot);
    }

    // Closes the connection that has waited longest for a whole request, whether none of it has come yet
    // or it still trickles in: nothing of it reached the handler, so nothing is lost but the place.
    // False when every connection is answering.
    bool makeRoomLocked() REQUIRES(mu) {
        Slot* oldest = nullptr;
        for (Slot& c : connections) {
            if (c.reading != ReadingState::Answering &&
                (oldest == nullptr || c.readingSince < oldest->readingSince)) {
                oldest = &c;
            }
        }
        if (oldest == nullptr) {
            return false;
        }
        oldest->reading = ReadingState::Answering;  // it ends now, and makes room only once
        oldest->socket.interrupt();
        return true;
    }

    void markReading(Slot& slot, ReadingState state) EXCLUDES(mu) {
        MutexLock lock(mu);
        slot.reading = state;
        slot.readingSince = std::chrono::steady_clock::now();
    }

    std::size_t countReading(ReadingState state) EXCLUDES(mu) {
        MutexLock lock(mu);
        std::size_t n = 0;
        for (const Slot& c : connections) {
            n += c.reading == state ? 1 : 0;
        }
        return n;
    }

    // Ends every connection, and keeps new ones from being taken.
    void interruptAll() EXCLUDES(mu) {
        MutexLock lock(mu);
        stopping = true;
        for (Slot& c : connections) {
            c.socket.interrupt();
        }
    }
};

LoopbackServer::LoopbackServer(Handler handler, LoopbackServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(handler), std::move(options))) {}

LoopbackServer::~LoopbackServer() {
    stop();
}

std::size_t LoopbackServer::acceptedConnections() const {
    return impl_->accepted.load();
}

std::size_t LoopbackServer::idleConnections() const {
    return impl_->countReading(ReadingState::Waiting);
}

std::size_t LoopbackServer::receivingConnections() const {
    return impl_->countReading(ReadingState::Receiving);
}

std::string LoopbackServer::url() const {
    return fmt::format("http://127.0.0.1:{}/", port_);
}

Status LoopbackServer::start() {
    Impl& s = *impl_;
    if (s.listening || s.stopped) {
        return fail("сервер уже запущен");
    }
    auto listener = net::ListeningSocket::open(s.options.port);
    if (!listener) {
        return fail(Error::wrapf(listener.error(), "не удалось открыть порт {}: {}", s.options.port));
    }
    s.listener = std::move(*listener);
    s.listening = true;
    port_ = s.listener.port();
    s.tasks.spawn([&s] { s.acceptLoop(); });
    return {};
}

void LoopbackServer::stop() {
    Impl& s = *impl_;
    if (s.stopped) {
        return;
    }
    s.stopped = true;
    s.stop.cancel();
    if (s.listening) {
        s.listener.interrupt();
    }
    s.interruptAll();
    s.tasks.joinAll();
    s.listener = net::ListeningSocket();
}

bool sameUserRuleWorksHere() {
    // One look per process: the answer is the system's, and each look costs a connection.
    static const bool works = !net::peerOwnersUnlisted();
    return works;
}

std::string relaxSameUserRuleWhereItCannotWork(LoopbackServerOptions& options) {
    if (!options.sameUserOnly || sameUserRuleWorksHere()) {
        return {};
    }
    options.sameUserOnly = false;
    return "эта система не говорит, чья программа на другом конце соединения (так бывает под Wine): "
           "отвечаем всем программам этого компьютера";
}

}  // namespace zarvek
