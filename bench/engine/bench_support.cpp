/*
 * Turns flag text into numbers with fallbacks, times spans on a steady clock, and makes the
 * scratch folder, the repeatable random files and the ratio lines from which the benchmarks are
 * put together.
 */
#include "bench_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace zarvek::bench {

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The fallback stands in only for an absent name; a present but empty text reads as 0.
long long Args::number(const std::string& name, long long fallback) const {
    auto it = values.find(name);
    return it == values.end() ? fallback : std::atoll(it->second.c_str());
}

std::string Args::text(const std::string& name, std::string fallback) const {
    auto it = values.find(name);
    return it == values.end() ? fallback : it->second;
}

cli::ScratchFolder scratchOrExit() {
    auto scratch = cli::ScratchFolder::create("zarvek-bench");
    if (!scratch) {
        std::fprintf(stderr, "%s\n", scratch.error().text().c_str());
        std::exit(1);
    }
    return std::move(*scratch);
}

void writeFile(const std::filesystem::path& p, const std::string& data) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Advances the caller's generator, so successive files differ while the same seed repeats the
// whole series.
std::string randomBytes(std::mt19937_64& rng, std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; i += 8) {
        std::uint64_t v = rng();
        // The last word is cut to fit: n = 20 takes 8, 8 and then 4 bytes.
        std::memcpy(s.data() + i, &v, std::min<std::size_t>(8, n - i));
    }
    return s;
}

void printRatio(const char* what, double ours, double baseline, const char* unit, const char* aim) {
    std::printf("%s: engine %.3f %s, baseline %.3f %s, ratio %.2f (%s)\n", what, ours, unit, baseline, unit,
                ours / baseline, aim);
    std::fflush(stdout);
}

}  // namespace zarvek::bench
