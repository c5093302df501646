#!/usr/bin/env bash
# The launcher's main job on a local demo site: builds the shipped build, publishes a small generated game
# with a fresh key pair, serves it on 127.0.0.1, configures the launcher for it and opens its window. The
# site also offers a newer launcher build, so the demo shows the self-update and, in the new build, what is
# new in it. Without a display it runs zarvek-serve instead and prints the page's address for a browser.
# Everything the demo makes lives in demo/ (ignored by git); closing the window of the last launcher (the
# one a self-update started, if any) or Ctrl+C stops it.
#
#   scripts/demo.sh            the window, or zarvek-serve for a browser where there is no display
#   scripts/demo.sh --check    no window and no browser: runs zarvek-serve, checks its page, the published
#                              game and the self-update with the site kept up, then stops everything
set -euo pipefail
cd "$(dirname "$0")/.."

check=false
case "${1:-}" in
"") ;;
--check) check=true ;;
*)
  echo "demo: unknown argument $1 (the only one is --check)" >&2
  exit 2
  ;;
esac

scripts/setup.sh
cmake --preset ship >/dev/null
cmake --build build/ship -j "$(nproc)" --target zarvek-publish zarvek-devsite zarvek-serve ZarvekLauncher \
  zarvek-fakesamp

bin=build/ship/tools
publish="$bin/publish/zarvek-publish"
demo="$PWD/demo"
# The launcher the demo installs is one version behind the one its site offers; the page's list of what is
# new has an entry for the offered one.
installed_version=1.0.0
offered_version=1.1.0
# The player's SA-MP files, where the launcher looks for them (the documents folder of the demo's home).
user="$demo/home/Documents/GTA San Andreas User Files"
rm -rf "$demo/site" "$demo/game-src" "$demo/data" "$demo/bin" "$user"
mkdir -p "$demo/site/launcher" "$demo/game-src/models" "$demo/game-src/data" "$demo/bin" "$user/SAMP/screens"

# A small game: an executable, a few data files and one larger archive.
printf 'MZ demo game executable\n' > "$demo/game-src/gta_sa.exe"
printf 'демо: файл настроек\n' > "$demo/game-src/data/main.cfg"
for i in 1 2 3 4 5 6 7 8; do head -c $((100000 * i)) /dev/urandom > "$demo/game-src/models/car$i.dff"; done
head -c 33554432 /dev/urandom > "$demo/game-src/models/gta3.img"

key="$demo/site-key.pem"
[ -f "$key" ] || "$publish" keygen --out "$key" > "$demo/pubkey.txt"
pubkey=$(cat "$demo/pubkey.txt")
# The SA-MP client's command line: the launcher puts the chosen server and the nickname in place of the
# placeholders. The = form keeps "-h" from being read as the tool's own help flag.
"$publish" manifest --key "$key" --game "$demo/game-src" --version 1.0.0 --exe gta_sa.exe \
  --arg=-c --arg=-h --arg='{host}' --arg=-p --arg='{port}' --arg=-n --arg='{nick}' \
  --process gta_sa.exe --nick registry --keep cleo/ --out "$demo/site/launcher"

# The launcher copies of the demo, found by their file: a self-update starts the new build detached, under
# the same name, after the process the script started has ended.
demo_programs() {
  local exe="$1" p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/exe" 2>/dev/null)" != "$exe" ] || echo "${p#/proc/}"
  done
}
stop_demo_programs() {
  local pids
  pids=$(demo_programs "$1")
  # shellcheck disable=SC2086 # a list of process ids
  [ -z "$pids" ] || kill $pids 2>/dev/null || true
}
wait_for_demo_programs() {
  while [ -n "$(demo_programs "$1")" ]; do sleep 0.2; done
}

# The site: a devsite on a free port, then the configuration that points at it. The site and the servers
# stop when the script ends; Ctrl+C ends the launcher copies first.
program_exe=""
"$bin/devsite/zarvek-devsite" --root "$demo/site" --port 0 > "$demo/devsite.out" &
site_pid=$!
trap 'kill $site_pid ${samp_pid:-} 2>/dev/null || true' EXIT
trap '[ -z "$program_exe" ] || stop_demo_programs "$program_exe"; exit 130' INT
trap '[ -z "$program_exe" ] || stop_demo_programs "$program_exe"; exit 143' TERM
for _ in $(seq 100); do [ -s "$demo/devsite.out" ] && break; sleep 0.05; done
site=$(head -n 1 "$demo/devsite.out")

