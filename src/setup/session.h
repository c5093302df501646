#pragma once
// What one run of the installer window owns besides the wizard: its temporary folder and its log.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/file_io.h"
#include "base/thread_safety.h"

namespace zarvek::setup {

// A fresh folder "ZarvekSetup-" plus random digits in `parent`, the user's alone (0700: it holds the web
// view's data, and `parent` is usually shared with other users); when none can be made, the path of
// "ZarvekSetup-0" there, not created.
std::filesystem::path makeSetupTempDir(const std::filesystem::path& parent);

// The folder the setup log goes to: the user's runtime folder ($XDG_RUNTIME_DIR) when the session has
// one, which no other user can enter; else `temp`. On Windows always `temp`, which is the user's own
// there.
std::filesystem::path setupLogFolder(const std::filesystem::path& temp);

// The installer's log, "ZarvekSetup.log" in setupLogFolder, new at every start: each line the local date
// and time ("2026/12/19 04:05:06"), a blank and the text. The file is made anew, readable by its owner
// only; whatever stood under the name is removed first and never written through or waited on: another
// user's link could otherwise lead our writes into their victim's file, and a pipe would block the open
// for good. When the name cannot be taken (an entry of another user in a shared folder), logging is off.
class SetupLog {
  public:
    static constexpr std::string_view kFileName = "ZarvekSetup.log";

    explicit SetupLog(const std::filesystem::path& file);
    SetupLog(const SetupLog&) = delete;
    SetupLog& operator=(const SetupLog&) = delete;

    void line(std::string_view text);

  private:
    Mutex mu_;
    File file_ GUARDED_BY(mu_);  // closed with the log
};

}  // namespace zarvek::setup
