#!/usr/bin/env bash
# The launcher window's costs on a private X display with a window manager, each beside the same costs of
# a bare window (bare.c: the same toolkit window and web view showing a still gradient) measured in the
# same run, and printed as a ratio to it:
#   - time from start to the first painted page (a page counts as painted once the window shows far more
#     colours than the plain background);
#   - resident memory of the process and its web processes when idle on the page, and their proportional
#     size (each shared page counted once over the processes that map it), with both per process;
#   - CPU use while idle and visible, then while minimised (the page is hidden: its animations, the speed
#     graph, its drawing and the fast poll stop), from the scheduler's nanosecond accounting.
#   bench/window/window.sh [build-dir] [seconds]   (default build/ship, 15 s per CPU figure;
#                                                   needs Xvfb, openbox, ImageMagick, a C compiler
#                                                   and the GTK and WebKitGTK headers)
# BENCH_SHOTS=DIR keeps a screenshot of each window once painted.
set -euo pipefail
build=${1:-build/ship}
seconds=${2:-15}
here=$(cd "$(dirname "$0")" && pwd)
exe="$build/src/app/ZarvekLauncher"
publish="$build/tools/publish/zarvek-publish"
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT

# shellcheck disable=SC2046
cc -O2 -o "$work/bare-window" "$here/bare.c" $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)
"$publish" defaults --exe "$exe" --out "$work/ZarvekLauncher" --no-setup
Xvfb -displayfd 3 -nolisten tcp -screen 0 1400x900x24 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(cat "$work/display")"
# Minimising needs a window manager; without one the window stays mapped and the page stays visible.
openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 200); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window && break; sleep 0.05; done

ms() { date +%s%3N; }
# The shown window of a process, found through the _NET_WM_PID the toolkit sets on it (its group
# leader carries the same and is never mapped).
window_of() {
  local id
  for id in $(xwininfo -root -tree 2>/dev/null | awk '/^ +0x/ {print $1}'); do
    if xprop -id "$id" _NET_WM_PID 2>/dev/null | grep -q "= $1\$" &&
      xwininfo -id "$id" 2>/dev/null | grep -q 'IsViewable'; then
      echo "$id"
      return
    fi
  done
}
family() { echo "$1"; ps -o pid= --ppid "$1"; }
# CPU time in nanoseconds, summed over the threads the scheduler accounts for: the clock ticks of
# /proc/PID/stat come in 10 ms steps, as coarse as 0.05 % of a core over 20 s, near the aims themselves.
# A thread that ended during the measurement takes its time with it; the window's threads live long.
own() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{t += $1} END {printf "%d\n", t}'; }
ticks() { local t=0 p; for p in $(family "$1"); do t=$((t + $(own "$p"))); done; echo $t; }
percent() { awk -v d="$1" -v s="$seconds" 'BEGIN {if (d < 0) d = 0; printf "%.2f", d / 1e9 / s * 100}'; }
iconify() {
  python3 - "$1" <<'EOF'
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
d = x.XOpenDisplay(None)
x.XIconifyWindow(ctypes.c_void_p(d), ctypes.c_ulong(int(sys.argv[1], 16)), x.XDefaultScreen(ctypes.c_void_p(d)))
x.XFlush(ctypes.c_void_p(d))
x.XCloseDisplay(ctypes.c_void_p(d))
EOF
}

