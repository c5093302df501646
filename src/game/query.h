#pragma once
// The client side of the SA-MP query protocol: one request datagram, one reply datagram, IPv4 only.
// Nothing here keeps state; any number of calls may run at once.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/cancel.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/json.h"
#include "game/server_info.h"

namespace zarvek {

struct ServerRule {
    std::string Name;
    std::string Value;
};
template <class V>
void jsonFields(V& v, ServerRule& r) {
    v("name", r.Name);
    v("value", r.Value);
}

struct ServerPlayer {
    std::string Name;
    std::int64_t Score = 0;  // a signed 32-bit value on the wire
};
template <class V>
void jsonFields(V& v, ServerPlayer& p) {
    v("name", p.Name);
    v("score", p.Score);
}

namespace query {
inline constexpr std::uint8_t kInfo = 'i';
inline constexpr std::uint8_t kRules = 'r';
inline constexpr std::uint8_t kPlayers = 'c';
inline constexpr std::size_t kHeaderSize = 11;
inline constexpr std::size_t kReceiveBuffer = 16384;
inline constexpr std::uint32_t kMaxInfoString = 256;
inline constexpr std::size_t kMaxRules = 64;
inline constexpr std::size_t kMaxPlayers = 1000;

inline constexpr std::string_view kNotFound = "адрес сервера не найден";
inline constexpr std::string_view kNoAnswer = "сервер не отвечает";
inline constexpr std::string_view kGarbled = "сервер ответил непонятно";
}  // namespace query

using Bytes = std::span<const std::uint8_t>;

struct QueryReply {
    std::vector<std::uint8_t> payload;  // everything after the 11-byte header
    std::string ip;                     // the address the host resolved to, dotted
    int ping = 0;                       // whole milliseconds from the send to the reply
};

// The 11-byte request for a server at ip:port.
std::vector<std::uint8_t> queryRequest(const std::array<std::uint8_t, 4>& ip, std::uint16_t port,
                                       std::uint8_t opcode);

// `ctx` bounds the name lookup; `timeout` bounds the exchange itself.
Result<QueryReply> sampQuery(const CancelToken& ctx, const std::string& host, int port, std::uint8_t opcode,
                             Duration timeout);
Result<ServerInfo> QueryServer(const CancelToken& ctx, const std::string& host, int port, Duration timeout);
Result<std::vector<ServerRule>> QueryRules(const CancelToken& ctx, const std::string& host, int port,
                                           Duration timeout);
Result<std::vector<ServerPlayer>> QueryPlayers(const CancelToken& ctx, const std::string& host, int port,
                                               Duration timeout);

// The payload readers, apart from the network so that hostile replies can be fed to them directly.
Result<ServerInfo> readInfo(Bytes payload);
Result<std::vector<ServerRule>> readRules(Bytes payload);
Result<std::vector<ServerPlayer>> readPlayers(Bytes payload);

// A string with a 4-byte length of at most 256; when it does not fit, empty text and an empty rest.
std::pair<std::string, Bytes> readLenStr(Bytes bytes);
struct ByteStr {
    std::string text;
    Bytes rest;
    bool ok = false;
};
// A string with a 1-byte length.
ByteStr readByteStr(Bytes bytes);

}  // namespace zarvek
