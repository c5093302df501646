#pragma once
// The `shell` of the run modes: window operations for the launcher (and the installer) that reach the
// window once it exists and do nothing before.

#include <memory>
#include <string>

#include "base/thread_safety.h"
#include "launcher/shell.h"

namespace zarvek {

class WindowContext;

class AppShell final : public Shell {
  public:
    // The window has started; from now on the operations reach it.
    void attach(std::shared_ptr<WindowContext> context) EXCLUDES(mu_);

    void Minimize() override;
    void OpenURL(const std::string& url) override;
    Result<std::string> PickDir(const std::string& title, const std::string& start) override;
    void Quit() override;
    void Show() override;
    void Hide() override;

  private:
    std::shared_ptr<WindowContext> context() const EXCLUDES(mu_);

    mutable Mutex mu_;
    std::shared_ptr<WindowContext> ctx_ GUARDED_BY(mu_);  // empty until the window has started
};

// The folder the picker opens at: `start` when it is an existing folder, else empty (the system's default).
std::string pickerStartFolder(const std::string& start);

}  // namespace zarvek
