#pragma once
// The server list: one row per configured server with the latest status, following configuration
// changes; the query pass over all servers and the details request of one. The rows belong to the
// Launcher (under its mutex); the browser asks the servers and reports each answer through one setter.

#include <functional>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/json.h"
#include "content/config.h"
#include "game/query.h"
#include "game/server_info.h"

namespace zarvek {

// "host:port", the key of a server everywhere.
std::string serverKey(const ServerEntry& entry);

struct serverState {
    ServerEntry entry;
    ServerInfo info;  // meaningful only while ok
    bool ok = false;
    bool checked = false;
    std::string key() const { return serverKey(entry); }
};

// The rows for a new configuration, each keeping the status its key had among the old rows.
std::vector<serverState> syncServers(const std::vector<serverState>& old,
                                     const std::vector<ServerEntry>& entries);
// The row of the saved key, else the first row with a host; none when no row has a host.
const serverState* selectedServer(const std::vector<serverState>& rows, const std::string& savedKey);
// Stores one finished query in every row of that key.
void applyQueryResult(std::vector<serverState>& rows, const std::string& key,
                      const Result<ServerInfo>& result);

struct ServerDetails {
    std::string Name;
    std::string Address;
    bool Up = false;
    std::string Hostname;
    std::string Mode;
    std::string Language;
    std::int64_t Online = 0;
    std::int64_t Max = 0;
    std::int64_t Ping = 0;
    bool Locked = false;
    std::vector<ServerRule> Rules;
    std::vector<ServerPlayer> Players;
    bool PlayersHidden = false;
};
template <class V>
void jsonFields(V& v, ServerDetails& d) {
    v("name", d.Name);
    v("address", d.Address);
    v("up", d.Up);
    v("hostname", d.Hostname);
    v("mode", d.Mode);
    v("language", d.Language);
    v("online", d.Online);
    v("max", d.Max);
    v("ping", d.Ping);
    v("locked", d.Locked);
    v("rules", d.Rules);
    v("players", d.Players);
    v("players_hidden", d.PlayersHidden);
}

class ServerBrowser {
  public:
    struct Timing {
        Duration attempt = std::chrono::milliseconds(1500);  // one exchange
        Duration pass = std::chrono::seconds(4);             // one server's lookup in a pass
        Duration details = std::chrono::seconds(5);          // a details request
    };
    // Called once per queried server with its result; the Launcher stores it under its mutex.
    using Report = std::function<void(const std::string& key, const Result<ServerInfo>& result)>;

    ServerBrowser() = default;
    explicit ServerBrowser(Timing timing) : timing_(timing) {}

    // Asks every entry with a host at once (one retry each) and returns when all have answered or given up.
    void queryServers(const std::vector<ServerEntry>& entries, const Report& report) const;
    // Info, rules and players of one server, asked at once.
    ServerDetails details(const ServerEntry& entry) const;

    // The info query with its one retry.
    Result<ServerInfo> queryWithRetry(const CancelToken& ctx, const ServerEntry& entry) const;

  private:
    Timing timing_;
};

}  // namespace zarvek
