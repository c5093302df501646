#include "launcher/launcher.h"

namespace zarvek {

void Launcher::saveSettings(const Settings& copy) {
    // A failed save keeps the change in memory until the launcher closes; nothing to tell the page.
    (void)store_.save(copy);
}

Status Launcher::Set(std::string_view key, std::string_view value) {
    Settings copy;
    Status result;
    {
        std::lock_guard lock(mu_);
        result = applySetting(set_, key, value, opt_.Version);
        if (result && key == "speed_limit") {
            // Running downloads follow the new limit at once.
            limiter_.SetRate(set_.speedLimitBytesPerSecond());
        }
        copy = set_;
    }
    saveSettings(copy);
    return result;
}

}  // namespace zarvek
