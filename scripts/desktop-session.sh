#!/usr/bin/env bash
# Runs a command inside a desktop session with an XEmbed tray (trayer) on the
# current X display; the tray ends with the command.
set -uo pipefail
trayer --edge top --align right --widthtype request --height 24 --transparent false \
  >/dev/null 2>&1 &
tray=$!
"$@"
rc=$?
kill "$tray" 2>/dev/null
wait "$tray" 2>/dev/null
exit "$rc"
