#include "base/http.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <thread>
#include <unordered_map>

#include <curl/curl.h>

#include "base/http_tls.h"
#include "base/ip_address.h"
#include "base/text.h"
#include "base/thread_safety.h"

namespace zarvek {

namespace {

using namespace std::chrono_literals;

constexpr int kMaxRedirects = 10;
// Large reads keep a fast download from being bound by the number of callbacks per second.
constexpr long kReceiveBufferBytes = 256 * 1024;
// The body of a redirect answer is read and dropped so that its connection stays reusable; a larger
// one is not worth reading.
constexpr std::size_t kMaxRedirectBodyBytes = 64 * 1024;

// curl_global_init is not safe to race with other curl calls; the first client does it, once.
CURLcode globalInit() {
    static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    return code;
}

std::string envAny(const char* first, const char* second) {
    for (const char* name : {first, second}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            return value;
        }
    }
    return {};
}

long wholeSeconds(Duration d) {
    auto s = std::chrono::ceil<std::chrono::seconds>(d).count();
    return static_cast<long>(std::max<std::int64_t>(s, 1));
}

long wholeMilliseconds(Duration d) {
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
    return static_cast<long>(std::clamp<std::int64_t>(ms, 1, std::numeric_limits<long>::max()));
}

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlPtr = std::unique_ptr<CURLU, UrlDeleter>;

std::string urlPart(CURLU* u, CURLUPart part, unsigned flags = 0) {
    char* value = nullptr;
    if (curl_url_get(u, part, &value, flags) != CURLUE_OK || value == nullptr) {
        return {};
    }
    std::string out(value);
    curl_free(value);
    return out;
}

struct Target {
    std::string url;
    std::string scheme;  // lower case
    std::string host;
    std::string port;
};

Result<Target> parseTarget(const std::string& url) {
    UrlPtr u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return fail("неверный адрес " + text::quote(url));
    }
    Target t;
    t.url = url;
    t.scheme = text::toLowerAscii(urlPart(u.get(), CURLUPART_SCHEME));
    t.host = text::toLowerAscii(urlPart(u.get(), CURLUPART_HOST));
    t.port = urlPart(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (t.scheme != "http" && t.scheme != "https") {
        return fail("неподдерживаемый адрес " + text::quote(url));
    }
    return t;
}

// The next address of a redirect, resolved against the address that answered.
Result<std::string> resolveRedirect(const std::string& base, const std::string& location) {
    UrlPtr u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
        curl_url_set(u.get(), CURLUPART_URL, location.c_str(),
                     CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE | CURLU_ALLOW_SPACE) != CURLUE_OK) {
        return fail("сервер переадресовал на неверный адрес " + text::quote(location));
    }
    std::string scheme = text::toLowerAscii(urlPart(u.get(), CURLUPART_SCHEME));
    if (scheme != "http" && scheme != "https") {
        return fail("сервер переадресовал на неподдерживаемый адрес " + text::quote(location));
    }
    std::string next = urlPart(u.get(), CURLUPART_URL);
    if (next.empty()) {
        return fail("сервер переадресовал на неверный адрес " + text::quote(location));
    }
    return next;
}

// Loopback peers are never reached through a proxy, as with the usual proxy conventions; a proxy set for
// the machine must not capture the program's own local traffic.
bool isLoopbackHost(std::string_view host) {
    if (host == "localhost" || text::endsWith(host, ".localhost")) {
        return true;
    }
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    return isLoopbackAddress(host);
}

}  // namespace

std::string_view transportCause(int curlCode) {
    switch (static_cast<CURLcode>(curlCode)) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return "адрес сервера не найден";
        case CURLE_COULDNT_CONNECT:
            return "нет соединения с сервером";
        case CURLE_OPERATION_TIMEDOUT:
            return "сервер не ответил вовремя";
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_USE_SSL_FAILED:
            return "ошибка защищённого соединения";
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
            return "неверный адрес";
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_WEIRD_SERVER_REPLY:
            return "соединение разорвано";
        default:
            return "ошибка сети";
    }
}

