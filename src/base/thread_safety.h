#pragma once
// Lock annotations that clang checks with -Wthread-safety: a member marked GUARDED_BY(mu_) may only be
// touched with mu_ held, a method marked REQUIRES(mu_) only be called with it held. Other compilers see
// nothing. `Mutex` and `MutexLock` are the annotated forms of std::mutex and its scoped lock.

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define ZARVEK_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZARVEK_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) ZARVEK_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY ZARVEK_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) ZARVEK_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) ZARVEK_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) ZARVEK_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define REQUIRES(...) ZARVEK_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) ZARVEK_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) ZARVEK_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define EXCLUDES(...) ZARVEK_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) ZARVEK_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS ZARVEK_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace zarvek {

class CAPABILITY("mutex") Mutex {
  public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() ACQUIRE() { mu_.lock(); }
    void unlock() RELEASE() {
        // Read before the release: once released, another thread may end the mutex's life.
        const AfterUnlock after = after_;
        mu_.unlock();
        if (after.run != nullptr) {
            after.run(after.context);
        }
    }

    // `run(context)` is called on the releasing thread after every release, with the mutex no longer
    // held: for work that must follow a critical section without lengthening it, such as writing what
    // was queued inside. Set once, before the mutex is shared. Not for a mutex a CondVar waits with: the
    // wait releases it while holding the condition's own lock.
    void runAfterUnlock(void (*run)(void*), void* context) { after_ = AfterUnlock{run, context}; }

  private:
    struct AfterUnlock {
        void (*run)(void*) = nullptr;
        void* context = nullptr;
    };
    std::mutex mu_;
    AfterUnlock after_;
};

// Holds a Mutex for its scope; unlock() and lock() release and retake it within the scope.
class SCOPED_CAPABILITY MutexLock {
  public:
    explicit MutexLock(Mutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
    ~MutexLock() RELEASE() {
        if (held_) {
            mu_.unlock();
        }
    }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    void unlock() RELEASE() {
        held_ = false;
        mu_.unlock();
    }
    void lock() ACQUIRE() {
        mu_.lock();
        held_ = true;
    }

  private:
    Mutex& mu_;
    bool held_ = true;
};

// A condition variable over Mutex, waited on with its MutexLock held. Write the wait as a loop over the
// condition (`while (!ready_) cv_.wait(lock);`): a predicate lambda is a function of its own to the analysis,
// which would see it read guarded members without the lock.
class CondVar {
  public:
    void wait(MutexLock& lock) { cv_.wait(lock); }
    // False when the time ran out.
    template <class Rep, class Period>
    bool waitFor(MutexLock& lock, std::chrono::duration<Rep, Period> d) {
        return cv_.wait_for(lock, d) == std::cv_status::no_timeout;
    }
    template <class C, class D>
    bool waitUntil(MutexLock& lock, std::chrono::time_point<C, D> t) {
        return cv_.wait_until(lock, t) == std::cv_status::no_timeout;
    }
    void notifyOne() { cv_.notify_one(); }
    void notifyAll() { cv_.notify_all(); }

  private:
    std::condition_variable_any cv_;
};

}  // namespace zarvek
