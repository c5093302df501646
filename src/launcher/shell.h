#pragma once
// What the core needs of the window: the shell implements it; before the window exists every call
// does nothing.

#include <string>

#include "base/error.h"

namespace zarvek {

class Shell {
  public:
    virtual ~Shell() = default;
    virtual void Minimize() = 0;
    virtual void OpenURL(const std::string& url) = 0;
    // The chosen folder, or empty text when the player cancelled.
    virtual Result<std::string> PickDir(const std::string& title, const std::string& start) = 0;
    virtual void Quit() = 0;
    virtual void Show() = 0;
    // Takes the window out of sight, task bar included, until Show; a shell that cannot hide its window
    // minimises it.
    virtual void Hide() { Minimize(); }
};

}  // namespace zarvek
