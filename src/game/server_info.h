#pragma once
// What one game server said about itself in its last info reply.

#include <string>

namespace zarvek {

struct ServerInfo {
    int Online = 0;
    int Max = 0;
    bool Password = false;
    std::string Hostname;
    std::string Mode;
    std::string Language;
    int Ping = 0;
    std::string IP;
};

}  // namespace zarvek
