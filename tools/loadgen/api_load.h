#pragma once
// The launcher's API under load: clients on their own connections poll /api/state and send an action now
// and then, as fast as the API answers, while the launcher downloads a build under a speed limit. The
// report says how many requests failed, how long answers took, and whether the process kept taking open
// descriptors or memory while it went on.

#include <cstdint>
#include <string>

#include "base/clock.h"

namespace zarvek::loadgen {

struct LoadOptions {
    int clients = 16;
    Duration duration = std::chrono::seconds(60);
    std::int64_t buildBytes = 256 << 20;  // the game file being downloaded meanwhile
    std::int64_t speedLimitKiB = 2048;    // keeps the download running for the whole run
    int actionEvery = 10;                 // every Nth request of a client is an action
    static constexpr int kDescriptorSlack = 8;
};

struct LoadReport {
    std::int64_t requests = 0;
    std::int64_t actions = 0;
    std::int64_t failed = 0;
    std::string firstFailure;
    double p50Micros = 0;
    double p99Micros = 0;
    double maxMicros = 0;
    struct Times {
        double p50Micros = 0;
        double p99Micros = 0;
        double maxMicros = 0;
    };
    Times state;   // the /api/state requests alone
    Times action;  // the actions alone
    // Sampled when a third of the time has passed and again at the end. The download's connections (both
    // ends: the website runs in this process) come and go, a few descriptors either way.
    int descriptorsStart = 0;
    int descriptorsEnd = 0;
    std::int64_t residentStartKiB = 0;
    std::int64_t residentEndKiB = 0;
    std::string phaseAtEnd;  // "downloading" when the download ran for the whole time
    std::int64_t downloadedBytes = 0;
    std::string setupError;  // set when the run could not start
};

LoadReport runApiLoad(const LoadOptions& options);

// Open descriptors (handles on Windows; -1 where the system does not count them) and resident memory (the
// working set on Windows) of this process.
int openDescriptors();
std::int64_t residentKiB();

}  // namespace zarvek::loadgen
