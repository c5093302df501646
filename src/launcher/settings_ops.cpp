#include "launcher/launcher.h"

namespace zarvek {

Launcher::SettingsCopy Launcher::copySettingsLocked() {
    return SettingsCopy{set_, ++settingsGeneration_};
}

void Launcher::saveSettings(const SettingsCopy& copy) {
    std::lock_guard lock(saveMu_);
    if (copy.generation < savedGeneration_) {
        return;  // a newer copy is already on disk
    }
    savedGeneration_ = copy.generation;
    // A failed save keeps the change in memory until the launcher closes; nothing to tell the page.
    (void)store_.save(copy.settings);
}

Status Launcher::Set(std::string_view key, std::string_view value) {
    SettingsCopy copy;
    Status result;
    {
        std::lock_guard lock(mu_);
        result = applySetting(set_, key, value, opt_.Version);
        if (result && key == "speed_limit") {
            // Running downloads follow the new limit at once.
            limiter_.SetRate(set_.speedLimitBytesPerSecond());
        }
        copy = copySettingsLocked();
    }
    saveSettings(copy);
    return result;
}

}  // namespace zarvek
