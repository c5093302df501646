/*
 * Keeps the server list in step with the configuration and queries the servers, holding mu_ only
 * while rows are read or written and not during the queries themselves.
 */
#include "launcher/launcher.h"

namespace zarvek {

void Launcher::syncServersLocked() {
    servers_ = syncServers(servers_, cfg_.Servers);
}

const serverState* Launcher::selectedServerLocked() const {
    return selectedServer(servers_, set_.Server);
}

void Launcher::queryServers() {
    // Copied under the mutex so that the queries run without it; serverAnswered takes it again for
    // each reply.
    std::vector<ServerEntry> entries;
    {
        MutexLock lock(mu_);
        for (const serverState& row : servers_) {
            entries.push_back(row.entry);
        }
    }
    browser_.queryServers(entries, [this](const std::string& key, const Result<ServerInfo>& result) {
        serverAnswered(key, result);
    });
}

void Launcher::serverAnswered(const std::string& key, const Result<ServerInfo>& result) {
    // Matched by key against the list as it is now: a row removed meanwhile receives nothing.
    MutexLock lock(mu_);
    applyQueryResult(servers_, key, result);
}

Result<zarvek::ServerDetails> Launcher::ServerDetails(std::string_view key) {
    // A copy of the row's entry, so changes to the list cannot affect the query made after the
    // lock is released.
    std::optional<ServerEntry> entry;
    {
        MutexLock lock(mu_);
        for (const serverState& row : servers_) {
            if (!row.entry.Host.empty() && row.key() == key) {
                entry = row.entry;  // the last match counts
            }
        }
    }
    if (!entry) {
        return fail("Сервер не найден");
    }
    return browser_.details(*entry);
}

}  // namespace zarvek
