#pragma once
// The texts that name the operating system's own places and tools. Windows players read the Windows
// names; on Linux the same sentences name what that system has instead. Which set a build uses is
// decided here and nowhere else: the C++ texts read kSystemWords, and the pages receive theirs through
// their state documents (systemPageWords below), so no page guesses the system.

#include <map>
#include <string>
#include <string_view>

namespace zarvek {

struct SystemWords {
    std::string_view system;  // "windows" or "linux"
    // Setup steps.
    std::string_view registerStep;
    std::string_view unregisterStep;
    // Setup page: the menu shortcut switch, the footer note on removal, and what a failed registration
    // costs (said after "шаг «…» не прошёл — ").
    std::string_view menuShortcut;
    std::string_view removalNote;
    std::string_view unregistered;
    // Launcher page: the screenshot viewer's button and the what's-new row about the installer.
    std::string_view openShot;
    std::string_view installerNews;
    // Example folders in the folder rules of the launcher and the installer.
    std::string_view exampleGameDir;
    std::string_view exampleLauncherDir;
};

inline constexpr SystemWords kWindowsWords{
    .system = "windows",
    .registerStep = "Регистрируем в Windows",
    .unregisterStep = "Убираем запись из Windows",
    .menuShortcut = "Ярлык в меню «Пуск»",
    .removalNote = "Удалить лаунчер можно в любой момент через «Приложения» Windows.",
    .unregistered = "в «Приложениях» Windows лаунчера не будет, и удалить его оттуда не получится",
    .openShot = "Открыть в Windows",
    .installerNews =
        "Лаунчер ставится в пару кликов, появляется на рабочем столе и в меню «Пуск», а удаляется "
        "через «Приложения» Windows.",
    .exampleGameDir = "D:\\Games\\ZARVEK PROJECT",
    .exampleLauncherDir = "C:\\Programs\\ZARVEK PROJECT",
};

// Linux has no system list of installed programs: the installer's record is the launcher's own, and the
// launcher offers its removal in its settings while that record names it.
inline constexpr SystemWords kLinuxWords{
    .system = "linux",
    .registerStep = "Записываем сведения об установке",
    .unregisterStep = "Удаляем сведения об установке",
    .menuShortcut = "Ярлык в меню приложений",
    .removalNote = "Удалить лаунчер можно в любой момент в его настройках.",
    .unregistered = "в настройках лаунчера не будет кнопки его удаления",
    .openShot = "Открыть в просмотрщике",
    .installerNews =
        "Лаунчер ставится в пару кликов, появляется на рабочем столе и в меню приложений, а "
        "удаляется из его настроек.",
    .exampleGameDir = "/home/user/Games/ZARVEK PROJECT",
    .exampleLauncherDir = "/home/user/.local/share/Programs/ZARVEK PROJECT",
};

#ifdef _WIN32
inline constexpr const SystemWords& kSystemWords = kWindowsWords;
#else
inline constexpr const SystemWords& kSystemWords = kLinuxWords;
#endif

// What a page needs of a set, keyed as the page reads it ("words" of the state documents).
inline std::map<std::string, std::string> systemPageWords(const SystemWords& w = kSystemWords) {
    return {
        {"system", std::string(w.system)},
        {"register_step", std::string(w.registerStep)},
        {"menu_shortcut", std::string(w.menuShortcut)},
        {"removal_note", std::string(w.removalNote)},
        {"unregistered", std::string(w.unregistered)},
        {"open_shot", std::string(w.openShot)},
        {"installer_news", std::string(w.installerNews)},
        {"example_game_dir", std::string(w.exampleGameDir)},
    };
}

}  // namespace zarvek
