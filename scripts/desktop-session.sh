#!/usr/bin/env bash
# Runs a command inside a desktop session with an XEmbed tray (trayer) on the
# current X display; the tray ends with the command.
set -uo pipefail
trayer --edge top --align right --widthtype request --height 24 --transparent false \
  >/dev/null 2>&1 &
tray=$!
# Tests look for the tray at once: wait until it is on the display.
for _ in $(seq 100); do
  xdotool search --class '^trayer$' >/dev/null 2>&1 && break
  sleep 0.1
done
"$@"
rc=$?
kill "$tray" 2>/dev/null
wait "$tray" 2>/dev/null
exit "$rc"