namespace {

bool isFollowedRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The player reads the short Russian cause; libcurl's own English text goes to the log as the detail.
Error transportError(CURLcode code, const char* detail) {
    std::string libraryText =
        (detail != nullptr && *detail != '\0') ? std::string(detail) : curl_easy_strerror(code);
    while (!libraryText.empty() && (libraryText.back() == '\n' || libraryText.back() == '\r')) {
        libraryText.pop_back();
    }
    return Error(std::string(transportCause(code))).withDetail(std::move(libraryText));
}

// One reusable transfer: a multi handle owning the connection cache and the easy handle that runs on
// it. Only one thread uses it at a time; between requests it waits in the client's idle pool, keeping
// its connection open for the next request to the same origin.
struct Channel {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    std::string key;
    SteadyTime idleSince{};

    Channel() : multi(curl_multi_init()), easy(curl_easy_init()) {
        if (multi != nullptr) {
            // One connection per channel: the pool, not curl, decides how many stay open per host.
            curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 1L);
        }
    }
    ~Channel() {
        if (easy != nullptr) {
            curl_easy_cleanup(easy);
        }
        if (multi != nullptr) {
            curl_multi_cleanup(multi);
        }
    }
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;
};

// Wakes a transfer's poll when its token fires. The pointer is cleared before the channel goes back to
// the pool, so a late callback never touches a channel that another request (or the pool) owns.
struct Waker {
    Mutex mu;
    CURLM* multi GUARDED_BY(mu) = nullptr;
    void wake() EXCLUDES(mu) {
        MutexLock lock(mu);
        if (multi != nullptr) {
            curl_multi_wakeup(multi);
        }
    }
    void detach() EXCLUDES(mu) {
        MutexLock lock(mu);
        multi = nullptr;
    }
};

}  // namespace

std::string HttpResponseHead::header(std::string_view lowerName) const {
    auto it = headers.find(std::string(lowerName));
    return it == headers.end() ? std::string() : it->second;
}

struct HttpClient::Shared {
    HttpOptions options;
    std::string httpProxy;
    std::string httpsProxy;
    std::string noProxy;

    CURLSH* share = nullptr;
    std::array<Mutex, CURL_LOCK_DATA_LAST> locks;
    // The authorities of options.extraCA, or why they could not be read (then every request fails).
    std::shared_ptr<const detail::ExtraAuthorities> extraAuthorities;
    std::optional<Error> extraAuthoritiesError;

    Mutex poolMu;
    CondVar poolCv;
    bool stopping GUARDED_BY(poolMu) = false;
    // Idle channels by origin, the most recently used last.
    std::unordered_map<std::string, std::vector<std::unique_ptr<Channel>>> idle GUARDED_BY(poolMu);
    std::thread janitor;

