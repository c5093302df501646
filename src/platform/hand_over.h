#pragma once
// The hand-over channel of a single-instance program: the running instance listens on a local socket
// beside its lock, and a later start asks it to show its window instead of opening a second one.

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"

namespace zarvek {

class HandOverListener {
  public:
    // Listens on `name` in `dir`, replacing a socket left by a holder that was killed; call only while
    // holding the lock of the same name. `onShow` runs on the listener's own thread, once per request.
    static Result<std::unique_ptr<HandOverListener>> start(const std::filesystem::path& dir,
                                                           std::string_view name,
                                                           std::function<void()> onShow);
    ~HandOverListener();
    HandOverListener(const HandOverListener&) = delete;
    HandOverListener& operator=(const HandOverListener&) = delete;

  private:
    struct State;
    explicit HandOverListener(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Asks the instance listening on `name` to show itself and waits for its answer.
Status askToShow(const std::filesystem::path& dir, std::string_view name, Duration timeout);

}  // namespace zarvek
