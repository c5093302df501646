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
if [ "$preset" != win ]; then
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
  exit 0
fi

# The Windows build under Wine.
scripts/check-imports.sh "build/$preset"
# Programs under one wineserver start slowly, and tests that time their peers in tenths of a second lose
# that race beyond four at once.
wine_jobs=$((jobs < 4 ? jobs : 4))
args=(--test-dir "build/$preset" --output-on-failure -j "$wine_jobs" --timeout 300)
if [ -n "${ZARVEK_TEST_SKIP:-}" ]; then
  args+=(-E "$ZARVEK_TEST_SKIP")
fi
# One wineserver for the whole suite instead of one per test program.
"build/$preset/wine-run" --start
xvfb_pid=""
trap '"build/$preset/wine-run" --stop; [ -z "$xvfb_pid" ] || kill "$xvfb_pid"' EXIT
# Without a display: a program that expects none (most of the suite) must never wait on a message box.
(unset DISPLAY WAYLAND_DISPLAY && ctest "${args[@]}" -LE '^display$')
# The tests of windows and message boxes, which read them back and answer them, on a private X display,
# one at a time: windows of different programs on one desktop take each other's focus and activation.
if command -v Xvfb >/dev/null 2>&1; then
  exec 3< <(Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp 2>/dev/null & echo "pid $!")
  read -r _ xvfb_pid <&3
  read -r display <&3
  "build/$preset/wine-run" --stop
  (export DISPLAY=":$display" && "build/$preset/wine-run" --start && ctest "${args[@]}" -j 1 -L '^display$')
else
  echo "test.sh: no Xvfb: the window tests run without a display and skip" >&2
  ctest "${args[@]}" -L '^display$'
fi
