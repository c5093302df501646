#pragma once
// How a program of ours is told to end and, for the test website, to let the answers it holds go on.
//   POSIX:   SIGINT and SIGTERM end it; SIGUSR1 releases.
//   Windows: Ctrl+C, Ctrl+Break and closing its console end it; the release is setting the named event
//            releaseEventName(pid). An event rather than an HTTP path: a site whose every connection is held
//            by a stall might not take one more request, and every path of the site stays a file.

#include <cstdint>
#include <memory>
#include <string>

namespace zarvek::cli {

// The name of the event that releases the program with process id `processId` on Windows.
std::string releaseEventName(std::uint32_t processId);

class StopSignal {
  public:
    enum class Release { Ignored, Listened };
    enum class Event { Stop, Release };

    // Made in main before any other thread starts: on POSIX the signals are blocked here and every thread
    // started later inherits that, so that only wait() takes them.
    explicit StopSignal(Release release = Release::Ignored);
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    // Blocks until the program is told to stop, or to release when that is listened for. A stop that came
    // before the call is not lost.
    Event wait();
    // Ends wait() with Stop, from any thread: the page's quit ends the program the way a signal does.
    void requestStop();

    // How a stop and a release are asked for on this system, for the help texts: the words after
    // "завершается по" and "по" ("SIGINT или SIGTERM", "SIGUSR1").
    static std::string stopHint();
    static std::string releaseHint();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zarvek::cli
