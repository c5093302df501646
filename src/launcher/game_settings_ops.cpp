/*
 * Reads and writes the game's settings under the user files folder, refusing both when that folder
 * is not set, and a write while the phase is Running.
 */
#include "launcher/launcher.h"

namespace zarvek {

namespace {

const char* const kNoDocuments = "Папка «Документы» не найдена";

}  // namespace

Result<zarvek::GameSettings> Launcher::GameSettings() {
    if (opt_.UserFilesDir.empty()) {
        return fail(kNoDocuments);
    }
    return ReadGameSettings(opt_.UserFilesDir);
}

Result<zarvek::GameSettings> Launcher::SetGameSetting(std::string_view name, std::string_view value) {
    if (opt_.UserFilesDir.empty()) {
        return fail(kNoDocuments);
    }
    bool running = false;
    {
        // The mutex covers only the look at the phase; the file work below runs without it.
        MutexLock lock(mu_);
        running = phase_ == Phase::Running;
    }
    if (running) {
        return fail("Сначала закройте игру — иначе она вернёт прежние настройки");
    }
    if (auto written = WriteGameSetting(opt_.UserFilesDir, name, value); !written) {
        log_.Printf("настройка игры {} не сохранена: {}", name, written.error().logText());
        return fail("Не удалось сохранить настройку игры");
    }
    // Read again after the write, so the caller gets the whole set and not just the changed value.
    return ReadGameSettings(opt_.UserFilesDir);
}

}  // namespace zarvek
