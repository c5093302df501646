#pragma once
// A file whose writers can be made to wait: a named pipe that a writer's open blocks on while nobody reads
// it, for tests that check which locks a slow disk holds up. Only POSIX systems have these; elsewhere
// `reason()` says so and the test skips.

#include <filesystem>
#include <functional>
#include <string>

#include "base/clock.h"

namespace zarvek::testing {

class StuckFile {
  public:
    // Makes the pipe at `path`; writers go through until hold().
    explicit StuckFile(const std::filesystem::path& path);
    ~StuckFile();
    StuckFile(const StuckFile&) = delete;
    StuckFile& operator=(const StuckFile&) = delete;

    // Empty when the pipe was made, else why not.
    const std::string& reason() const { return reason_; }
    // From now on a writer that opens the file waits; what was written so far is dropped.
    void hold();
    // Lets the waiting writers (and later ones) through.
    void release();
    // What has been written since the last hold() or release() and not read yet.
    std::string take();

  private:
    std::filesystem::path path_;
    std::string reason_;
    int reader_ = -1;
};

// Runs `call` on a thread of its own and waits at most `limit` for it to return; then runs `unblock`,
// so that a call that is still waiting can end, and joins the thread. False when `call` had not returned.
bool returnsBeforeUnblocked(const std::function<void()>& call, const std::function<void()>& unblock,
                            Duration limit = std::chrono::seconds(20));

}  // namespace zarvek::testing
