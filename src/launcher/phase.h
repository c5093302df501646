#pragma once
// The launcher's state machine: its phases, their text in the state document, and which phase may follow
// which. Every change goes through Launcher::setPhaseLocked, which checks it against this table and logs it.

#include <string_view>

namespace zarvek {

enum class Phase {
    Boot,         // just built; no refresh has decided anything yet
    Unavailable,  // no usable manifest: offline with nothing playable saved, or the build could not be had
    Install,      // a manifest is in force and the game is not installed in the chosen folder (or none)
    Update,       // the check found files to fetch in an installed game, and nothing fetches them yet
    Checking,     // a job is checking the files (or a resume is about to start one)
    Downloading,  // a job is downloading
    Paused,       // a job was paused; its progress is kept
    Error,        // a job failed; the error text says why
    Ready,        // the game is complete and can be started
    Running,      // the game is running
};

// The text the page sees: "boot", "unavailable", …
std::string_view phaseText(Phase phase);
// The phase in the player's words, for the log the page shows: "подключение", "загрузка", "игра готова", …
std::string_view phaseWords(Phase phase);

// Paused, running, checking and downloading: no refresh, evaluation or folder change acts in them.
bool busyPhase(Phase phase);

// Whether `to` may follow `from` (staying in the same phase always may).
bool phaseChangeAllowed(Phase from, Phase to);

}  // namespace zarvek
