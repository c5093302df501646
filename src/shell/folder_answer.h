#pragma once
// The answer to one folder dialog, handed from the window's thread to the thread that asked for it.

#include <string>
#include <utility>

#include "base/error.h"
#include "base/thread_safety.h"

namespace zarvek {

class FolderAnswer {
  public:
    // The first answer counts: a window closing after the player chose keeps the choice.
    void complete(Result<std::string> r) EXCLUDES(mu_) {
        {
            MutexLock lock(mu_);
            if (done_) {
                return;
            }
            done_ = true;
            result_ = std::move(r);
        }
        cv_.notifyAll();
    }

    // Blocks until complete() has been called.
    Result<std::string> wait() EXCLUDES(mu_) {
        MutexLock lock(mu_);
        while (!done_) {
            cv_.wait(lock);
        }
        return result_;
    }

  private:
    Mutex mu_;
    CondVar cv_;
    bool done_ GUARDED_BY(mu_) = false;
    Result<std::string> result_ GUARDED_BY(mu_) = "";
};

}  // namespace zarvek
