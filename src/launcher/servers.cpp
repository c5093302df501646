#include <map>

#include "launcher/launcher.h"

namespace zarvek {

std::string serverState::key() const {
    return entry.Host + ":" + std::to_string(entry.Port);
}

void Launcher::syncServersLocked() {
    std::map<std::string, serverState> known;
    for (const serverState& row : servers_) {
        if (!row.entry.Host.empty()) {
            known[row.key()] = row;
        }
    }
    servers_.clear();
    for (const ServerEntry& entry : cfg_.Servers) {
        serverState row;
        row.entry = entry;
        if (!entry.Host.empty()) {
            // A server keeps its known status when only its place or name changed.
            if (auto it = known.find(row.key()); it != known.end()) {
                row.info = it->second.info;
                row.ok = it->second.ok;
                row.checked = it->second.checked;
            }
        }
        servers_.push_back(std::move(row));
    }
}

const serverState* Launcher::selectedServerLocked() const {
    const serverState* first = nullptr;
    for (const serverState& row : servers_) {
        if (row.entry.Host.empty()) {
            continue;
        }
        if (row.key() == set_.Server) {
            return &row;
        }
        if (first == nullptr) {
            first = &row;
        }
    }
    return first;
}

// The query pass over the game servers arrives with the game side; until then a pass asks nobody.
void Launcher::queryServers() {}

}  // namespace zarvek