    explicit Shared(const HttpOptions& opts) : options(opts) {
        httpProxy = envAny("HTTP_PROXY", "http_proxy");
        httpsProxy = envAny("HTTPS_PROXY", "https_proxy");
        noProxy = envAny("NO_PROXY", "no_proxy");
        // The share holds what is safe to share between threads: resolved names and TLS sessions.
        // Connections are not shared through it (libcurl does not support that across threads); the
        // idle pool below reuses them instead.
        share = curl_share_init();
        if (share != nullptr) {
            curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::lockShare);
            curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::unlockShare);
            curl_share_setopt(share, CURLSHOPT_USERDATA, this);
            curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
            curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        }
        if (!options.extraCA.empty()) {
            auto loaded = detail::ExtraAuthorities::load(options.extraCA);
            if (loaded) {
                extraAuthorities = std::move(*loaded);
            } else {
                extraAuthoritiesError = loaded.error();
            }
        }
        janitor = std::thread([this] { sweepIdle(); });
    }

    ~Shared() {
        {
            MutexLock lock(poolMu);
            stopping = true;
        }
        poolCv.notifyAll();
        janitor.join();
        idle.clear();
        if (share != nullptr) {
            curl_share_cleanup(share);
        }
    }

    // libcurl names the lock by a number at run time and releases it in the other callback, which the
    // analysis cannot follow.
    static void lockShare(CURL*, curl_lock_data data, curl_lock_access,
                          void* user) NO_THREAD_SAFETY_ANALYSIS {
        static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].lock();
    }
    static void unlockShare(CURL*, curl_lock_data data, void* user) NO_THREAD_SAFETY_ANALYSIS {
        static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].unlock();
    }

    std::string proxyFor(const Target& t) const {
        if (isLoopbackHost(t.host)) {
            return {};
        }
        return t.scheme == "https" ? httpsProxy : httpProxy;
    }

    std::unique_ptr<Channel> take(const std::string& key) EXCLUDES(poolMu) {
        {
            MutexLock lock(poolMu);
            auto it = idle.find(key);
            if (it != idle.end() && !it->second.empty()) {
                std::unique_ptr<Channel> c = std::move(it->second.back());
                it->second.pop_back();
                if (it->second.empty()) {
                    idle.erase(it);
                }
                return c;
            }
        }
        auto c = std::make_unique<Channel>();
        c->key = key;
        return c;
    }

    void give(std::unique_ptr<Channel> c) EXCLUDES(poolMu) {
        if (c->multi == nullptr || c->easy == nullptr) {
            return;
        }
        c->idleSince = std::chrono::steady_clock::now();
        std::unique_ptr<Channel> surplus;
        {
            MutexLock lock(poolMu);
            auto& list = idle[c->key];
            if (static_cast<int>(list.size()) >= std::max(options.maxIdlePerHost, 0)) {
                surplus = std::move(c);  // closed below, outside the lock
            } else {
                list.push_back(std::move(c));
            }
        }
        poolCv.notifyAll();
    }

    // Closes channels that stayed idle longer than the idle time-out, so that their connections do not
    // linger until the next request happens to come.
    void sweepIdle() EXCLUDES(poolMu) {
        MutexLock lock(poolMu);
        while (!stopping) {
            SteadyTime now = std::chrono::steady_clock::now();
            std::optional<SteadyTime> next;
            std::vector<std::unique_ptr<Channel>> expired;
            for (auto it = idle.begin(); it != idle.end();) {
                auto& list = it->second;
                for (auto c = list.begin(); c != list.end();) {
                    SteadyTime due = (*c)->idleSince + options.idleTimeout;
                    if (due <= now) {
                        expired.push_back(std::move(*c));
                        c = list.erase(c);
                    } else {
                        next = next ? std::min(*next, due) : due;
                        ++c;
                    }
                }
                it = list.empty() ? idle.erase(it) : std::next(it);
            }
            if (!expired.empty()) {
                lock.unlock();
                expired.clear();
                lock.lock();
                continue;
            }
            if (next) {
                poolCv.waitUntil(lock, *next);
            } else {
                poolCv.wait(lock);
            }
        }
    }
};

namespace {

// The state of one exchange, seen by libcurl's callbacks.
struct Exchange {
    const HttpOptions& options;
    const HttpRequest& request;
    const HttpClient::HeadHandler& onHead;
    const HttpClient::BodyHandler& onBody;
    CURL* easy = nullptr;

    // The current hop (one request of a redirect chain).
    bool https = false;
    SteadyTime hopStart{};
    std::optional<SteadyTime> tcpConnectedAt;
    std::optional<SteadyTime> sentAt;
    bool headersDone = false;
    HttpResponseHead current;
    std::string lastHeader;
    bool redirecting = false;
    std::size_t droppedBytes = 0;

    bool headDelivered = false;
    HttpResponseHead finalHead;
    // The reason the exchange was stopped from our side; it is returned instead of curl's own code.
    std::optional<Error> stop;
    char errorText[CURL_ERROR_SIZE] = {};

    Exchange(const HttpOptions& o, const HttpRequest& r, const HttpClient::HeadHandler& h,
             const HttpClient::BodyHandler& b)
        : options(o), request(r), onHead(h), onBody(b) {}

    void startHop(bool secure) {
        https = secure;
        hopStart = std::chrono::steady_clock::now();
        tcpConnectedAt.reset();
        sentAt.reset();
        headersDone = false;
        current = {};
        lastHeader.clear();
        redirecting = false;
        droppedBytes = 0;
        errorText[0] = '\0';
    }

    // False (with `stop` set) when the exchange must end now: cancelled, past its deadline, or one of
    // the connection and header time-outs has run out.
    bool withinLimits() {
        if (stop) {
            return false;
        }
        if (auto e = request.cancel.error()) {
            stop = *e;
            return false;
        }
        SteadyTime now = std::chrono::steady_clock::now();
        if (sentAt) {
            if (!headersDone && now - *sentAt >= options.headerTimeout) {
                stop = Error("сервер не прислал ответ вовремя");
                return false;
            }
            return true;
        }
        if (!tcpConnectedAt) {
            // libcurl learns its local port when the TCP connection is up; its connect time is only
            // filled in once TLS is done as well.
            long localPort = 0;
            if (curl_easy_getinfo(easy, CURLINFO_LOCAL_PORT, &localPort) == CURLE_OK && localPort > 0) {
                tcpConnectedAt = now;
            }
        }
        if (!tcpConnectedAt) {
            if (now - hopStart >= options.connectTimeout) {
                stop = Error("истекло время подключения к серверу");
                return false;
            }
        } else if (https && now - *tcpConnectedAt >= options.tlsTimeout) {
            stop = Error("истекло время установки защищённого соединения с сервером");
            return false;
        }
        return true;
    }