# Where the time goes: each process of the family on its own, printed after the table.
split_start() {
  local p
  split=()
  for p in $(family "$1"); do split+=("$p:$(own "$p")"); done
}
split_end() {
  local e p t0 line="$1:"
  for e in "${split[@]}"; do
    p=${e%%:*} t0=${e#*:}
    [ -r "/proc/$p/stat" ] || continue
    line+=" $(tr -d '\0' <"/proc/$p/comm") $(percent $(($(own "$p") - t0)))"
  done
  splits+=("$line")
}
splits=()
memory=()

# measure NAME COMMAND...: sets painted, rss, pss, cpu_own, cpu_all, hidden_own, hidden_all.
measure() {
  local name=$1
  shift
  mkdir -p "$work/$name/run" && chmod 700 "$work/$name/run"
  local start pid id colours p rss_kib t0 o0 t1 o1
  start=$(ms)
  HOME="$work/$name" XDG_CONFIG_HOME="$work/$name/config" XDG_CACHE_HOME="$work/$name/cache" \
    XDG_DATA_HOME="$work/$name/data" XDG_RUNTIME_DIR="$work/$name/run" GSETTINGS_BACKEND=memory \
    NO_AT_BRIDGE=1 "$@" 2>/dev/null &
  pid=$!
  pids+=("$pid")
  painted="not painted"
  id=""
  for _ in $(seq 1000); do
    [ -n "$id" ] || id=$(window_of "$pid")
    if [ -n "$id" ]; then
      colours=$(import -silent -window "$id" miff:- 2>/dev/null | identify -format %k - 2>/dev/null || echo 0)
      if [ "${colours:-0}" -gt 50 ]; then painted=$(($(ms) - start)); break; fi
    fi
    sleep 0.02
  done
  sleep 5 # settle on the page before measuring idle use
  if [ -n "${BENCH_SHOTS:-}" ] && [ -n "$id" ]; then
    mkdir -p "$BENCH_SHOTS" && import -silent -window "$id" "$BENCH_SHOTS/$name.png"
  fi
  rss_kib=0
  pss_kib=0
  local memline="$name:" r q
  for p in $(family "$pid"); do
    r=$(awk '/VmRSS/ {print $2}' "/proc/$p/status")
    q=$(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null || echo 0)
    rss_kib=$((rss_kib + r))
    pss_kib=$((pss_kib + ${q:-0}))
    memline+=" $(tr -d '\0' <"/proc/$p/comm") $((r / 1024))/$((${q:-0} / 1024))"
  done
  rss=$((rss_kib / 1024))
  pss=$((pss_kib / 1024))
  memory+=("$memline")
  split_start "$pid"
  t0=$(ticks "$pid"); o0=$(own "$pid"); sleep "$seconds"; t1=$(ticks "$pid"); o1=$(own "$pid")
  cpu_own=$(percent $((o1 - o0))); cpu_all=$(percent $((t1 - t0)))
  split_end "$name visible"
  hidden_own="n/a"; hidden_all="n/a"
  if [ -n "$id" ]; then
    iconify "$id"
    sleep 3 # let the page see that it is hidden
    split_start "$pid"
    t0=$(ticks "$pid"); o0=$(own "$pid"); sleep "$seconds"; t1=$(ticks "$pid"); o1=$(own "$pid")
    hidden_own=$(percent $((o1 - o0))); hidden_all=$(percent $((t1 - t0)))
    split_end "$name minimised"
  fi
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (a ~ /^[0-9.]+$/ && b ~ /^[0-9.]+$/ && b > 0) printf "x%.1f", a / b; else print "x-"}'; }
line() { printf '%-44s %10s %10s %8s   %s\n' "$@"; }

measure bare "$work/bare-window"
b_painted=$painted b_rss=$rss b_pss=$pss b_own=$cpu_own b_all=$cpu_all b_hown=$hidden_own b_hall=$hidden_all
measure launcher "$work/ZarvekLauncher"

echo "window costs over $seconds s each, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
line "" launcher bare ratio aim
line "start to painted page, ms" "$painted" "$b_painted" "$(ratio "$painted" "$b_painted")" "< 1500"
line "RSS with web processes, MiB" "$rss" "$b_rss" "$(ratio "$rss" "$b_rss")" "< 350"
line "PSS with web processes, MiB" "$pss" "$b_pss" "$(ratio "$pss" "$b_pss")" ""
line "CPU idle visible, process, % of a core" "$cpu_own" "$b_own" "$(ratio "$cpu_own" "$b_own")" "< 1"
line "CPU idle visible, with web processes" "$cpu_all" "$b_all" "$(ratio "$cpu_all" "$b_all")" "< 3"
line "CPU minimised, process" "$hidden_own" "$b_hown" "$(ratio "$hidden_own" "$b_hown")" "< 0.3"
line "CPU minimised, with web processes" "$hidden_all" "$b_hall" "$(ratio "$hidden_all" "$b_hall")" "< 0.3"
echo "per process, % of a core:"
printf '  %s\n' "${splits[@]}"
echo "per process, resident/proportional MiB (a library mapped by several processes counts in each one's"
echo "resident size, and by its share in the proportional one):"
printf '  %s\n' "${memory[@]}"
