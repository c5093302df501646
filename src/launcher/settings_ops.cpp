#include "launcher/launcher.h"

namespace zarvek {

Launcher::SettingsCopy Launcher::copySettingsLocked() {
    return SettingsCopy{set_, ++settingsGeneration_};
}

void Launcher::saveSettings(const SettingsCopy& copy) {
    MutexLock lock(saveMu_);
    if (copy.generation < savedGeneration_) {
        return;  // a newer copy is already on disk
    }
    savedGeneration_ = copy.generation;
    // A failed save keeps the change in memory until the launcher closes; the page is not troubled with
    // it, the log keeps the cause.
    if (auto saved = store_.save(copy.settings); !saved) {
        log_.Printf("настройки не сохранены: {}", saved.error().logText());
    }
}

Status Launcher::Set(std::string_view key, std::string_view value) {
    SettingsCopy copy;
    Status result;
    {
        MutexLock lock(mu_);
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
