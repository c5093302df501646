#pragma once
// The system's folder picker (IFileOpenDialog picking folders) over a window, on the window's thread.

#include <string>

#include "base/error.h"

namespace zarvek::win32 {

class FolderDialog {
  public:
    // Shows the dialog over `owner` (an HWND) and waits for it, running the thread's messages meanwhile;
    // creating folders is allowed, hidden files are not shown. `start` empty, or no folder, means the
    // system's own default place. The chosen folder, or empty text when the user cancels or `cancel` came.
    Result<std::string> run(void* owner, const std::string& title, const std::string& start);
    // From inside the dialog's own message loop (the same thread): closes it as cancelled.
    void cancel();

  private:
    void* open_ = nullptr;  // the IFileOpenDialog while it is shown
};

}  // namespace zarvek::win32
