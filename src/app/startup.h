#pragma once
// What every start works out before anything else: the built-in defaults, their public key, and the run mode.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.h"
#include "content/defaults.h"

namespace zarvek {

// Shown for a damaged defaults block in every run mode; the block's own error texts are not shown.
inline constexpr std::string_view kDamagedLauncherMessage =
    "Файл лаунчера повреждён. Скачайте его заново с сайта проекта.";

struct Startup {
    Defaults defaults;
    std::array<std::uint8_t, 32> publicKey{};
};

// Parses the block and decodes its public key; any error means the executable is damaged.
Result<Startup> readStartup(std::string_view block);
// The same for the block built into this executable: the first thing every program of ours that runs a
// launcher does.
Result<Startup> readBuiltinStartup();

enum class RunMode {
    Launcher,
    Setup,      // the installer wizard
    Uninstall,  // the same wizard, removing
};

struct RunChoice {
    RunMode mode = RunMode::Launcher;
    // Launcher mode started by the self-update: wait for the previous launcher process to end first.
    bool afterUpdate = false;
};

// Flags count only as whole arguments, letter case included; anything else is ignored. "--uninstall" wins
// over everything, then the block's setup flag or "--setup".
RunChoice chooseRunMode(const Defaults& defaults, std::span<const std::string_view> args);

std::string_view runModeName(RunMode mode);

}  // namespace zarvek
