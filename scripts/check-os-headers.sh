#!/usr/bin/env bash
# Fails when a file outside the OS halves (posix/, win32/) and the window shells includes a system header
# of POSIX or Windows: every call to the system goes through the platform and shell layers.
set -euo pipefail
cd "$(dirname "$0")/.."
headers='unistd|fcntl|sys/[a-z_]+|arpa/inet|netinet/[a-z_]+|netdb|dirent|poll|spawn|pwd|grp|dlfcn|termios|signal|pthread|linux/[a-z_]+|windows|winsock2|ws2tcpip|iphlpapi|shellapi|shlobj|tlhelp32|objbase|shobjidl|io|direct|process|gtk/gtk|webkit2/webkit2'
found=$(git ls-files 'src/*.h' 'src/*.cpp' 'tools/*.h' 'tools/*.cpp' |
  grep -vE '/(posix|win32|gtk)/' |
  xargs grep -nE "^\s*#\s*include\s*<($headers)\.h>" || true)
if [ -n "$found" ]; then
  echo "$found" >&2
  echo "check-os-headers: system headers outside the posix/, win32/ and shell halves" >&2
  exit 1
fi
echo "check-os-headers: no system header outside the OS halves"
