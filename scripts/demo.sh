#!/usr/bin/env bash
# The launcher's main job on a local demo site: builds everything, publishes a small generated game with a
# fresh key pair, serves it on 127.0.0.1, configures the launcher for it and opens its window. Without a
# display it runs zarvek-serve instead and prints the page's address for a browser.
# Everything the demo makes lives in demo/ (ignored by git); closing the window or Ctrl+C stops it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset release >/dev/null
cmake --build build/release -j "$(nproc)" --target zarvek-publish zarvek-devsite zarvek-serve ZarvekLauncher

bin=build/release/tools
demo="$PWD/demo"
rm -rf "$demo/site" "$demo/game-src" "$demo/data" "$demo/bin"
mkdir -p "$demo/site/launcher" "$demo/game-src/models" "$demo/game-src/data" "$demo/bin"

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
trap 'kill $site_pid ${serve_pid:-} 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -s "$demo/devsite.out" ] && break; sleep 0.05; done
site=$(head -n 1 "$demo/devsite.out")
cat > "$demo/site/launcher/config.json" <<JSON
{
  // the demo project's configuration
  "project": "ZARVEK PROJECT",
  "slogan": "Демо-сайт на этой машине",
  "announcement": "Это демонстрация: игра скачивается с локального сайта.",
  "servers": [{"name": "Демо-сервер", "host": "127.0.0.1", "port": 7777, "tag": "RP"}],
  "links": {"site": "${site}"},
}
JSON

echo "Demo site:      $site"
echo "Game folder:    $demo/home/Games/ZARVEK PROJECT"
echo "Log:            $demo/data/ZarvekLauncher/launcher.log"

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
  --data-dir "$demo/data/ZarvekLauncher" > "$demo/serve.out" &
serve_pid=$!
for _ in $(seq 100); do [ -s "$demo/serve.out" ] && break; sleep 0.05; done
echo "Launcher page:  $(head -n 1 "$demo/serve.out")   (open it in a browser; press Install)"
echo "Ctrl+C stops the demo."
wait $serve_pid
