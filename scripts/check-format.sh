#!/usr/bin/env bash
# Checks that C and C++ files follow .clang-format. With a git revision as argument only the files
# changed since that revision are checked; without one, every tracked file.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -gt 0 ]; then
  mapfile -t files < <(git diff --name-only --diff-filter=d "$1" -- '*.c' '*.cpp' '*.h')
else
  mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h')
fi
[ ${#files[@]} -eq 0 ] && exit 0
clang-format --dry-run --Werror "${files[@]}"
echo "format: ${#files[@]} files follow .clang-format"