# Three game servers on free ports: a live one, one with a password, one that never answers.
cat > "$demo/servers.json" <<'JSON'
[
  {"hostname": "Zarvek RP | Основной", "mode": "Role Play", "language": "Русский", "max": 500,
   "players": [{"name": "Ivan_Petrov", "score": 120}, {"name": "Anna_Smirnova", "score": 340},
               {"name": "Oleg_Volkov", "score": 75}, {"name": "Maria_Kuznetsova", "score": 210}],
   "rules": [{"name": "version", "value": "0.3.7"}, {"name": "weather", "value": "10"},
             {"name": "weburl", "value": "zarvek.example"}]},
  {"hostname": "Zarvek RP | Тестовый", "password": true, "players": [{"name": "Tester_One", "score": 5}]},
  {"hostname": "Zarvek RP | Ремонт", "silent": true}
]
JSON
"$bin/fakesamp/zarvek-fakesamp" --config "$demo/servers.json" > "$demo/fakesamp.out" &
samp_pid=$!
for _ in $(seq 100); do [ "$(wc -l < "$demo/fakesamp.out")" -ge 3 ] && break; sleep 0.05; done
port() { sed -n "${1}p" "$demo/fakesamp.out" | sed 's/.*:\([0-9]*\)$/\1/'; }

# A settings file and a few screenshots.
printf 'pagesize=12\r\nfpslimit=60\r\ntimestamp=1\r\n' > "$user/SAMP/sa-mp.cfg"
picture() {  # width height colour-byte file
  { printf 'P6\n%d %d\n255\n' "$1" "$2"; head -c $(($1 * $2 * 3)) /dev/zero | tr '\0' "$3"; } |
    cjpeg -quality 85 > "$4"
}
picture 1920 1080 '\120' "$user/SAMP/screens/sa-mp-000.jpg"
picture 1280 720 '\200' "$user/SAMP/screens/sa-mp-001.jpg"
{ printf 'P6\n800 600\n255\n'; head -c $((800 * 600 * 3)) /dev/urandom; } | cjpeg -quality 70 \
  > "$user/SAMP/screens/sa-mp-002.jpg"
cat > "$demo/site/launcher/config.json" <<JSON
{
  // the demo project's configuration
  "project": "ZARVEK PROJECT",
  "slogan": "Демо-сайт на этой машине",
  "announcement": "Это демонстрация: игра скачивается с локального сайта.",
  "servers": [{"name": "Основной", "host": "127.0.0.1", "port": $(port 1), "tag": "RP"},
              {"name": "Тестовый", "host": "127.0.0.1", "port": $(port 2), "tag": "TEST"},
              {"name": "Ремонт", "host": "127.0.0.1", "port": $(port 3), "tag": "RP"},
              {"name": "Скоро", "host": "", "status": "Открытие скоро"}],
  "links": {"site": "${site}"},
}
JSON

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && ! $check; then
  program=ZarvekLauncher
  built=build/ship/src/app/ZarvekLauncher
else
  program=zarvek-serve
  built="$bin/serve/zarvek-serve"
fi
program_exe="$demo/bin/$program"
# The installed copy and the newer build on the site, each with its version and the site's addresses in
# its block; launcher.json (next to config.json) describes the newer one.
cp "$built" "$program_exe"
"$publish" defaults --exe "$program_exe" --version "$installed_version" \
  --config-url "${site}launcher/config.json" --pubkey "$pubkey" --no-setup >/dev/null
cp "$built" "$demo/site/launcher/$program"
"$publish" defaults --exe "$demo/site/launcher/$program" --version "$offered_version" \
  --config-url "${site}launcher/config.json" --pubkey "$pubkey" --no-setup >/dev/null
"$publish" launcher --key "$key" --exe "$demo/site/launcher/$program" --version "$offered_version" \
  --url "$program" --notes "Установщик, подробности о сервере, скриншоты и настройки игры в лаунчере." \
  --out "$demo/site/launcher/launcher.json"

