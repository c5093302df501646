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
#include "platform/process.h"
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
    std::string problem{};         // Ended: the game did not start; what the player is told (else empty)
};

// A game the session has started: its first process tells a start that failed from a game still coming up.
struct StartedGame {
    StartedProgram program;
    bool throughWine = false;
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
// A Windows program on a system without Wine.
inline constexpr std::string_view WineMissing =
    "Для запуска игры нужен Wine, а он не найден. Установите его (например, «sudo apt install wine») и "
    "нажмите «Играть» снова.";
// The started program ended with a failure before the game showed up.
inline constexpr std::string_view EndedAtOnce =
    "Игра закрылась сразу после запуска. Нажмите «Проверить файлы» в настройках и запустите её снова. "
    "Подробности — в журнале лаунчера.";
inline constexpr std::string_view WineFailed =
    "Игра не запустилась: Wine завершился с ошибкой. Проверьте, что Wine установлен и работает, затем "
    "нажмите «Проверить файлы» в настройках. Код ошибки — в журнале лаунчера.";
// The watcher gave up on a game that never showed up.
inline constexpr std::string_view NeverShowedUp =
    "Игра так и не запустилась. Нажмите «Проверить файлы» в настройках и попробуйте снова. Подробности — в "
    "журнале лаунчера.";
inline constexpr std::string_view NeverShowedUpWine =
    "Игра так и не запустилась. Проверьте, что Wine установлен и работает, затем нажмите «Проверить файлы» "
    "в настройках. Подробности — в журнале лаунчера.";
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
    // records the launch, then calls watch with what this returned.
    Result<StartedGame> play(const PlayRequest& request);
    // Starts the watcher in a background task; `started` is the game play started, none for one adopted.
    void watch(const std::string& process, const std::filesystem::path& dir, bool seen,
               std::optional<StartedGame> started = std::nullopt);

    // For tests: the registry calls wait no longer than this.
    void setRegistryWait(Duration wait) { registryWait_ = wait; }
    // For tests: the store the SA-MP key goes into where no Wine is used, instead of the user's own.
    void setRegistry(Registry registry) { registry_ = std::move(registry); }

  private:
    // A started game ends this many polls after its start at most to count as one that failed to start.
    static constexpr int kQuickEndPolls = 5;

    // The notice for a started program that ended with a failure (logged with its code); empty while it
    // runs, after it ended well, or when its end cannot be known. `justGone`: the game was seen a moment ago.
    std::string failedStart(const std::optional<StartedGame>& started, bool justGone) const;
    void watchGame(const std::string& process, const std::filesystem::path& dir, bool seen, SteadyTime start,
                   const std::optional<StartedGame>& started);

    Logger& log_;
    const Clock& clock_;
    Duration pollEvery_;
    CancelToken stop_;
    Hooks hooks_;
    Duration registryWait_ = std::chrono::seconds(60);
    Registry registry_ = Registry::user();
};

}  // namespace zarvek
