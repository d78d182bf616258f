#!/usr/bin/env bash
# Checks the sources against .clang-format and .clang-tidy. Needs a build
# directory with compile_commands.json (scripts/test.sh makes build/test).
#   scripts/lint.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/test${SANITIZE:+-san}}

"$root/scripts/deps.sh" --lint
cd "$root"
mapfile -t sources < <(git ls-files 'src/*.cpp' 'src/*.h' 'config/*.cpp' 'config/*.h' 'tools/*.cpp' 'tools/*.h' \
  'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'fuzz/*.cpp')

echo "== clang-format"
clang-format --dry-run --Werror "${sources[@]}"

echo "== clang-tidy"
# Tests are formatted but not tidied: the checks do not follow gtest's
# assertion macros.
run-clang-tidy-19 -p "$build" -j "$(nproc)" -quiet "$root/(src|config|tools)/" >/tmp/ferlix-tidy.log 2>&1 || {
  grep -E '(warning|error):' /tmp/ferlix-tidy.log | sort -u >&2
  echo "lint: clang-tidy found problems" >&2
  exit 1
}
echo "lint: clean"
