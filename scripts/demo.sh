#!/usr/bin/env bash
# The launcher's main job on a local demo site: builds everything, publishes a small generated game with a
# fresh key pair, serves it on 127.0.0.1, configures the launcher for it and opens its window. Without a
# display it runs zarvek-serve instead and prints the page's address for a browser.
# Everything the demo makes lives in demo/ (ignored by git); closing the window or Ctrl+C stops it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset release >/dev/null
cmake --build build/release -j "$(nproc)" --target zarvek-publish zarvek-devsite zarvek-serve ZarvekLauncher \
  zarvek-fakesamp

bin=build/release/tools
demo="$PWD/demo"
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
[ -f "$key" ] || "$bin/publish/zarvek-publish" keygen --out "$key" > "$demo/pubkey.txt"
pubkey=$(cat "$demo/pubkey.txt")
"$bin/publish/zarvek-publish" manifest --key "$key" --game "$demo/game-src" --version 1.0.0 --exe gta_sa.exe \
  --process gta_sa.exe --nick registry --keep cleo/ --out "$demo/site/launcher"

# The site: a devsite on a free port, then the configuration that points at it.
"$bin/devsite/zarvek-devsite" --root "$demo/site" --port 0 > "$demo/devsite.out" &
site_pid=$!
trap 'kill $site_pid ${samp_pid:-} ${serve_pid:-} 2>/dev/null || true' EXIT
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

echo "Demo site:      $site"
echo "Game folder:    $demo/home/Games/ZARVEK PROJECT"
echo "Log:            $demo/data/ZarvekLauncher/launcher.log"
echo "Game servers:   $(tr '\n' ';' < "$demo/fakesamp.out")"
echo "SA-MP files:    $user"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  cp build/release/src/app/ZarvekLauncher "$demo/bin/ZarvekLauncher"
  "$bin/publish/zarvek-publish" defaults --exe "$demo/bin/ZarvekLauncher" --version 1.1 \
    --config-url "${site}launcher/config.json" --pubkey "$pubkey" --no-setup
  echo "Opening the launcher window; press «Установить». Closing the window stops the demo."
  XDG_CONFIG_HOME="$demo/data" HOME="$demo/home" "$demo/bin/ZarvekLauncher"
  exit 0
fi

echo "No display here (DISPLAY and WAYLAND_DISPLAY are empty): running zarvek-serve for a browser instead."
cp "$bin/serve/zarvek-serve" "$demo/bin/zarvek-serve"
"$bin/publish/zarvek-publish" defaults --exe "$demo/bin/zarvek-serve" --version 1.1 \
  --config-url "${site}launcher/config.json" --pubkey "$pubkey" --no-setup

XDG_CONFIG_HOME="$demo/data" HOME="$demo/home" "$demo/bin/zarvek-serve" --port 0 \
  --data-dir "$demo/data/ZarvekLauncher" --user-files-dir "$user" > "$demo/serve.out" &
serve_pid=$!
for _ in $(seq 100); do [ -s "$demo/serve.out" ] && break; sleep 0.05; done
echo "Launcher page:  $(head -n 1 "$demo/serve.out")   (open it in a browser; press Install)"
echo "Ctrl+C stops the demo."
wait $serve_pid