    // How long the transfer loop may wait for the sockets before the limits must be looked at again.
    long pollMilliseconds() const {
        SteadyTime now = std::chrono::steady_clock::now();
        SteadyTime wake = now + 1s;
        if (auto d = request.cancel.deadline()) {
            wake = std::min(wake, *d);
        }
        if (sentAt) {
            if (!headersDone) {
                wake = std::min(wake, *sentAt + options.headerTimeout);
            }
        } else if (!tcpConnectedAt) {
            wake = std::min(wake, hopStart + options.connectTimeout);
        } else if (https) {
            wake = std::min(wake, *tcpConnectedAt + options.tlsTimeout);
        }
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
        return static_cast<long>(std::clamp<std::int64_t>(ms, 0, 1000));
    }

    Status deliverHead() {
        headDelivered = true;
        finalHead = current;
        if (onHead) {
            return onHead(finalHead);
        }
        return {};
    }

    static int onPrereq(void* user, char*, char*, int, int) {
        auto& x = *static_cast<Exchange*>(user);
        x.sentAt = std::chrono::steady_clock::now();
        return CURL_PREREQFUNC_OK;
    }

    static int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        return static_cast<Exchange*>(user)->withinLimits() ? 0 : 1;
    }

    // Sees the header lines of every response of the hop: interim 1xx answers, the redirect or final
    // answer, and trailers after a chunked body.
    static std::size_t onHeaderLine(char* data, std::size_t size, std::size_t count, void* user) {
        auto& x = *static_cast<Exchange*>(user);
        const std::size_t total = size * count;
        if (x.stop) {
            return 0;
        }
        if (x.headDelivered || x.redirecting) {
            return total;  // trailers
        }
        std::string_view line(data, total);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.remove_suffix(1);
        }
        if (text::startsWith(line, "HTTP/")) {
            x.current = {};
            x.lastHeader.clear();
            auto space = line.find(' ');
            if (space != std::string_view::npos) {
                x.current.status = static_cast<int>(text::parseIntSaturating(line.substr(space + 1, 3)));
            }
            return total;
        }
        if (line.empty()) {
            if (x.current.status < 200) {
                return total;  // an interim answer; the real one follows
            }
            x.headersDone = true;
            if (isFollowedRedirect(x.current.status) && !x.current.header("location").empty()) {
                x.redirecting = true;
                return total;
            }
            if (auto r = x.deliverHead(); !r) {
                x.stop = r.error();
                return 0;
            }
            return total;
        }
        if (line.front() == ' ' || line.front() == '\t') {
            if (!x.lastHeader.empty()) {
                auto& value = x.current.headers[x.lastHeader];
                value += ' ';
                value += text::trim(line);
            }
            return total;
        }
        auto colon = line.find(':');
        if (colon == std::string_view::npos) {
            return total;
        }
        std::string name = text::toLowerAscii(text::trim(line.substr(0, colon)));
        std::string value(text::trim(line.substr(colon + 1)));
        if (name == "content-length") {
            bool digits = !value.empty() && std::all_of(value.begin(), value.end(),
                                                        [](char c) { return c >= '0' && c <= '9'; });
            if (digits) {
                x.current.contentLength = text::parseIntSaturating(value);
            }
        }
        x.current.headers[name] = std::move(value);
        x.lastHeader = std::move(name);
        return total;
    }

    static std::size_t onBodyBlock(char* data, std::size_t size, std::size_t count, void* user) {
        auto& x = *static_cast<Exchange*>(user);
        const std::size_t total = size * count;
        if (x.stop) {
            return 0;
        }
        if (x.redirecting) {
            x.droppedBytes += total;
            return x.droppedBytes > kMaxRedirectBodyBytes ? 0 : total;
        }
        if (!x.headDelivered) {
            // A response without a header block of its own (not expected from HTTP/1.1 or later).
            x.current.status = x.current.status == 0 ? 200 : x.current.status;
            if (auto r = x.deliverHead(); !r) {
                x.stop = r.error();
                return 0;
            }
        }
        if (auto e = x.request.cancel.error()) {
            x.stop = *e;
            return 0;
        }
        if (x.onBody) {
            if (auto r = x.onBody(std::string_view(data, total)); !r) {
                x.stop = r.error();
                return 0;
            }
        }
        return total;
    }
};

struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
    bool add(const std::string& line) {
        curl_slist* next = curl_slist_append(list, line.c_str());
        if (next == nullptr) {
            return false;
        }
        list = next;
        return true;
    }
};

bool cleanHeaderText(std::string_view s) {
    return s.find_first_of("\r\n") == std::string_view::npos && s.find('\0') == std::string_view::npos;
}

// The request's own header lines, checked so that none can smuggle in a line of its own.
Status addRequestHeaders(const HttpRequest& request, HeaderList& headers) {
    for (const auto& [name, value] : request.headers) {
        if (name.empty() || !cleanHeaderText(name) || !cleanHeaderText(value) ||
            name.find(':') != std::string::npos) {
            return fail("неверный заголовок запроса " + text::quote(name));
        }
        // "Name:" alone would make libcurl drop the header; "Name;" sends it with an empty value.
        if (!headers.add(value.empty() ? name + ";" : name + ": " + value)) {
            return fail("не удалось подготовить сетевую библиотеку");
        }
    }
    if (request.rangeFrom && !headers.add(fmt::format("Range: bytes={}-", *request.rangeFrom))) {
        return fail("не удалось подготовить сетевую библиотеку");
    }
    return {};
}

// Sets up the easy handle for one hop of the exchange.
void configureHop(CURL* e, const Target& target, const std::string& proxy, const std::string& noProxy,
                  CURLSH* share, const HeaderList& headers, const HttpOptions& options,
                  const detail::ExtraAuthorities* extraAuthorities, Exchange& x) {
    curl_easy_reset(e);
    curl_easy_setopt(e, CURLOPT_URL, target.url.c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_SHARE, share);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Redirects are followed here, hop by hop, so that each hop gets the proxy of its own scheme.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.list);
    // Bytes as the server sent them: offsets and sizes of resumed downloads count those bytes.
    curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    // The library's defaults, spelled out: a server's chain must lead to a trusted authority and its
    // certificate must name the host of the address.
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (extraAuthorities != nullptr && x.https) {
        extraAuthorities->apply(e);
    }
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    Duration setup = options.connectTimeout + (x.https ? options.tlsTimeout : Duration::zero());
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, wholeMilliseconds(setup));
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, wholeSeconds(options.keepAlive));
    curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, wholeSeconds(options.keepAlive));
    curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, wholeSeconds(options.idleTimeout));
    curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(e, CURLOPT_NOPROXY, noProxy.c_str());
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, x.errorText);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Exchange::onHeaderLine);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Exchange::onBodyBlock);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &x);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Exchange::onProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &x);
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Exchange::onPrereq);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, &x);
}

// Runs one hop to its end on the channel's multi handle, waking for the limits and for cancellation; the
// transfer's result code (our own reasons to stop are in x.stop).
CURLcode runHop(CURLM* m, CURL* e, Exchange& x) {
    if (curl_multi_add_handle(m, e) != CURLM_OK) {
        x.stop = Error("не удалось подготовить сетевую библиотеку");
        return CURLE_FAILED_INIT;
    }
    int running = 1;
    CURLcode code = CURLE_OK;
    for (;;) {
        CURLMcode mc = curl_multi_perform(m, &running);
        if (mc != CURLM_OK) {
            x.stop = Error("ошибка сети").withDetail(curl_multi_strerror(mc));
            break;
        }
        if (running == 0) {
            int queued = 0;
            while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
                if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) {
                    code = msg->data.result;
                }
            }
            break;
        }
        if (!x.withinLimits()) {
            break;
        }
        curl_multi_poll(m, nullptr, 0, static_cast<int>(x.pollMilliseconds()), nullptr);
    }
    curl_multi_remove_handle(m, e);
    return code;
}

