/*
 * Answers UDP queries that begin with "SAMP" the way a game server would, building replies from a
 * setup that can be swapped while it runs. A single thread runs the loop: it sends late replies
 * that have come due, waits briefly for a datagram, checks it, then answers at once, queues the
 * reply or stays silent. The setup, the reply count and the queue are guarded by one mutex; the
 * stop flag and the request count are atomic.
 */
#include "fakesamp/fakesamp.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "base/text.h"
#include "game/cp1251.h"

namespace zarvek {

namespace {

// Built once, on the first call, by decoding each byte from 0x80 to 0xFF, so both directions
// follow decode1251. ASCII is left out because encode1251 copies it directly.
const std::map<std::string, std::uint8_t>& table1251() {
    static const std::map<std::string, std::uint8_t> table = [] {
        std::map<std::string, std::uint8_t> t;
        for (int b = 0x80; b <= 0xFF; ++b) {
            auto byte = static_cast<std::uint8_t>(b);
            t[decode1251(std::span<const std::uint8_t>(&byte, 1))] = byte;
        }
        return t;
    }();
    return table;
}

void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

void putLenStr(std::vector<std::uint8_t>& out, const std::string& utf8) {
    std::string s = encode1251(utf8);
    put32(out, static_cast<std::uint32_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
}

// The length must fit one byte, so longer text is cut to 255. The cut comes after encoding, when a
// character is one byte, so it can't split one.
void putByteStr(std::vector<std::uint8_t>& out, const std::string& utf8) {
    std::string s = encode1251(utf8);
    if (s.size() > 255) {
        s.resize(255);
    }
    out.push_back(static_cast<std::uint8_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
}

}  // namespace

std::string encode1251(std::string_view utf8) {
    std::string out;
    while (!utf8.empty()) {
        std::size_t n = text::utf8SequenceLength(utf8);
        if (n == 0) {
            // A byte that starts no valid sequence becomes one "?" and is skipped alone, so the
            // loop still moves forward.
            out.push_back('?');
            utf8.remove_prefix(1);
            continue;
        }
        if (n == 1) {
            out.push_back(utf8[0]);
        } else {
            auto it = table1251().find(std::string(utf8.substr(0, n)));
            out.push_back(it == table1251().end() ? '?' : static_cast<char>(it->second));
        }
        utf8.remove_prefix(n);
    }
    return out;
}

std::vector<std::uint8_t> fakeReply(const FakeServerSetup& setup, const std::vector<std::uint8_t>& request) {
    if (setup.raw) {
        return {setup.raw->begin(), setup.raw->end()};
    }
    // Echoes the 11-byte header of the request, whose last byte is the opcode. The caller must
    // pass at least 11 bytes; serve drops shorter datagrams first.
    std::vector<std::uint8_t> out(request.begin(), request.begin() + 11);
    if (setup.malformed) {
        out[3] = 'X';
        return out;
    }
    switch (request[10]) {
        case 'i': {
            out.push_back(setup.password ? 1 : 0);
            auto online = setup.online >= 0 ? setup.online : static_cast<std::int64_t>(setup.players.size());
            put16(out, static_cast<std::uint32_t>(online));
            put16(out, static_cast<std::uint32_t>(setup.maxPlayers));
            putLenStr(out, setup.hostname);
            putLenStr(out, setup.mode);
            putLenStr(out, setup.language);
            break;
        }
        case 'r':
            put16(out, static_cast<std::uint32_t>(setup.rules.size()));
            for (const FakeRule& r : setup.rules) {
                putByteStr(out, r.name);
                putByteStr(out, r.value);
            }
            break;
        case 'c':
            put16(out, static_cast<std::uint32_t>(setup.players.size()));
            for (const FakePlayer& p : setup.players) {
                putByteStr(out, p.name);
                // Negative scores go out in two's complement: -1 becomes FF FF FF FF.
                put32(out, static_cast<std::uint32_t>(static_cast<std::int32_t>(p.score)));
            }
            break;
        default:
            break;
    }
    return out;
}

Result<std::unique_ptr<FakeSampServer>> FakeSampServer::start(FakeServerSetup setup) {
    UdpBoundSocket socket = ZTRY(UdpBoundSocket::bindLoopback(static_cast<std::uint16_t>(setup.port)));
    UdpBoundSocket other = ZTRY(UdpBoundSocket::bindLoopback(0));
    return std::unique_ptr<FakeSampServer>(
        new FakeSampServer(std::move(socket), std::move(other), std::move(setup)));
}

// port_ is read from the member socket_, because the parameter has been moved from by then; this
// relies on socket_ being declared before port_.
FakeSampServer::FakeSampServer(UdpBoundSocket socket, UdpBoundSocket other, FakeServerSetup setup)
    : socket_(std::move(socket)), other_(std::move(other)), port_(socket_.port()), setup_(std::move(setup)) {
    thread_ = std::thread([this] { serve(); });
}

FakeSampServer::~FakeSampServer() {
    // The loop sees the flag after a wait of at most 20 ms; replies still queued are dropped.
    stop_ = true;
    thread_.join();
}

void FakeSampServer::setSetup(FakeServerSetup setup) {
    std::lock_guard lock(mu_);
    setup_ = std::move(setup);
    // delayedReplies counts afresh for the new setup. Replies already queued still go out, and the
    // bound port stays the same whatever the new setup says.
    replies_ = 0;
}

void FakeSampServer::serve() {
    while (!stop_) {
        Duration wait = std::chrono::milliseconds(20);
        {
            std::lock_guard lock(mu_);
            SteadyTime now = std::chrono::steady_clock::now();
            for (auto it = pending_.begin(); it != pending_.end();) {
                if (it->due <= now) {
                    (void)socket_.sendTo(it->data, it->ip, it->port);
                    it = pending_.erase(it);
                } else {
                    // Wakes in time for the nearest reply: one due in 5 ms shortens the 20 ms wait
                    // to 5.
                    wait = std::min<Duration>(wait, it->due - now);
                    ++it;
                }
            }
        }
        auto got = socket_.receiveFrom(wait);
        if (!got) {
            continue;
        }
        if (got->data.size() < 11 || std::memcmp(got->data.data(), "SAMP", 4) != 0) {
            continue;
        }
        ++requests_;
        std::lock_guard lock(mu_);
        if (setup_.silent) {
            continue;
        }
        std::vector<std::uint8_t> reply = fakeReply(setup_, got->data);
        // Sent from the second socket before replies_ is raised, so delayMs has no effect here.
        if (setup_.otherPort) {
            (void)other_.sendTo(reply, got->fromIp, got->fromPort);
            continue;
        }
        ++replies_;
        // With delayMs 200 and delayedReplies 2, replies 1 and 2 are queued and the third goes out
        // at once, possibly ahead of them.
        bool late = setup_.delayMs > 0 && (setup_.delayedReplies == 0 || replies_ <= setup_.delayedReplies);
        if (late) {
            pending_.push_back({std::chrono::steady_clock::now() + std::chrono::milliseconds(setup_.delayMs),
                                std::move(reply), got->fromIp, got->fromPort});
        } else {
            (void)socket_.sendTo(reply, got->fromIp, got->fromPort);
        }
    }
}

}  // namespace zarvek
