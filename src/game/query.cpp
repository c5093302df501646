/*
 * Asks a SAMP game server for its details, rules or players over UDP and decodes the answer.
 * QueryServer, QueryRules and QueryPlayers each send one request through sampQuery, which waits
 * for one datagram without a retry, and hand the payload to their own reader. The readers walk it
 * with Bytes views, where each string read returns the text and the remaining bytes, so the reply
 * must stay alive while they run. A list that is cut short keeps the entries read before the cut.
 */
#include "game/query.h"

#include <algorithm>
#include <cstring>

#include "game/cp1251.h"
#include "platform/udp.h"

namespace zarvek {

namespace {

// Reads four bytes without a length check, so callers test the size first. The casts come before
// the shifts because b[3] << 24 on a plain int could overflow.
std::uint32_t le32(Bytes b) {
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

std::uint16_t le16(Bytes b) {
    return static_cast<std::uint16_t>(b[0] | b[1] << 8);
}

Error garbled() {
    return Error(std::string(query::kGarbled));
}

}  // namespace

std::vector<std::uint8_t> queryRequest(const std::array<std::uint8_t, 4>& ip, std::uint16_t port,
                                       std::uint8_t opcode) {
    // The port goes low byte first: 7777 is 0x1E61 and is sent as 61 1E. The opcode ends up at
    // index 10, where sampQuery also expects it in the reply.
    return {'S',
            'A',
            'M',
            'P',
            ip[0],
            ip[1],
            ip[2],
            ip[3],
            static_cast<std::uint8_t>(port & 0xFF),
            static_cast<std::uint8_t>((port >> 8) & 0xFF),
            opcode};
}

Result<QueryReply> sampQuery(const CancelToken& ctx, const std::string& host, int port, std::uint8_t opcode,
                             Duration timeout) {
    auto addresses = resolveIPv4(host, ctx);
    if (!addresses || addresses->empty()) {
        return fail(std::string(query::kNotFound));
    }
    const IPv4& ip = addresses->front();
    QueryReply reply;
    reply.ip = ipText(ip);
    // Tested before the casts to 16 bits, which would turn 65536 into 0.
    if (port < 1 || port > 65535) {
        return fail(std::string(query::kNotFound));
    }
    auto socket = UdpPeerSocket::connect(ip, static_cast<std::uint16_t>(port));
    if (!socket) {
        return fail(socket.error());
    }
    std::vector<std::uint8_t> request = queryRequest(ip, static_cast<std::uint16_t>(port), opcode);
    SteadyTime start = std::chrono::steady_clock::now();
    // One deadline covers sending and receiving together. Resolving the name happened earlier, so
    // it counts neither against timeout nor towards the ping.
    SteadyTime deadline = start + timeout;
    ZTRY(socket->send(request, deadline));
    std::vector<std::uint8_t> buffer(query::kReceiveBuffer);
    auto got = socket->receive(buffer, deadline);
    if (!got) {
        return fail(std::string(query::kNoAnswer));
    }
    reply.ping = static_cast<int>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
            .count() /
        1000000);
    std::size_t n = *got;
    if (n < query::kHeaderSize || std::memcmp(buffer.data(), "SAMP", 4) != 0 || buffer[10] != opcode) {
        return fail(garbled());
    }
    reply.payload.assign(buffer.begin() + query::kHeaderSize,
                         buffer.begin() + static_cast<std::ptrdiff_t>(n));
    return reply;
}

std::pair<std::string, Bytes> readLenStr(Bytes bytes) {
    if (bytes.size() < 4) {
        return {};
    }
    std::uint32_t n = le32(bytes);
    Bytes rest = bytes.subspan(4);
    // Both limits must hold before rest.first(n), which is undefined beyond the span. On failure
    // the remainder is empty as well, so later reads in readInfo also give empty strings while the
    // earlier fields stay.
    if (n > query::kMaxInfoString || n > rest.size()) {
        return {};
    }
    return {decode1251(rest.first(n)), rest.subspan(n)};
}

ByteStr readByteStr(Bytes bytes) {
    if (bytes.empty()) {
        return {};
    }
    std::size_t n = bytes[0];
    Bytes rest = bytes.subspan(1);
    if (n > rest.size()) {
        return {};
    }
    // ok tells a valid empty string, length byte 0, from input that is cut short; both have empty
    // text.
    return {decode1251(rest.first(n)), rest.subspan(n), true};
}

Result<ServerInfo> readInfo(Bytes payload) {
    if (payload.size() < 5) {
        return fail(garbled());
    }
    ServerInfo info;
    // Bytes 01 0A 00 64 00 mean a password, 10 players online and a maximum of 100.
    info.Password = payload[0] != 0;
    info.Online = le16(payload.subspan(1));
    info.Max = le16(payload.subspan(3));
    Bytes rest = payload.subspan(5);
    std::tie(info.Hostname, rest) = readLenStr(rest);
    std::tie(info.Mode, rest) = readLenStr(rest);
    std::tie(info.Language, rest) = readLenStr(rest);
    return info;
}

Result<std::vector<ServerRule>> readRules(Bytes payload) {
    if (payload.size() < 2) {
        return fail(garbled());
    }
    std::size_t announced = le16(payload);
    Bytes rest = payload.subspan(2);
    std::vector<ServerRule> rules;
    // The announced count is an upper limit along with kMaxRules; a shorter packet ends the loop
    // earlier without an error.
    while (rules.size() < announced && rules.size() < query::kMaxRules) {
        ByteStr name = readByteStr(rest);
        if (!name.ok) {
            break;
        }
        ByteStr value = readByteStr(name.rest);
        if (!value.ok) {
            break;
        }
        rules.push_back({std::move(name.text), std::move(value.text)});
        rest = value.rest;
    }
    return rules;
}

Result<std::vector<ServerPlayer>> readPlayers(Bytes payload) {
    if (payload.size() < 2) {
        return fail(garbled());
    }
    std::size_t announced = le16(payload);
    Bytes rest = payload.subspan(2);
    std::vector<ServerPlayer> players;
    while (players.size() < announced && players.size() < query::kMaxPlayers) {
        ByteStr name = readByteStr(rest);
        if (!name.ok || name.rest.size() < 4) {
            break;
        }
        // The score is signed: FF FF FF FF reads as -1.
        auto score = static_cast<std::int32_t>(le32(name.rest));
        players.push_back({std::move(name.text), score});
        rest = name.rest.subspan(4);
    }
    // Players with equal scores keep the order in which the server sent them.
    std::stable_sort(players.begin(), players.end(),
                     [](const ServerPlayer& a, const ServerPlayer& b) { return a.Score > b.Score; });
    return players;
}

Result<ServerInfo> QueryServer(const CancelToken& ctx, const std::string& host, int port, Duration timeout) {
    QueryReply reply = ZTRY(sampQuery(ctx, host, port, query::kInfo, timeout));
    ServerInfo info = ZTRY(readInfo(reply.payload));
    info.Ping = reply.ping;
    info.IP = reply.ip;
    return info;
}

Result<std::vector<ServerRule>> QueryRules(const CancelToken& ctx, const std::string& host, int port,
                                           Duration timeout) {
    QueryReply reply = ZTRY(sampQuery(ctx, host, port, query::kRules, timeout));
    return readRules(reply.payload);
}

Result<std::vector<ServerPlayer>> QueryPlayers(const CancelToken& ctx, const std::string& host, int port,
                                               Duration timeout) {
    QueryReply reply = ZTRY(sampQuery(ctx, host, port, query::kPlayers, timeout));
    return readPlayers(reply.payload);
}

}  // namespace zarvek
