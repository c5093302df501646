/*
 * Builds the release event's name: process 42 gives "Local\zarvek-release-42".
 */
#include "cli/stop_signal.h"

#include <fmt/format.h>

namespace zarvek::cli {

std::string releaseEventName(std::uint32_t processId) {
    return fmt::format("Local\\zarvek-release-{}", processId);
}

}  // namespace zarvek::cli
