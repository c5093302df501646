#pragma once
// The game's start and watch. The Launcher hands over what it read under its mutex; the session runs the
// checks, starts the game, watches its process and tells the Launcher what happened through one setter.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/logger.h"
#include "content/config.h"
#include "content/manifest.h"
#include "platform/registry.h"

namespace zarvek {

// What Play reads under the Launcher's mutex.
struct PlayRequest {
    enum class State { Ready, Running, NotReady };
    State state = State::NotReady;
    std::optional<Launch> launch;  // none: no manifest
    std::string gameDir;
    std::string maintenance;
    bool nickRP = true;
    std::string nick;
    std::optional<ServerEntry> server;  // the selected server
    std::string serverIP;               // from its last good info reply
};

// What the session tells the Launcher.
struct GameEvent {
    enum class Kind {
        FilesDamaged,  // the program is missing: a refresh checks the folder
        Adopted,       // the game was found running and is watched now
        Seen,          // the watcher saw the game's process
        Ended,         // the watcher has finished
    };
    Kind kind = Kind::Ended;
    bool seen = false;             // Ended: the game was seen at all
    std::int64_t playSeconds = 0;  // Ended: whole seconds it was seen running
};

namespace playmsg {
inline constexpr std::string_view AlreadyRunning = "Игра уже запущена";
inline constexpr std::string_view NotReady = "Игра ещё не готова к запуску";
inline constexpr std::string_view NoServer = "Сервер пока недоступен для входа";
inline constexpr std::string_view FilesDamaged = "Файлы игры повреждены — запускаю проверку";
inline constexpr std::string_view NickNotSaved = "Не удалось сохранить ник для игры";
inline constexpr std::string_view StartFailed =
    "Не удалось запустить игру. Проверьте, что антивирус не блокирует её файлы, затем нажмите «Проверить "
    "файлы» в настройках. Подробности — в журнале лаунчера.";
}  // namespace playmsg

// Each "{host}", "{ip}", "{port}", "{nick}", "{dir}" replaced once, left to right; replacements are not
// scanned again and any other text stays as it is.
std::vector<std::string> buildArgs(const std::vector<std::string>& templates, const std::string& host,
                                   const std::string& ip, std::int64_t port, const std::string& nick,
                                   const std::string& dir);

class GameSession {
  public:
    struct Hooks {
        std::function<void(const GameEvent&)> report;      // takes the Launcher's mutex itself
        std::function<void(std::function<void()>)> spawn;  // a background task of the Launcher
    };

    GameSession(Logger& log, const Clock& clock, Duration pollEvery, CancelToken stop, Hooks hooks)
        : log_(log), clock_(clock), pollEvery_(pollEvery), stop_(std::move(stop)), hooks_(std::move(hooks)) {}

    // The checks in their order and the start; no error means the game was started and the Launcher
    // records the launch, then calls watch.
    Status play(const PlayRequest& request);
    // Starts the watcher in a background task.
    void watch(const std::string& process, const std::filesystem::path& dir, bool seen);

    // For tests: the registry calls wait no longer than this.
    void setRegistryWait(Duration wait) { registryWait_ = wait; }
    // For tests: the store the SA-MP key goes into where no Wine is used, instead of the user's own.
    void setRegistry(Registry registry) { registry_ = std::move(registry); }

  private:
    void watchGame(const std::string& process, const std::filesystem::path& dir, bool seen, SteadyTime start);

    Logger& log_;
    const Clock& clock_;
    Duration pollEvery_;
    CancelToken stop_;
    Hooks hooks_;
    Duration registryWait_ = std::chrono::seconds(60);
    Registry registry_ = Registry::user();
};

}  // namespace zarvek
