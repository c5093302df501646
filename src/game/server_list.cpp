/*
 * Carries server status between configuration changes and collects fresh status from the network.
 * The "host:port" key ties the parts together: syncServers uses it to hand old status to new rows,
 * queryServers reports each answer under it, and applyQueryResult finds the rows to update by it.
 * Querying never touches the rows, so their owner decides how to lock them.
 */
#include "game/server_list.h"

#include <map>
#include <thread>

namespace zarvek {

std::string serverKey(const ServerEntry& entry) {
    return entry.Host + ":" + std::to_string(entry.Port);
}

// A changed host or port gives a new key, so that row starts unchecked. Entries without a host are
// not matched, as they would share keys such as ":7777".
std::vector<serverState> syncServers(const std::vector<serverState>& old,
                                     const std::vector<ServerEntry>& entries) {
    std::map<std::string, const serverState*> known;
    for (const serverState& row : old) {
        known[row.key()] = &row;  // a later row of the same key wins
    }
    std::vector<serverState> rows;
    rows.reserve(entries.size());
    for (const ServerEntry& entry : entries) {
        serverState row;
        row.entry = entry;
        if (!entry.Host.empty()) {
            // A server keeps its known status when only its place or name changed.
            if (auto it = known.find(row.key()); it != known.end()) {
                row.info = it->second->info;
                row.ok = it->second->ok;
                row.checked = it->second->checked;
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// The pointer refers into rows and is valid only until that vector changes.
const serverState* selectedServer(const std::vector<serverState>& rows, const std::string& savedKey) {
    const serverState* first = nullptr;
    for (const serverState& row : rows) {
        if (row.entry.Host.empty()) {
            continue;
        }
        if (row.key() == savedKey) {
            return &row;
        }
        if (first == nullptr) {
            first = &row;
        }
    }
    return first;
}

// An answer for a server that has since left the configuration matches no row and is dropped.
void applyQueryResult(std::vector<serverState>& rows, const std::string& key,
                      const Result<ServerInfo>& result) {
    for (serverState& row : rows) {
        if (row.entry.Host.empty() || row.key() != key) {
            continue;
        }
        row.checked = true;
        row.ok = result.has_value();
        // A failure leaves the old info in place with ok false, so readers must test ok first.
        if (result) {
            row.info = *result;
        }
    }
}

// Both attempts share ctx. With the default timing two silent exchanges take 3 s, leaving 1 s of a
// 4 s pass for name lookups. The first error is discarded.
Result<ServerInfo> ServerBrowser::queryWithRetry(const CancelToken& ctx, const ServerEntry& entry) const {
    auto port = static_cast<int>(entry.Port);
    auto first = QueryServer(ctx, entry.Host, port, timing_.attempt);
    if (first) {
        return first;
    }
    return QueryServer(ctx, entry.Host, port, timing_.attempt);
}

// report runs on several threads at once, and this call waits for all of them, so a caller must
// not hold a lock that report takes.
void ServerBrowser::queryServers(const std::vector<ServerEntry>& entries, const Report& report) const {
    std::vector<std::jthread> tasks;
    tasks.reserve(entries.size());
    for (const ServerEntry& entry : entries) {
        if (entry.Host.empty()) {
            continue;
        }
        tasks.emplace_back([this, entry, &report] {
            // Not tied to the stop signal: a pass is short and its end is bounded by these deadlines.
            CancelToken ctx = CancelToken::none().withTimeout(timing_.pass);
            report(serverKey(entry), queryWithRetry(ctx, entry));
        });
    }
    // The threads join here, when every server has answered or given up.
}

ServerDetails ServerBrowser::details(const ServerEntry& entry) const {
    ServerDetails d;
    d.Name = entry.Name;
    d.Address = serverKey(entry);
    CancelToken ctx = CancelToken::none().withTimeout(timing_.details);
    auto port = static_cast<int>(entry.Port);
    Result<ServerInfo> info = fail("");
    Result<std::vector<ServerRule>> rules = fail("");
    Result<std::vector<ServerPlayer>> players = fail("");
    {
        // Each task writes only its own result, and the closing brace joins all three before any
        // result is read.
        std::jthread infoTask([&] { info = queryWithRetry(ctx, entry); });
        std::jthread rulesTask([&] { rules = QueryRules(ctx, entry.Host, port, timing_.attempt); });
        std::jthread playersTask([&] { players = QueryPlayers(ctx, entry.Host, port, timing_.attempt); });
    }
    if (!info) {
        return d;
    }
    d.Up = true;
    d.Hostname = info->Hostname;
    d.Mode = info->Mode;
    d.Language = info->Language;
    d.Online = info->Online;
    d.Max = info->Max;
    d.Ping = info->Ping;
    d.Locked = info->Password;
    if (rules) {
        d.Rules = std::move(*rules);
    }
    if (players) {
        d.Players = std::move(*players);
    }
    // An empty list counts as hidden only if the info reply disagrees: 37 online with no names is
    // hidden, 0 online is not.
    d.PlayersHidden = !players || (d.Players.empty() && d.Online > 0);
    return d;
}

}  // namespace zarvek
