#!/usr/bin/env bash
# Sets up, builds and runs every test: unit, integration and end-to-end (the
# real window under Xvfb with a D-Bus session and an XEmbed tray).
#   SANITIZE=1 scripts/test.sh     builds with ASan and UBSan (CI does)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/test${SANITIZE:+-san}"

step() { echo "== $*"; }
die() { echo "test.sh: FAILED: $*" >&2; exit 1; }

step "installing missing packages"
"$root/scripts/deps.sh" --test || die "package install"

step "configuring ($build)"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DFERLIX_WERROR=ON \
  -DFERLIX_SANITIZE="$([[ -n "${SANITIZE:-}" ]] && echo ON || echo OFF)" >/dev/null || die "configure"

step "building"
cmake --build "$build" || die "build"
"$root/scripts/layout-resources.sh" "$build" || die "resource layout"

step "running tests"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
xvfb-run -a -s "-screen 0 1920x1080x24" \
  dbus-run-session -- "$root/scripts/desktop-session.sh" \
  ctest --test-dir "$build" --output-on-failure -j"$(nproc)" "$@" || die "tests"
