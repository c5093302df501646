/*
 * Serves files below a root folder over HTTP on a loopback port that the system picks. The
 * constructor binds, listens and starts one thread that accepts connections; each connection gets
 * its own thread, which answers requests in turn until the peer leaves, asks to close or a
 * transfer fails. The accepting thread records sockets and threads in two lists under a mutex, and
 * the destructor uses them to wake and join everything. Sockets stay open until then, even when
 * their thread has ended.
 */
#include "posix/static_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

namespace {

// send may take only part of the data, so it goes on from `done`. MSG_NOSIGNAL turns a peer that
// has left into an error here; the signal would otherwise end the whole benchmark.
bool sendAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string percentDecode(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Both digits must be there: "a%20b" becomes "a b", while a "%2" at the end is copied as
        // it stands.
        if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::string lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return s;
}

}  // namespace

StaticServer::StaticServer(std::filesystem::path root) : root_(std::move(root)) {
    // Close-on-exec keeps the socket out of the programs the benchmark starts, such as curl and
    // sync.
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The port is left at 0, so the system picks a free one; getsockname then tells which.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 512) != 0) {
        std::perror("static server");
        std::exit(1);
    }
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, as the thread uses listener_ at once.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

StaticServer::~StaticServer() {
    // Set before the shutdown that wakes accept4; otherwise the loop would take the failure for a
    // passing one and try again.
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    // Once this thread is joined neither list can grow, so threads_ can be walked below without
    // the lock.
    acceptor_.join();
    ::close(listener_);
    {
        std::lock_guard lock(mu_);
        for (int fd : connections_) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    for (auto& t : threads_) {
        t.join();
    }
    // Connections are closed only here, so no descriptor number is reused while the list holds it.
    for (int fd : connections_) {
        ::close(fd);
    }
}

void StaticServer::acceptLoop() {
    while (!stopping_) {
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (stopping_) {
                return;
            }
            continue;
        }
        // Headers and file data go out in separate calls; without this option the kernel could
        // hold back a small piece to wait for an acknowledgement.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard lock(mu_);
        connections_.push_back(fd);
        threads_.emplace_back([this, fd] { serve(fd); });
    }
}

void StaticServer::serve(int fd) {
    std::string buffer;
    char chunk[8192];
    for (;;) {
        std::size_t end;
        // Bytes left from the previous read may already hold the next request, so the buffer is
        // searched before recv is called.
        while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                return;
            }
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
        std::string head = buffer.substr(0, end);
        buffer.erase(0, end + 4);
        std::size_t sp1 = head.find(' ');
        std::size_t sp2 = head.find(' ', sp1 + 1);
        std::string target = percentDecode(head.substr(sp1 + 1, sp2 - sp1 - 1));
        long long from = -1;
        bool close = false;
        std::size_t pos = head.find("\r\n");
        // `pos` stands on the line break before a header line. The blank line was cut off, so the
        // last header has no break after it and runs to the end of `head`.
        while (pos != std::string::npos && pos < head.size()) {
            std::size_t next = head.find("\r\n", pos + 2);
            std::string line =
                head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
            std::string l = lower(line);
            if (l.rfind("range: bytes=", 0) == 0) {
                // 13 is the length of "range: bytes=". atoll stops at the dash, so "500-" gives
                // 500.
                from = std::atoll(line.c_str() + 13);
            } else if (l.rfind("connection: close", 0) == 0) {
                close = true;
            }
            pos = next;
        }
        // The leading slash must go: joining root_ with an absolute path would yield that path
        // alone.
        std::filesystem::path file = root_ / std::filesystem::path(target).relative_path();
        int in = target.find("..") == std::string::npos ? ::open(file.c_str(), O_RDONLY | O_CLOEXEC) : -1;
        struct ::stat st {};
        if (in < 0 || ::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
            if (in >= 0) {
                ::close(in);
            }
            if (!sendAll(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")) {
                return;
            }
            continue;
        }
        off_t offset = 0;
        std::string reply;
        // For 1000 bytes and a start of 400 the reply announces 600 bytes, 400-999/1000. No range,
        // or a start at or past the end, gets the whole file with 200.
        if (from >= 0 && from < st.st_size) {
            offset = from;
            reply = fmt::format(
                "HTTP/1.1 206 Partial Content\r\nContent-Length: {}\r\nContent-Range: bytes {}-{}/{}\r\n"
                "Content-Type: application/octet-stream\r\n\r\n",
                st.st_size - from, from, st.st_size - 1, st.st_size);
        } else {
            reply = fmt::format(
                "HTTP/1.1 200 OK\r\nContent-Length: {}\r\nAccept-Ranges: bytes\r\n"
                "Content-Type: application/octet-stream\r\n\r\n",
                st.st_size);
        }
        bool ok = sendAll(fd, reply);
        while (ok && offset < st.st_size) {
            // sendfile moves `offset` itself, so a partial or interrupted call resumes at the
            // right byte. A 0 before the end counts as failure, as the announced length can no
            // longer be met.
            ssize_t n = ::sendfile(fd, in, &offset, static_cast<std::size_t>(st.st_size - offset));
            if (n <= 0) {
                ok = n < 0 && errno == EINTR;
            }
        }
        ::close(in);
        // Shut down but not closed: the number is still in connections_, and the destructor closes
        // it.
        if (!ok || close) {
            ::shutdown(fd, SHUT_RDWR);
            return;
        }
    }
}
