#include "launcher/phase.h"

#include <array>
#include <initializer_list>

namespace zarvek {

namespace {

constexpr std::size_t kPhases = static_cast<std::size_t>(Phase::Running) + 1;

constexpr unsigned bit(Phase p) {
    return 1u << static_cast<unsigned>(p);
}
constexpr unsigned anyOf(std::initializer_list<Phase> phases) {
    unsigned bits = 0;
    for (Phase p : phases) {
        bits |= bit(p);
    }
    return bits;
}

using enum Phase;

// What a refresh may decide for an idle launcher, and the start of a job.
constexpr unsigned kEvaluated = anyOf({Unavailable, Install, Ready, Checking});
// How a job (or the resume that precedes one) can end.
constexpr unsigned kJobEnds = anyOf({Downloading, Install, Update, Ready, Error, Paused});

// One row per phase: the phases it may change to, and by what.
constexpr std::array<unsigned, kPhases> kAllowed = [] {
    std::array<unsigned, kPhases> t{};
    auto row = [&](Phase from, unsigned to) { t[static_cast<std::size_t>(from)] = to; };
    row(Boot, kEvaluated);                            // the first refresh
    row(Unavailable, kEvaluated);                     // a refresh
    row(Install, kEvaluated);                         // a refresh, Install
    row(Update, kEvaluated);                          // a refresh, Install, Verify, Resume
    row(Checking, kJobEnds);                          // the check's verdict, Pause, Cancel, Stop
    row(Downloading, kJobEnds & ~bit(Downloading));   // the download's end, Pause, Cancel, Stop
    row(Paused, anyOf({Update, Install, Checking}));  // Resume, Cancel, Install, Verify
    row(Error, kEvaluated | anyOf({Update}));         // a refresh, Resume, Cancel
    row(Ready, kEvaluated | anyOf({Running, Boot}));  // a refresh, Play, a folder change
    row(Running, anyOf({Ready}));                     // the game ended
    return t;
}();

}  // namespace

std::string_view phaseText(Phase phase) {
    switch (phase) {
        case Boot:
            return "boot";
        case Unavailable:
            return "unavailable";
        case Install:
            return "install";
        case Update:
            return "update";
        case Checking:
            return "checking";
        case Downloading:
            return "downloading";
        case Paused:
            return "paused";
        case Error:
            return "error";
        case Ready:
            return "ready";
        case Running:
            return "running";
    }
    return "boot";
}

std::string_view phaseWords(Phase phase) {
    switch (phase) {
        case Boot:
            return "подключение";
        case Unavailable:
            return "игра недоступна";
        case Install:
            return "игра не установлена";
        case Update:
            return "есть обновление";
        case Checking:
            return "проверка файлов";
        case Downloading:
            return "загрузка";
        case Paused:
            return "пауза";
        case Error:
            return "ошибка";
        case Ready:
            return "игра готова";
        case Running:
            return "игра запущена";
    }
    return "подключение";
}

bool busyPhase(Phase phase) {
    return phase == Paused || phase == Running || phase == Checking || phase == Downloading;
}

bool phaseChangeAllowed(Phase from, Phase to) {
    return from == to || (kAllowed[static_cast<std::size_t>(from)] & bit(to)) != 0;
}

}  // namespace zarvek
