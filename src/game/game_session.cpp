/*
 * Checks a play request, starts the game and then polls the process list until the game ends or is
 * given up on. play runs its checks and the start in the caller's thread and turns a failure into
 * the text the player is told. watch moves the polling into a background task, where watchGame
 * reports Seen at the first sighting and Ended as its last act; a stop request ends the task with
 * no report. After a successful play the caller has to call watch itself, while a game found
 * already running is handed to watch by play.
 */
#include "game/game_session.h"

#include <array>

#include "base/file_io.h"
#include "base/path_text.h"
#include "game/game_start.h"
#include "platform/process.h"

namespace zarvek {

namespace {

std::unexpected<Error> refusal(std::string_view text) {
    return fail(std::string(text));
}

// Links are followed, so a link to the program passes; a failed lookup counts the same as a
// missing program.
bool isProgramFile(const std::filesystem::path& p) {
    auto info = fileInfo(p, Links::Follow);
    return info && info->type != FileType::Directory;
}

}  // namespace

// One template gives one argument, so spaces in the nick or folder do not split it.
// "{host}:{port}" with "a.b" and 7777 becomes "a.b:7777". The index moves through the template
// alone, so a nick of "{ip}" goes in as plain text, and an unknown "{foo}" is copied character by
// character.
std::vector<std::string> buildArgs(const std::vector<std::string>& templates, const std::string& host,
                                   const std::string& ip, std::int64_t port, const std::string& nick,
                                   const std::string& dir) {
    const std::array<std::pair<std::string_view, std::string>, 5> words = {{
        {"{host}", host},
        {"{ip}", ip},
        {"{port}", std::to_string(port)},
        {"{nick}", nick},
        {"{dir}", dir},
    }};
    std::vector<std::string> out;
    out.reserve(templates.size());
    for (const std::string& t : templates) {
        std::string arg;
        std::size_t i = 0;
        while (i < t.size()) {
            bool replaced = false;
            if (t[i] == '{') {
                for (const auto& [word, value] : words) {
                    if (std::string_view(t).substr(i).starts_with(word)) {
                        arg += value;
                        i += word.size();
                        replaced = true;
                        break;
                    }
                }
            }
            if (!replaced) {
                arg.push_back(t[i++]);
            }
        }
        out.push_back(std::move(arg));
    }
    return out;
}

Result<StartedGame> GameSession::play(const PlayRequest& r) {
    if (r.state == PlayRequest::State::Running) {
        return refusal(playmsg::AlreadyRunning);
    }
    // The launch is dereferenced below, so a Ready request without one has to be turned away here.
    if (r.state != PlayRequest::State::Ready || !r.launch) {
        return refusal(playmsg::NotReady);
    }
    if (!r.maintenance.empty()) {
        return refusal(r.maintenance);
    }
    if (!r.server || r.server->Host.empty()) {
        return refusal(playmsg::NoServer);
    }
    if (std::string nickProblem = CheckNick(r.nick, r.nickRP); !nickProblem.empty()) {
        return refusal(nickProblem);
    }
    const Launch& launch = *r.launch;
    const std::filesystem::path gameDir = pathFromUtf8(r.gameDir);
    std::filesystem::path program = (gameDir / pathFromUtf8(launch.Exe)).make_preferred();
    if (!isProgramFile(program)) {
        hooks_.report({GameEvent::Kind::FilesDamaged});
        return refusal(playmsg::FilesDamaged);
    }
    // A game that is already up is adopted: seen is true from the outset, so its play time counts
    // from now, and with no StartedGame passed its end cannot be judged a failed start. An empty
    // process name skips this check.
    if (!launch.Process.empty() && processRunning(launch.Process, gameDir)) {
        hooks_.report({GameEvent::Kind::Adopted});
        watch(launch.Process, gameDir, true);
        return refusal(playmsg::AlreadyRunning);
    }
    // Until an info reply has given an address, "{ip}" is filled with the host as written.
    const std::string& ip = r.serverIP.empty() ? r.server->Host : r.serverIP;

    // What the start needs is known before anything is written: without it nothing is.
    auto start = GameStart::forProgram(program, registry_);
    if (!start) {
        log_.Printf("запуск игры не удался: {}", start.error().logText());
        // The only start that fails before anything runs is a Windows program with no Wine to run it.
        return refusal(playmsg::WineMissing);
    }
    // The nick is written before the program starts, so the client finds it there; if it cannot be
    // saved, the game is not started.
    if (launch.Nick == "registry" && start->windowsProgram()) {
        std::filesystem::path gtaExe = gameDir / "gta_sa.exe";
        // An empty path makes setSAMPRegistry leave "gta_sa_exe" out, so a path that is no regular
        // file is not recorded.
        if (auto info = fileInfo(gtaExe, Links::Follow); !info || info->type != FileType::Regular) {
            gtaExe.clear();
        }
        if (auto written = start->setSAMPRegistry(r.nick, gtaExe, registryWait_); !written) {
            log_.Printf("не удалось записать ник в реестр: {}", written.error().logText());
            return refusal(playmsg::NickNotSaved);
        }
    }
    std::vector<std::string> args =
        buildArgs(launch.Args, r.server->Host, ip, r.server->Port, r.nick, r.gameDir);
    auto started = start->start(args);
    if (!started) {
        log_.Printf("запуск игры не удался: {}", started.error().logText());
        return refusal(playmsg::StartFailed);
    }
    log_.Printf("игра запущена: {}, сервер {}:{}", launch.Exe, r.server->Host, r.server->Port);
    return StartedGame{std::move(*started), start->throughWine()};
}

void GameSession::watch(const std::string& process, const std::filesystem::path& dir, bool seen,
                        std::optional<StartedGame> started) {
    // Taken before the task is spawned, so a delay in scheduling it counts towards the limits in
    // watchGame.
    SteadyTime start = clock_.steadyNow();
    // The arguments are captured by value because the caller's references may be gone when the
    // task runs. The session itself is captured as a bare pointer and must outlive the task.
    // std::function needs a copyable callable, so StartedGame has to stay copyable.
    hooks_.spawn([this, process, dir, seen, start, started = std::move(started)] {
        watchGame(process, dir, seen, start, started);
    });
}

std::string GameSession::failedStart(const std::optional<StartedGame>& started, bool justGone) const {
    if (!started) {
        return {};
    }
    // No code means the program still runs or its end cannot be known. The retries below add up to
    // one poll interval at most, 20 steps of 100 ms with a 2 s interval, and a stop request cuts
    // them short.
    std::optional<int> code = started->program.exitCode();
    // A process just gone from the list may not have been reaped yet: its code is a moment away.
    for (int i = 0; justGone && !code && i < 20 && stop_.sleepFor(pollEvery_ / 20); ++i) {
        code = started->program.exitCode();
    }
    if (!code || *code == 0) {
        return {};
    }
    if (started->throughWine) {
        log_.Printf("wine завершился с кодом {}, игра не запустилась", *code);
        return std::string(playmsg::WineFailed);
    }
    log_.Printf("игра завершилась сразу после запуска с кодом {}", *code);
    return std::string(playmsg::EndedAtOnce);
}

void GameSession::watchGame(const std::string& process, const std::filesystem::path& dir, bool seen,
                            SteadyTime start, const std::optional<StartedGame>& started) {
    // The loop first waits for the process to appear, then for it to go. While it waits, a failed
    // first process or a time limit ends it; once the process has been seen, a single poll without
    // it does.
    const bool throughWine = started && started->throughWine;
    SteadyTime playStart = start;
    std::string problem;
    for (;;) {
        if (!stop_.sleepFor(pollEvery_)) {
            return;  // the launcher stops: no statistics, no phase change
        }
        bool running = !process.empty() && processRunning(process, dir);
        SteadyTime now = clock_.steadyNow();
        if (running) {
            if (!seen) {
                // The time before the first sighting is not play time. An adopted game skips this
                // and keeps the start taken in watch.
                playStart = now;
                seen = true;
                hooks_.report({GameEvent::Kind::Seen});
            }
            continue;
        }
        if (seen) {
            // A game that ends with a failure within moments of its start did not really start.
            if (now - start < kQuickEndPolls * pollEvery_) {
                // The window is measured from the start, not from the first sighting. With a 2 s
                // interval it is 10 s: a game gone at 8 s has its exit code checked, one gone at
                // 12 s counts as an ordinary end.
                problem = failedStart(started, true);
            }
            break;
        }
        // A program that ended with a failure before the game showed up is a start that failed (Wine
        // that cannot run the game, a game that closes at once); one that ended well may have handed over
        // to the game, which is still awaited.
        if (problem = failedStart(started, false); !problem.empty()) {
            break;
        }
        Duration waited = now - start;
        // With a 2 s interval the game has 90 s to show up.
        if (waited >= 45 * pollEvery_) {
            if (!process.empty()) {
                log_.Printf("игра не появилась в списке процессов за {} с",
                            std::chrono::duration_cast<std::chrono::seconds>(waited).count());
                problem = throughWine ? playmsg::NeverShowedUpWine : playmsg::NeverShowedUp;
            }
            break;
        }
        // The few polls before this give failedStart the chance to notice a program that ends with
        // an error.
        if (process.empty() && waited > 5 * pollEvery_) {
            break;  // nothing to look for: the game's end cannot be seen
        }
    }
    GameEvent ended{GameEvent::Kind::Ended, seen, 0, std::move(problem)};
    // The end is the moment of this reading, so the total can include the time since the last
    // sighting; fractions of a second are cut off.
    if (seen) {
        ended.playSeconds =
            std::chrono::duration_cast<std::chrono::seconds>(clock_.steadyNow() - playStart).count();
    }
    hooks_.report(ended);
}

}  // namespace zarvek
