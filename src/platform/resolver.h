#pragma once
// Inside the platform layer: the system's own name lookup, which each OS half provides, under the
// portable resolveIPv4 (udp.cpp) that bounds it by a token.

#include <string>
#include <vector>

#include "platform/udp.h"

namespace zarvek::platform {

struct LookupAnswer {
    int code = 0;  // the resolver's own error code; 0 is success
    std::vector<IPv4> addresses;
};

// The IPv4 addresses of `host` as the system's resolver gives them; blocks for as long as it takes.
LookupAnswer lookUpIPv4(const std::string& host);
// The resolver's words for one of its codes.
std::string lookupErrorText(int code);

}  // namespace zarvek::platform
