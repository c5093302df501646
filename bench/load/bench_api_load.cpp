// The API under load for a minute: 16 clients on their own connections poll /api/state and send an action
// every tenth request, as fast as the answers come, while the launcher downloads a build under a speed
// limit. Prints the failed requests, the answer times (p50, p99, max) and the open descriptors and resident
// memory once the clients run and at the end; fails when a request failed or either grew.
//
//   bench_api_load [--clients N] [--seconds S]

#include <cstdio>

#include <fmt/format.h>

#include "cli/cli.h"
#include "loadgen/api_load.h"

int main(int argc, char** argv) {
    int clients = 16;
    int seconds = 60;
    CLI::App program("API лаунчера под нагрузкой во время загрузки.", "bench_api_load");
    zarvek::cli::prepare(program);
    program.add_option("--clients", clients, "число клиентов (16)")->type_name("N");
    program.add_option("--seconds", seconds, "длительность в секундах (60)")->type_name("S");
    if (auto exit = zarvek::cli::parse(program, argc, argv)) {
        return *exit;
    }
    zarvek::loadgen::LoadOptions options;
    options.clients = clients;
    options.duration = std::chrono::seconds(seconds);
    const auto r = zarvek::loadgen::runApiLoad(options);
    if (!r.setupError.empty()) {
        fmt::print(stderr, "{}\n", r.setupError);
        return 1;
    }
    // Growth allowances: the download's own connections come and go, and the allocator keeps some pages.
    constexpr std::int64_t kResidentSlackKiB = 16 * 1024;
    const bool descriptorsCounted = r.descriptorsStart >= 0 && r.descriptorsEnd >= 0;
    const bool descriptorsHeld =
        !descriptorsCounted ||
        r.descriptorsEnd <= r.descriptorsStart + zarvek::loadgen::LoadOptions::kDescriptorSlack;
    const bool memoryHeld = r.residentEndKiB <= r.residentStartKiB + kResidentSlackKiB;
    fmt::print("{} clients for {} s while a download ran (phase at the end: {}, {:.1f} MiB downloaded)\n",
               clients, seconds, r.phaseAtEnd, static_cast<double>(r.downloadedBytes) / (1 << 20));
    fmt::print("  requests:     {} ({} actions), {:.0f} per second\n", r.requests, r.actions,
               static_cast<double>(r.requests) / seconds);
    fmt::print("  failed:       {}{}\n", r.failed, r.failed > 0 ? " (first: " + r.firstFailure + ")" : "");
    fmt::print("  answer time:  p50 {:.0f} us, p99 {:.0f} us, max {:.0f} us\n", r.p50Micros, r.p99Micros,
               r.maxMicros);
    fmt::print("    /api/state: p50 {:.0f} us, p99 {:.0f} us, max {:.0f} us\n", r.state.p50Micros,
               r.state.p99Micros, r.state.maxMicros);
    fmt::print("    actions:    p50 {:.0f} us, p99 {:.0f} us, max {:.0f} us\n", r.action.p50Micros,
               r.action.p99Micros, r.action.maxMicros);
    if (descriptorsCounted) {
        fmt::print("  descriptors:  {} -> {} ({})\n", r.descriptorsStart, r.descriptorsEnd,
                   descriptorsHeld ? "held" : "GREW");
    } else {
        fmt::print("  descriptors:  not counted by this system\n");
    }
    fmt::print("  resident:     {} KiB -> {} KiB ({})\n", r.residentStartKiB, r.residentEndKiB,
               memoryHeld ? "held" : "GREW");
    return r.failed == 0 && descriptorsHeld && memoryHeld && r.phaseAtEnd == "downloading" ? 0 : 1;
}