echo "Demo site:      $site"
echo "Game folder:    $demo/home/Games/ZARVEK PROJECT"
echo "Log:            $demo/data/ZarvekLauncher/launcher.log"
echo "Game servers:   $(tr '\n' ';' < "$demo/fakesamp.out")"
echo "SA-MP files:    $user"
echo "Launcher:       $program $installed_version, $(stat -c %s "$program_exe") bytes (the shipped build:" \
  "stripped, its debug information in $built.debug); the site offers $offered_version"

if [ "$program" = ZarvekLauncher ]; then
  echo "Opening the launcher window; press «Установить», then «Обновить» for the new launcher."
  echo "Closing the window (of the new launcher, after an update) stops the demo."
  status=0
  XDG_CONFIG_HOME="$demo/data" HOME="$demo/home" "$program_exe" || status=$?
  wait_for_demo_programs "$program_exe"
  exit "$status"
fi

[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || $check ||
  echo "No display here (DISPLAY and WAYLAND_DISPLAY are empty): running zarvek-serve for a browser instead."
XDG_CONFIG_HOME="$demo/data" HOME="$demo/home" "$program_exe" --port 0 \
  --data-dir "$demo/data/ZarvekLauncher" --user-files-dir "$user" > "$demo/serve.out" &
serve_pid=$!
for _ in $(seq 100); do [ -s "$demo/serve.out" ] && break; sleep 0.05; done
page=$(head -n 1 "$demo/serve.out")
page="${page%/}/"

# What --check asks of the running demo, as a player's browser would ask it; it ends with the action the
# page's close button sends to the launcher the self-update started.
check_demo() {
  local state
  fail() {
    echo "demo check: $*" >&2
    kill "$serve_pid" 2>/dev/null || true
    stop_demo_programs "$program_exe"
    exit 1
  }
  state_until() {  # extended regular expression, what it waits for
    for _ in $(seq 300); do
      state=$(curl -fsS "${page}api/state" 2>/dev/null) || state=""
      if grep -qE "$1" <<<"$state"; then return 0; fi
      if grep -q 'Не удалось обновить лаунчер' <<<"$state"; then fail "the self-update failed: $state"; fi
      sleep 0.1
    done
    fail "no $2 at $page: ${state:-no answer}"
  }
  act() { curl -fsS -X POST -H 'X-Zarvek: 1' "${page}api/do?a=$1" >/dev/null || fail "action $1 refused"; }

  local document
  document=$(curl -fsS "$page") || fail "the page is not served at $page"
  grep -q '<html' <<<"$document" || fail "no page at $page: $document"
  document=$("$publish" verify --pubkey "$pubkey" --kind manifest "$demo/site/launcher/manifest.json" \
    2>/dev/null)
  grep -qF '"args":["-c","-h","{host}","-p","{port}","-n","{nick}"]' <<<"$document" ||
    fail "the published game is started without the chosen server and nickname: $document"
  document=$(curl -fsS "${page}app.js") || fail "no app.js at $page"
  grep -qF "'$offered_version': [" <<<"$document" ||
    fail "the page has nothing to show as new in $offered_version"

  state_until "\"version\":\"$installed_version\".*\"update\":\\{\"version\":\"$offered_version\"" \
    "offer of $offered_version to $installed_version"
  act update
  # The new build answers on the same port once the old one has let it go; its first refresh reaches the
  # site, which must still be up when the old one has ended.
  state_until "^\\{\"version\":\"$offered_version\".*\"maintenance\":\"[^\"]*\",\"online\":true" \
    "relaunched $offered_version online"
  # The old one lets the port go before its last tasks end.
  for _ in $(seq 300); do kill -0 "$serve_pid" 2>/dev/null || break; sleep 0.1; done
  ! kill -0 "$serve_pid" 2>/dev/null || fail "the old launcher still runs after the self-update"
  grep -q '"whats_new":true' <<<"$state" || fail "the new build does not offer what is new: $state"
  curl -fsS "${site}launcher/config.json" >/dev/null || fail "the site went down with the old launcher"
  act quit
  echo "demo check: the page served, the game's command line carries the server and nickname," \
    "$installed_version updated to $offered_version with the site kept up"
}

if $check; then
  check_demo &
  checker_pid=$!
else
  echo "Launcher page:  $page   (open it in a browser; press Install)"
  echo "Ctrl+C stops the demo."
fi
status=0
wait "$serve_pid" || status=$?
wait_for_demo_programs "$program_exe"
if $check; then
  wait "$checker_pid" || status=$?
fi
exit "$status"
