// The owner of a loopback peer on Windows: the process that owns the peer's end of the connection (from
// the TCP table), and the user its token names. Windows has no socket owner of its own to ask.

// Winsock before the rest of the system headers, which would otherwise bring in its old version.
#include <winsock2.h>

#include <iphlpapi.h>
#include <sddl.h>
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "base/win32/owned_handle.h"
#include "base/win32/wide.h"
#include "net/peer_owner.h"
#include "net/win32/tcp_table.h"

namespace zarvek::net {

namespace {

// The table changes between the call that sizes it and the one that fills it: each try asks for what
// the last one said it needs, with room for a few more connections.
constexpr int kTableTries = 8;
constexpr DWORD kTableSlack = 32 * sizeof(MIB_TCPROW_OWNER_PID);

// A user's security identifier, copied out of the token or string it came from.
struct Sid {
    std::vector<unsigned char> bytes;
    PSID get() { return bytes.data(); }
};

std::optional<Sid> copySid(PSID sid) {
    if (sid == nullptr || !::IsValidSid(sid)) {
        return std::nullopt;
    }
    Sid out;
    out.bytes.resize(::GetLengthSid(sid));
    if (!::CopySid(static_cast<DWORD>(out.bytes.size()), out.get(), sid)) {
        return std::nullopt;
    }
    return out;
}

std::optional<Sid> userOfProcess(HANDLE process) {
    HANDLE opened = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &opened)) {
        return std::nullopt;
    }
    zarvek::win32::OwnedHandle token(opened);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) {
        return std::nullopt;
    }
    std::vector<unsigned char> buffer(size);
    if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
        return std::nullopt;
    }
    return copySid(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
}

std::optional<std::string> sidText(Sid& sid) {
    wchar_t* text = nullptr;
    if (!::ConvertSidToStringSidW(sid.get(), &text)) {
        return std::nullopt;
    }
    std::string out = zarvek::win32::narrow(text);
    ::LocalFree(text);
    return out;
}

std::optional<Sid> sidFromText(const std::string& text) {
    PSID sid = nullptr;
    if (!::ConvertStringSidToSidW(zarvek::win32::wide(text).c_str(), &sid)) {
        return std::nullopt;
    }
    auto out = copySid(sid);
    ::LocalFree(sid);
    return out;
}

// The user of the process owning the peer's socket. The process is held open while the table is read a
// second time: its id cannot pass to a new process meanwhile, so the user found is that of the owner.
std::optional<Sid> peerUser(const Endpoint& peer, const Endpoint& local) {
    auto pid = win32::peerProcessId(peer, local);
    if (!pid) {
        return std::nullopt;
    }
    zarvek::win32::OwnedHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, *pid));
    if (!process.valid() || win32::peerProcessId(peer, local) != pid) {
        return std::nullopt;
    }
    return userOfProcess(process.get());
}

}  // namespace

namespace win32 {

std::optional<TcpTable> TcpTable::read() {
    std::vector<unsigned char> buffer;
    DWORD size = 0;
    DWORD result = ERROR_INSUFFICIENT_BUFFER;
    for (int i = 0; i < kTableTries && result == ERROR_INSUFFICIENT_BUFFER; ++i) {
        size = size == 0 ? 0 : size + kTableSlack;
        buffer.resize(size);
        result = ::GetExtendedTcpTable(buffer.empty() ? nullptr : buffer.data(), &size, FALSE, AF_INET,
                                       TCP_TABLE_OWNER_PID_ALL, 0);
    }
    if (result != NO_ERROR || buffer.size() < sizeof(MIB_TCPTABLE_OWNER_PID)) {
        return std::nullopt;
    }
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
    const std::size_t room =
        (buffer.size() - offsetof(MIB_TCPTABLE_OWNER_PID, table)) / sizeof(MIB_TCPROW_OWNER_PID);
    TcpTable out;
    out.rows_.reserve(std::min<std::size_t>(table->dwNumEntries, room));
    // Addresses are in network order; the ports are in the low 16 bits, in network order too.
    for (std::size_t i = 0; i < std::min<std::size_t>(table->dwNumEntries, room); ++i) {
        const MIB_TCPROW_OWNER_PID& row = table->table[i];
        out.rows_.push_back(Row{{ntohl(row.dwLocalAddr), ntohs(static_cast<u_short>(row.dwLocalPort))},
                                {ntohl(row.dwRemoteAddr), ntohs(static_cast<u_short>(row.dwRemotePort))},
                                row.dwOwningPid});
    }
    return out;
}

std::optional<std::uint32_t> TcpTable::ownerOf(const Endpoint& from, const Endpoint& to) const {
    for (const Row& row : rows_) {
        if (row.from == from && row.to == to) {
            return row.owner;
        }
    }
    return std::nullopt;
}

std::optional<std::uint32_t> peerProcessId(const Endpoint& peer, const Endpoint& local) {
    // The peer's socket is the one whose own end is the peer and whose other end is us. Id 0 is the idle
    // process: the system knows no owner (Wine 8 lists many connections so).
    auto table = TcpTable::read();
    auto listed = table ? table->ownerOf(peer, local) : std::nullopt;
    return listed && *listed != 0 ? listed : std::nullopt;
}

}  // namespace win32

std::optional<std::string> currentUser() {
    auto sid = userOfProcess(::GetCurrentProcess());
    return sid ? sidText(*sid) : std::nullopt;
}

std::optional<std::string> peerSocketOwner(const Endpoint& peer, const Endpoint& local) {
    auto sid = peerUser(peer, local);
    return sid ? sidText(*sid) : std::nullopt;
}

bool peerOwnersUnlisted() {
    auto pair = connectedLoopbackPair();
    if (!pair) {
        return false;
    }
    // Both ends: Wine 8 names the owner only of a socket whose descriptor the process itself holds,
    // which for an accepted socket it mostly does not. A table that cannot be read tells no owner either.
    auto peer = pair->second.peerEndpoint();
    auto local = pair->second.localEndpoint();
    if (!peer || !local) {
        return false;
    }
    auto named = [](std::optional<std::uint32_t> listed) { return listed && *listed != 0; };
    auto table = win32::TcpTable::read();
    return !table || !named(table->ownerOf(*peer, *local)) || !named(table->ownerOf(*local, *peer));
}

bool isUser(const std::string& owner, const std::optional<std::string>& user) {
    // As identifiers, not as texts: the same SID may be written in more than one way.
    auto named = sidFromText(owner);
    auto expected = user ? sidFromText(*user) : userOfProcess(::GetCurrentProcess());
    return named && expected && ::EqualSid(named->get(), expected->get());
}

}  // namespace zarvek::net
