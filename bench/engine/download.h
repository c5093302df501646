#pragma once
// The download benchmark: the engine against curl (and aria2c for the small files) from a local web
// server. Linux build only: those programs are its baselines and the server sends files with sendfile.

#include "bench_support.h"

namespace zarvek::bench {

int benchDownload(const Args& args);

}  // namespace zarvek::bench
