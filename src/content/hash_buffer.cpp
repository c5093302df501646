#include "content/hash_buffer.h"

#include <mutex>
#include <vector>

namespace zarvek {

namespace {

// More idle buffers than this are freed: the most hashing threads that run at once stay below it.
constexpr std::size_t kMostIdle = 64;

struct Pool {
    std::mutex mu;
    std::vector<std::unique_ptr<char[]>> idle;
};

Pool& pool() {
    static Pool* const shared = new Pool;  // never destroyed: a thread may give a buffer back at exit
    return *shared;
}

}  // namespace

HashBuffer::HashBuffer() {
    {
        Pool& p = pool();
        std::lock_guard lock(p.mu);
        if (!p.idle.empty()) {
            bytes_ = std::move(p.idle.back());
            p.idle.pop_back();
        }
    }
    if (!bytes_) {
        bytes_.reset(new char[kSize]);
    }
}

HashBuffer::~HashBuffer() {
    Pool& p = pool();
    std::lock_guard lock(p.mu);
    if (p.idle.size() < kMostIdle) {
        p.idle.push_back(std::move(bytes_));
    }
}

}  // namespace zarvek
