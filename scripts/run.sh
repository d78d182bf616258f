#!/usr/bin/env bash
# Sets up, builds and starts the shell on the bundled development runtime.
#   scripts/run.sh [shell arguments...]     e.g. scripts/run.sh --hidden
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/run"

"$root/scripts/deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFERLIX_TESTS=OFF >/dev/null
cmake --build "$build" --target ferlix-desktop
"$root/scripts/layout-resources.sh" "$build"

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  cat >&2 <<MSG
run: there is no display (neither DISPLAY nor WAYLAND_DISPLAY is set), so the
window cannot open. The shell is built in $build. To run it on a virtual
display:

  xvfb-run -a dbus-run-session -- $build/ferlix-desktop
MSG
  exit 1
fi
exec "$build/ferlix-desktop" "$@"
