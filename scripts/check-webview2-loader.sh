#!/usr/bin/env bash
# Lists what the SDK's static WebView2 loader leaves for the program to define and compares it with what
# the Windows shell supplies (src/shell/win32/webview2_loader_runtime.cpp) or mingw-w64's C runtime and
# system import libraries give. A new SDK that needs anything else fails here, before a link or a user's
# start can go wrong in a less obvious way. Usage: check-webview2-loader.sh [SDK folder]
set -euo pipefail
cd "$(dirname "$0")/.."
sdk="${1:-${ZARVEK_WEBVIEW2_SDK:-${XDG_CACHE_HOME:-$HOME/.cache}/zarvek/webview2-sdk}}"
lib="$sdk/build/native/x64/WebView2LoaderStatic.lib"
nm="${ZARVEK_MINGW_NM:-x86_64-w64-mingw32-nm}"
if [ ! -f "$lib" ]; then
  echo "check-webview2-loader: no $lib (run scripts/webview2-sdk.sh)" >&2
  exit 1
fi

# Supplied by the shell: MSVC's stack cookie, call guard, thread-safe statics and operator new/delete.
shell_supplied='??2@YAPEAX_KAEBUnothrow_t@std@@@Z
??3@YAXPEAX_K@Z
??_U@YAPEAX_K@Z
??_V@YAXPEAX@Z
?nothrow@std@@3Unothrow_t@1@B
_Init_thread_epoch
_Init_thread_footer
_Init_thread_header
__guard_dispatch_icall_fptr
__security_check_cookie
__security_cookie'
# Given by mingw-w64's C runtime (msvcrt and its TLS support).
runtime_supplied='_purecall
_tls_index
_ultow_s
_wcsicmp
_wtoi
memcpy
memset
wcscmp
wcslen
wcsrchr
wcstol'
# Imported from system DLLs whose import libraries the shell links (kernel32, advapi32, ole32).
imports='__imp_CloseHandle
__imp_CoTaskMemAlloc
__imp_CoTaskMemFree
__imp_CreateFileW
__imp_EventRegister
__imp_EventSetInformation
__imp_EventUnregister
__imp_EventWriteTransfer
__imp_FreeLibrary
__imp_GetEnvironmentVariableW
__imp_GetFileAttributesW
__imp_GetLastError
__imp_GetModuleFileNameW
__imp_GetModuleHandleW
__imp_GetProcAddress
__imp_GetProcessHeap
__imp_HeapFree
__imp_LoadLibraryExW
__imp_LoadLibraryW
__imp_OutputDebugStringA
__imp_OutputDebugStringW
__imp_RegCloseKey
__imp_RegGetValueW
__imp_RegOpenKeyExW
__imp_RegQueryValueExW'

undefined="$(comm -23 <("$nm" -u "$lib" 2>/dev/null | awk 'NF == 2 { print $2 }' | LC_ALL=C sort -u) \
  <("$nm" --defined-only "$lib" 2>/dev/null | awk 'NF == 3 { print $3 }' | LC_ALL=C sort -u))"
expected="$(printf '%s\n%s\n%s\n' "$shell_supplied" "$runtime_supplied" "$imports" | LC_ALL=C sort -u)"
if [ "$undefined" != "$expected" ]; then
  echo "check-webview2-loader: the loader's undefined symbols changed (< needed now, > no longer needed):" >&2
  diff <(echo "$undefined") <(echo "$expected") >&2 || true
  exit 1
fi
# Each symbol the shell claims to supply is defined in its source.
while read -r symbol; do
  if ! grep -qF "$symbol" src/shell/win32/webview2_loader_runtime.cpp; then
    echo "check-webview2-loader: $symbol is not defined by the shell" >&2
    exit 1
  fi
done <<<"$shell_supplied"
echo "check-webview2-loader: $(wc -l <<<"$undefined") symbols, all supplied"
