#pragma once
// A fake SA-MP game server for tests and the demo: it answers the info, rules and players queries on
// 127.0.0.1, and can be told to stay silent, answer late, answer garbled or answer from another port.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/json.h"
#include "platform/udp.h"

namespace zarvek {

struct FakePlayer {
    std::string name;
    std::int64_t score = 0;
};
template <class V>
void jsonFields(V& v, FakePlayer& p) {
    v("name", p.name);
    v("score", p.score);
}

struct FakeRule {
    std::string name;
    std::string value;
};
template <class V>
void jsonFields(V& v, FakeRule& r) {
    v("name", r.name);
    v("value", r.value);
}

// How one fake server behaves. Texts are UTF-8 here and go on the wire as Windows-1251.
struct FakeServerSetup {
    std::string hostname = "Zarvek RP";
    std::string mode = "Role Play";
    std::string language = "Русский";
    std::int64_t port = 0;  // 0: any free port
    std::int64_t maxPlayers = 100;
    std::int64_t online = -1;  // -1: the number of players listed
    bool password = false;
    std::vector<FakePlayer> players;
    std::vector<FakeRule> rules;
    bool silent = false;              // never answers
    std::int64_t delayMs = 0;         // answers this late
    std::int64_t delayedReplies = 0;  // only the first this many replies are late; 0: all of them
    bool malformed = false;           // answers with a reply that is not SA-MP's
    bool otherPort = false;           // answers from another port than the one asked
    std::optional<std::string> raw;   // answers exactly these bytes (for crafted replies; not in JSON)
};
template <class V>
void jsonFields(V& v, FakeServerSetup& s) {
    v("hostname", s.hostname);
    v("mode", s.mode);
    v("language", s.language);
    v("port", s.port);
    v("max", s.maxPlayers);
    v("online", s.online);
    v("password", s.password);
    v("players", s.players);
    v("rules", s.rules);
    v("silent", s.silent);
    v("delay_ms", s.delayMs);
    v("delayed_replies", s.delayedReplies);
    v("malformed", s.malformed);
    v("other_port", s.otherPort);
}

// UTF-8 to Windows-1251; a character the code page lacks becomes "?".
std::string encode1251(std::string_view utf8);

// The reply the server gives to a request with this opcode (header included).
std::vector<std::uint8_t> fakeReply(const FakeServerSetup& setup, const std::vector<std::uint8_t>& request);

class FakeSampServer {
  public:
    static Result<std::unique_ptr<FakeSampServer>> start(FakeServerSetup setup);
    ~FakeSampServer();
    FakeSampServer(const FakeSampServer&) = delete;
    FakeSampServer& operator=(const FakeSampServer&) = delete;

    std::uint16_t port() const { return port_; }
    void setSetup(FakeServerSetup setup);
    // Requests received so far, whatever was answered.
    int requests() const { return requests_.load(); }

  private:
    FakeSampServer(UdpBoundSocket socket, UdpBoundSocket other, FakeServerSetup setup);
    void serve();

    struct Pending {
        SteadyTime due;
        std::vector<std::uint8_t> data;
        IPv4 ip;
        std::uint16_t port;
    };

    UdpBoundSocket socket_;
    UdpBoundSocket other_;
    std::uint16_t port_;
    mutable std::mutex mu_;
    FakeServerSetup setup_;
    int replies_ = 0;
    std::vector<Pending> pending_;
    std::atomic<int> requests_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace zarvek
