#pragma once
// Read buffers for hashing files, kept for reuse: hashing many small files should not map and unmap a
// large buffer for each. A buffer is borrowed for one file and given back. This is a shared pool rather
// than one buffer per thread because in the Windows build (mingw-w64) a thread-local object with a
// destructor is destroyed after its storage has been freed, which corrupts the heap at thread exit.

#include <cstddef>
#include <memory>

namespace zarvek {

class HashBuffer {
  public:
    static constexpr std::size_t kSize = 262144;

    HashBuffer();   // one from the pool, or a new one
    ~HashBuffer();  // back to the pool
    HashBuffer(const HashBuffer&) = delete;
    HashBuffer& operator=(const HashBuffer&) = delete;

    char* data() const { return bytes_.get(); }

  private:
    std::unique_ptr<char[]> bytes_;
};

}  // namespace zarvek
