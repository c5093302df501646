#!/usr/bin/env bash
# CI's check of the shipped Linux build (the `ship` preset): the launcher within its size budget, with no
# debug sections and no symbol table, linked to its .debug file by name and CRC, its built-in block intact
# (read back by the release tool and by the block's own tests, run against the stripped file) and starting
# up to its window; then the demo that installs and self-updates that build, run without a window.
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
  echo "check-release-linux: $*" >&2
  exit 1
}

cmake --preset ship >/dev/null
cmake --build build/ship -j "$(nproc)" --target ZarvekLauncher zarvek-publish app_tests
exe=build/ship/src/app/ZarvekLauncher
debug="$exe.debug"
publish=build/ship/tools/publish/zarvek-publish

# The budget of the file players download with every update.
budget=$((15 * 1000 * 1000))
size=$(stat -c %s "$exe")
[ "$size" -lt "$budget" ] || fail "$exe: $size bytes, over the budget of $budget"

sections=$(readelf -S -W "$exe")
unwanted=$(grep -oE ' \.(z?debug_[a-z_]*|symtab|strtab) ' <<<"$sections" | tr -d ' ' | tr '\n' ' ' || true)
[ -z "$unwanted" ] || fail "$exe still carries debug information or symbols: $unwanted"
grep -q ' \.debug_info ' <<<"$(readelf -S -W "$debug")" || fail "$debug holds no debug information"
# The link: the .debug file's name, NUL-padded to four bytes, then the CRC-32 of that file, the same CRC
# as gzip's trailer.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
grep -q ' \.gnu_debuglink ' <<<"$sections" || fail "$exe has no .gnu_debuglink section"
objcopy --dump-section .gnu_debuglink="$work/link" "$exe" "$work/copy"
name=$(head -c -4 "$work/link" | tr -d '\0')
[ "$name" = "$(basename "$debug")" ] || fail "$exe links to ${name:-nothing}, not $(basename "$debug")"
linked_crc=$(tail -c 4 "$work/link" | od -An -tx1 | tr -d ' \n')
file_crc=$(gzip -1 -c "$debug" | tail -c 8 | head -c 4 | od -An -tx1 | tr -d ' \n')
[ "$linked_crc" = "$file_crc" ] ||
  fail "$exe links to a $(basename "$debug") of CRC $linked_crc, the file's is $file_crc"

# The block, as the release tool and the self-update read it from the file.
block=$("$publish" defaults --exe "$exe" --show) || fail "the release tool cannot read the block of $exe"
grep -q '"version":"' <<<"$block" || fail "the block of $exe has no version: $block"
ctest --test-dir build/ship -R '^BuiltinDefaults\.' --output-on-failure

# It starts: without a display the program parses its block and ends at the window it cannot open (a
# damaged block would end it with another message).
mkdir -p "$work/home" "$work/run"
err=$(env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work/home" XDG_CONFIG_HOME="$work/home" \
  XDG_RUNTIME_DIR="$work/run" TMPDIR="$work" "$exe" 2>&1 >/dev/null) && fail "$exe started without a display"
grep -qE '^Не удалось открыть окно( лаунчера)?\.' <<<"$err" ||
  fail "$exe did not reach its window: $err"

megabytes=$(awk -v s="$size" 'BEGIN { printf "%.1f MB", s / 1000000 }')
echo "check-release-linux: $exe: $size bytes ($megabytes, budget $budget), no debug sections, linked to" \
  "$(basename "$debug") ($(stat -c %s "$debug") bytes), block $block"

scripts/demo.sh --check
