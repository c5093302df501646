#pragma once
// What one run of the installer window owns besides the wizard: its temporary folder and its log.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/file_io.h"
#include "base/thread_safety.h"

namespace zarvek::setup {

// A fresh folder "ZarvekSetup-" plus random digits in `parent`; when none can be made, the path of
// "ZarvekSetup-0" there, not created.
std::filesystem::path makeSetupTempDir(const std::filesystem::path& parent);

// The installer's log "ZarvekSetup.log", emptied at every start: each line the local date and time
// ("2026/12/19 04:05:06"), a blank and the text. When the file cannot be opened, logging is off.
class SetupLog {
  public:
    explicit SetupLog(const std::filesystem::path& file);
    SetupLog(const SetupLog&) = delete;
    SetupLog& operator=(const SetupLog&) = delete;

    void line(std::string_view text);

  private:
    Mutex mu_;
    File file_ GUARDED_BY(mu_);  // closed with the log
};

}  // namespace zarvek::setup
