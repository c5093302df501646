#!/usr/bin/env bash
# Fails when a Windows program of the build imports a DLL that is not part of Windows itself: every program
# must be one self-contained file. (Wine brings DLLs of its own, zlib1.dll among them, which would hide a
# missing library from the tests.)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/win}"

allowed='^(kernel32|user32|gdi32|advapi32|shell32|shlwapi|ole32|oleaut32|uuid|comctl32|comdlg32|ws2_32|iphlpapi|crypt32|bcrypt|secur32|ncrypt|wintrust|userenv|version|msvcrt|ntdll|rpcrt4|dwmapi|uxtheme|normaliz|wldap32)\.dll$'
objdump=x86_64-w64-mingw32-objdump
status=0
count=0
while IFS= read -r -d '' exe; do
  count=$((count + 1))
  while IFS= read -r dll; do
    if ! grep -qiE "$allowed" <<<"$dll"; then
      echo "check-imports: ${exe#"$build"/} imports $dll, which is no system DLL" >&2
      status=1
    fi
  done < <("$objdump" -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z')
done < <(find "$build" -name '*.exe' -not -path '*/wineprefix/*' -not -path '*/CMakeFiles/*' -print0)
if [ "$count" -eq 0 ]; then
  echo "check-imports: no .exe under $build" >&2
  exit 1
fi
[ "$status" -eq 0 ] && echo "check-imports: $count programs import only system DLLs"
exit "$status"
