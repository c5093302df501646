/*
 * Turns a wall-clock time into text in the system's local time zone, to the second.
 */
#include <ctime>

#include "base/clock.h"

namespace zarvek {

std::string localTimestamp(WallTime t) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(t);
    std::tm local{};
    localtime_s(&local, &seconds);
    // A four-digit year gives 19 characters plus the terminator.
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    return stamp;
}

}  // namespace zarvek
