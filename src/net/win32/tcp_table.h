#pragma once
// The system's table of IPv4 TCP connections and their owning processes, which tells whose the other end
// of a loopback connection is. Windows half only.

#include <cstdint>
#include <optional>
#include <vector>

#include "net/socket.h"

namespace zarvek::net::win32 {

// The table as the system gave it at one moment.
class TcpTable {
  public:
    // Nullopt when the system would not give it.
    static std::optional<TcpTable> read();

    // The owning process listed for the socket whose own end is `from` and whose other end is `to`: its
    // id, or 0 where the system names none. Nullopt when the table lists no such socket.
    std::optional<std::uint32_t> ownerOf(const Endpoint& from, const Endpoint& to) const;

  private:
    struct Row {
        Endpoint from;
        Endpoint to;
        std::uint32_t owner = 0;
    };
    std::vector<Row> rows_;
};

// The id of the process owning the peer's socket of the connection between `peer` and `local`; nullopt
// when it cannot be told.
std::optional<std::uint32_t> peerProcessId(const Endpoint& peer, const Endpoint& local);

}  // namespace zarvek::net::win32