// What a finished hop leads to: the address of the next hop, nothing when the exchange is complete, or
// the error that ends it.
Result<std::optional<Target>> afterHop(const Target& target, CURLcode code, int redirects, Exchange& x) {
    if (x.stop) {
        return fail(*x.stop);
    }
    if (x.redirecting) {
        // A redirect body larger than we care to drop ends with a write error; the answer's head is all
        // that matters.
        if (code != CURLE_OK && code != CURLE_WRITE_ERROR) {
            return fail(transportError(code, x.errorText));
        }
        if (redirects >= kMaxRedirects) {
            return fail("слишком много переадресаций");
        }
        std::string next = ZTRY(resolveRedirect(target.url, x.current.header("location")));
        return std::optional<Target>(ZTRY(parseTarget(next)));
    }
    if (code != CURLE_OK) {
        return fail(transportError(code, x.errorText));
    }
    if (!x.headDelivered) {
        // The exchange ended without a final header block (for instance only interim answers).
        if (x.current.status == 0) {
            return fail("соединение разорвано");
        }
        ZTRY(x.deliverHead());
    }
    return std::optional<Target>();
}

}  // namespace

HttpClient::HttpClient(HttpOptions options) : options_(options) {
    globalInit();
    shared_ = std::make_unique<Shared>(options_);
}

HttpClient::~HttpClient() = default;

Result<HttpResponseHead> HttpClient::stream(const HttpRequest& request, const HeadHandler& onHead,
                                            const BodyHandler& onBody) {
    ZTRY(request.cancel.check());
    if (globalInit() != CURLE_OK || shared_->share == nullptr) {
        return fail("не удалось подготовить сетевую библиотеку");
    }
    if (shared_->extraAuthoritiesError) {
        return fail(*shared_->extraAuthoritiesError);
    }
    HeaderList headers;
    ZTRY(addRequestHeaders(request, headers));
    Target target = ZTRY(parseTarget(request.url));

    Exchange x(options_, request, onHead, onBody);
    std::unique_ptr<Channel> channel;
    auto waker = std::make_shared<Waker>();
    std::size_t wakeId = request.cancel.onCancel([waker] { waker->wake(); });
    struct Cleanup {
        const CancelToken& token;
        std::size_t id;
        std::shared_ptr<Waker>& waker;
        ~Cleanup() {
            token.removeCallback(id);
            waker->detach();
        }
    } cleanup{request.cancel, wakeId, waker};

    std::optional<Error> failure;
    for (int redirects = 0;; ++redirects) {
        const std::string proxy = shared_->proxyFor(target);
        const std::string key = target.scheme + "://" + target.host + ":" + target.port + " " + proxy;
        // A hop to another origin (or through another proxy) needs a channel of its own.
        if (!channel || channel->key != key) {
            if (channel) {
                waker->detach();
                shared_->give(std::move(channel));
            }
            channel = shared_->take(key);
            if (channel->multi == nullptr || channel->easy == nullptr) {
                return fail("не удалось подготовить сетевую библиотеку");
            }
            MutexLock lock(waker->mu);
            waker->multi = channel->multi;
        }
        x.easy = channel->easy;
        x.startHop(target.scheme == "https");
        configureHop(channel->easy, target, proxy, shared_->noProxy, shared_->share, headers, options_,
                     shared_->extraAuthorities.get(), x);
        CURLcode code = runHop(channel->multi, channel->easy, x);
        auto next = afterHop(target, code, redirects, x);
        if (!next) {
            failure = next.error();
            break;
        }
        if (!*next) {
            break;
        }
        target = std::move(**next);
    }
    waker->detach();
    shared_->give(std::move(channel));
    if (failure) {
        return fail(*failure);
    }
    return x.finalHead;
}

Result<std::string> HttpClient::get(const HttpRequest& request, std::size_t limit) {
    std::string body;
    int status = 0;
    const std::size_t keep = limit == std::numeric_limits<std::size_t>::max() ? limit : limit + 1;
    auto r = stream(
        request,
        [&](const HttpResponseHead& head) -> Status {
            status = head.status;
            if (head.status != 200) {
                return fail(
                    Error(fmt::format("сайт ответил кодом {}", head.status)).withHttpStatus(head.status));
            }
            if (head.contentLength && *head.contentLength >= 0 &&
                static_cast<std::uint64_t>(*head.contentLength) <= limit) {
                body.reserve(static_cast<std::size_t>(*head.contentLength));
            }
            return {};
        },
        [&](std::string_view block) -> Status {
            body.append(block.substr(0, keep - body.size()));
            if (body.size() > limit) {
                return fail("файл слишком большой");
            }
            return {};
        });
    if (!r) {
        // A body cut short still came with an answer: its status stays on the error.
        return fail(r.error().httpStatus() == 0 && status != 0 ? r.error().withHttpStatus(status)
                                                               : r.error());
    }
    return body;
}

}  // namespace zarvek
