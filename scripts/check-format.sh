#!/usr/bin/env bash
# Fails when a C++ file of ours is not clang-format clean.
set -euo pipefail
cd "$(dirname "$0")/.."
files=$(git ls-files '*.h' '*.cpp')
[ -n "$files" ] || exit 0
clang-format --dry-run --Werror $files
