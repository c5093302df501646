#!/usr/bin/env bash
# The launcher window's costs on a private X display: time from start to the first painted page, resident
# memory of the launcher and its web processes when idle on the page, and their CPU use while the page
# polls. The baseline is the bare background colour: a page counts as painted once the window shows far
# more colours than that.
#   bench/window/window.sh [build-dir]     (default build/release; needs Xvfb, xwd, ImageMagick)
set -euo pipefail
build=${1:-build/release}
exe="$build/src/app/ZarvekLauncher"
publish="$build/tools/publish/zarvek-publish"
work=$(mktemp -d)
trap 'kill ${launcher:-} ${xvfb:-} 2>/dev/null || true; rm -rf "$work"' EXIT

"$publish" defaults --exe "$exe" --out "$work/ZarvekLauncher" --no-setup
Xvfb -displayfd 3 -nolisten tcp -screen 0 1400x900x24 3>"$work/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(cat "$work/display")"
mkdir -p "$work/home/run" && chmod 700 "$work/home/run"

ms() { date +%s%3N; }
start=$(ms)
HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_CACHE_HOME="$work/home/cache" \
  XDG_RUNTIME_DIR="$work/home/run" GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 "$work/ZarvekLauncher" 2>/dev/null &
launcher=$!
painted=""
for _ in $(seq 600); do
  id=$(xwininfo -root -tree 2>/dev/null | awk '/"ZARVEK PROJECT": .*1180x720/ {print $1; exit}')
  if [ -n "$id" ]; then
    colours=$(xwd -silent -id "$id" 2>/dev/null | convert xwd:- -format %k info: 2>/dev/null || echo 0)
    if [ "${colours:-0}" -gt 50 ]; then painted=$(( $(ms) - start )); break; fi
  fi
  sleep 0.02
done
echo "start to painted page: ${painted:-not painted} ms (baseline: a blank window has 1 colour)"

family() { echo "$launcher"; ps -o pid= --ppid "$launcher"; }
ticks() { local t=0; for p in $(family); do read -r -a f < "/proc/$p/stat"; t=$(( t + f[13] + f[14] )); done; echo $t; }
sleep 5  # settle on the page before measuring idle use
rss_total=0
for p in $(family); do
  rss=$(awk '/VmRSS/ {print $2}' "/proc/$p/status")
  echo "  RSS $(tr -d '\0' < "/proc/$p/comm"): $((rss / 1024)) MiB"
  rss_total=$((rss_total + rss))
done
echo "RSS launcher + web processes idle: $((rss_total / 1024)) MiB"
own() { read -r -a f < "/proc/$launcher/stat"; echo $(( f[13] + f[14] )); }
hz=$(getconf CLK_TCK)
t0=$(ticks); o0=$(own); sleep 10; t1=$(ticks); o1=$(own)
echo "CPU while idle polling, launcher process: $(awk -v d=$((o1 - o0)) -v hz="$hz" 'BEGIN {printf "%.2f", d / hz / 10 * 100}') % of one core (aim < 2 %)"
echo "CPU while idle polling, with web processes: $(awk -v d=$((t1 - t0)) -v hz="$hz" 'BEGIN {printf "%.2f", d / hz / 10 * 100}') % of one core"
