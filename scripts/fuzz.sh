#!/usr/bin/env bash
# Builds the libFuzzer targets (the fuzz preset: clang 16, address and undefined-behaviour sanitizers)
# and runs each of them for SECONDS (default 20), as many at once as there are cores. Fails when one
# crashes; the input that caused it is left as build/fuzz/<target>-crash-*. Inputs found along the way
# gather in build/fuzz/corpus/<target>; the committed seeds in fuzz/corpus are only read.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-20}"
targets=(fuzz_open fuzz_config fuzz_manifest fuzz_cleanrel fuzz_index fuzz_defaults fuzz_settings fuzz_query fuzz_request
  fuzz_query_reply fuzz_samp_cfg fuzz_image_header fuzz_block_map)

cmake --preset fuzz >/dev/null
cmake --build build/fuzz -j "$(nproc)" --target "${targets[@]}"

# One target a core at a time: each writes its own log, shown when it ends.
run_one() {
  local target="$1" seconds="$2"
  local work="build/fuzz/corpus/$target"
  mkdir -p "$work"
  if "build/fuzz/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="build/fuzz/$target-" "$work" "fuzz/corpus/$target" \
    >"build/fuzz/$target.log" 2>&1; then
    status=0
  else
    status=$?
  fi
  echo "== $target: ${seconds}s"
  cat "build/fuzz/$target.log"
  return "$status"
}
export -f run_one
if ! printf '%s\n' "${targets[@]}" | xargs -P "$(nproc)" -I{} bash -c 'run_one "$1" "$2"' _ {} "$seconds"; then
  echo "a fuzz target failed: its input is left as build/fuzz/<target>-crash-*" >&2
  exit 1
fi
echo "no crashes"
