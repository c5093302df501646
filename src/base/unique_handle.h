#pragma once
// One owner for every kind of system handle (a POSIX descriptor, a Windows kernel handle, a Winsock
// socket): closed with the owner, handed over by a move, never copied. Each OS half names its kinds with
// a small traits type:
//
//     struct Traits {
//         using Raw = ...;                      // the system's type of the handle
//         static Raw none();                    // the value that holds nothing
//         static bool valid(Raw raw);           // false for every value that holds nothing
//         static void close(Raw raw);           // called once for a valid value
//         static Raw fromWide(std::intptr_t);   // from the wide handle a portable header keeps
//     };

#include <cstdint>
#include <utility>

namespace zarvek {

template <class Traits>
class UniqueHandle {
  public:
    using Raw = typename Traits::Raw;

    UniqueHandle() = default;
    explicit UniqueHandle(Raw raw) : raw_(raw) {}
    UniqueHandle(UniqueHandle&& other) noexcept : raw_(std::exchange(other.raw_, Traits::none())) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) {
            reset(std::exchange(other.raw_, Traits::none()));
        }
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { reset(); }

    // The handle kept as a wide integer by a class whose header serves every system, which is left
    // holding nothing (-1, which holds nothing for every kind).
    static UniqueHandle take(std::intptr_t& wide) {
        return UniqueHandle(Traits::fromWide(std::exchange(wide, -1)));
    }

    bool valid() const { return Traits::valid(raw_); }
    Raw get() const { return raw_; }
    // Hands the handle to a new owner, which closes it.
    [[nodiscard]] Raw release() { return std::exchange(raw_, Traits::none()); }
    // Closes what is held and holds `raw` instead.
    void reset(Raw raw = Traits::none()) {
        if (Traits::valid(raw_)) {
            Traits::close(raw_);
        }
        raw_ = raw;
    }

  private:
    Raw raw_ = Traits::none();
};

}  // namespace zarvek
