#pragma once
// What the engine's benchmarks share: their numeric flags, a clock, a scratch folder, generated files and
// the line that prints a ratio.

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "cli/scratch_folder.h"

namespace zarvek::bench {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start);

struct Args {
    std::map<std::string, std::string> values;
    long long number(const std::string& name, long long fallback) const;
    std::string text(const std::string& name, std::string fallback = "") const;
};

// A scratch folder under the system's temporary folder; without one the benchmark ends at once.
cli::ScratchFolder scratchOrExit();

// A generated file, its folders made first.
void writeFile(const std::filesystem::path& p, const std::string& data);
std::string randomBytes(std::mt19937_64& rng, std::size_t n);

void printRatio(const char* what, double ours, double baseline, const char* unit, const char* aim);

}  // namespace zarvek::bench
