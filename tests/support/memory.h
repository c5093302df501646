#pragma once
// This process's memory as the system counts it, for tests that bound what an operation may use.

#include <cstdint>

namespace zarvek::testing {

// The memory now resident, in KiB; -1 when the system does not tell.
std::int64_t residentKiB();
// The most that has been resident at once since the process started, in KiB; -1 when unknown.
std::int64_t peakResidentKiB();

}  // namespace zarvek::testing
