// The load benchmark's run, a few seconds long, so that it also runs under ThreadSanitizer: 16 clients
// polling the state and sending actions while a download runs, none of their requests failing and the
// process holding no more descriptors at the end than when they had all started.

#include <gtest/gtest.h>

#include "loadgen/api_load.h"
#include "support/time_limit.h"

namespace zarvek {
namespace {

TEST(ApiLoad, SixteenClientsDuringADownloadAllGetTheirAnswers) {
    testing::TimeLimit limit(std::chrono::seconds(60));
    loadgen::LoadOptions options;
    options.clients = 16;
    options.duration = std::chrono::seconds(2);
    options.buildBytes = 16 << 20;
    options.speedLimitKiB = 1024;  // 16 MiB at 1 MiB/s: still downloading when the clients stop
    const auto r = loadgen::runApiLoad(options);
    ASSERT_EQ(r.setupError, "");
    EXPECT_EQ(r.failed, 0) << r.firstFailure;
    EXPECT_GT(r.requests, 16 * 5);
    EXPECT_GT(r.actions, 0);
    EXPECT_EQ(r.phaseAtEnd, "downloading");
    EXPECT_GT(r.downloadedBytes, 0);
    EXPECT_LE(r.descriptorsEnd, r.descriptorsStart + loadgen::LoadOptions::kDescriptorSlack);
    std::printf("state p50 %.0f p99 %.0f max %.0f us; action p50 %.0f p99 %.0f max %.0f us\n",
                r.state.p50Micros, r.state.p99Micros, r.state.maxMicros, r.action.p50Micros,
                r.action.p99Micros, r.action.maxMicros);
    std::printf(
        "%lld requests, p50 %.0f us, p99 %.0f us, max %.0f us; descriptors %d -> %d; resident %lld -> %lld "
        "KiB\n",
        static_cast<long long>(r.requests), r.p50Micros, r.p99Micros, r.maxMicros, r.descriptorsStart,
        r.descriptorsEnd, static_cast<long long>(r.residentStartKiB),
        static_cast<long long>(r.residentEndKiB));
}

}  // namespace
}  // namespace zarvek
