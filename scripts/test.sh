#!/usr/bin/env bash
# One command on a fresh machine: installs what the build needs, builds, runs every test.
# ZARVEK_PRESET picks another build (asan, tsan; win, the Windows build with its tests under Wine);
# ZARVEK_TEST_LABEL runs only the tests of one label; ZARVEK_TEST_EXCLUDE leaves out the labels its regular
# expression matches, ZARVEK_TEST_SKIP the tests whose names it matches. ZARVEK_BUILD_TARGETS builds only the
# targets it names; pair it with ZARVEK_TEST_LABEL, since programs not built stand as failing placeholders.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
preset="${ZARVEK_PRESET:-debug}"
jobs="$(nproc)"

if [ "$preset" = win ]; then
  # The Windows libraries, built once per machine, and the WebView2 SDK from NuGet.
  scripts/win-deps.sh >/dev/null
  scripts/webview2-sdk.sh >/dev/null
fi
cmake --preset "$preset" >/dev/null
if [ -n "${ZARVEK_BUILD_TARGETS:-}" ]; then
  # shellcheck disable=SC2086 # a list of target names
  cmake --build "build/$preset" -j "$jobs" --target ${ZARVEK_BUILD_TARGETS}
else
  cmake --build "build/$preset" -j "$jobs"
fi
if [ "$preset" = win ]; then
  scripts/check-imports.sh "build/$preset"
  # A private X display for the windows and message boxes the Windows programs open under Wine.
  xvfb_pid=""
  if [ -z "${DISPLAY:-}" ] && command -v Xvfb >/dev/null 2>&1; then
    exec 3< <(Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp 2>/dev/null & echo "pid $!")
    read -r _ xvfb_pid <&3
    read -r display <&3
    export DISPLAY=":$display"
  fi
  # One wineserver for the whole suite instead of one per test program.
  "build/$preset/wine-run" --start
  trap '"build/$preset/wine-run" --stop; [ -z "$xvfb_pid" ] || kill "$xvfb_pid"' EXIT
fi

args=(--test-dir "build/$preset" --output-on-failure -j "$jobs" --timeout 300)
if [ -n "${ZARVEK_TEST_LABEL:-}" ]; then
  args+=(-L "$ZARVEK_TEST_LABEL")
fi
if [ -n "${ZARVEK_TEST_EXCLUDE:-}" ]; then
  args+=(-LE "$ZARVEK_TEST_EXCLUDE")
fi
if [ -n "${ZARVEK_TEST_SKIP:-}" ]; then
  args+=(-E "$ZARVEK_TEST_SKIP")
fi
ctest "${args[@]}"
