#include "content/hash_buffer.h"

#include <vector>

#include "base/thread_safety.h"

namespace zarvek {

namespace {

// More idle buffers than this are freed: the most hashing threads that run at once stay below it.
constexpr std::size_t kMostIdle = 64;

// The pool's work is in its own functions, not in HashBuffer's constructor and destructor, which the lock
// analysis does not look into.
class Pool {
  public:
    std::unique_ptr<char[]> take() EXCLUDES(mu_) {
        MutexLock lock(mu_);
        if (idle_.empty()) {
            return nullptr;
        }
        std::unique_ptr<char[]> bytes = std::move(idle_.back());
        idle_.pop_back();
        return bytes;
    }
    void giveBack(std::unique_ptr<char[]> bytes) EXCLUDES(mu_) {
        MutexLock lock(mu_);
        if (idle_.size() < kMostIdle) {
            idle_.push_back(std::move(bytes));
        }
    }

  private:
    Mutex mu_;
    std::vector<std::unique_ptr<char[]>> idle_ GUARDED_BY(mu_);
};

Pool& pool() {
    static Pool* const shared = new Pool;  // never destroyed: a thread may give a buffer back at exit
    return *shared;
}

}  // namespace

HashBuffer::HashBuffer() : bytes_(pool().take()) {
    if (!bytes_) {
        bytes_.reset(new char[kSize]);
    }
}

HashBuffer::~HashBuffer() {
    pool().giveBack(std::move(bytes_));
}

}  // namespace zarvek
