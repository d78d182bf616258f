#!/usr/bin/env bash
# Regenerates the application icons from one drawing: an ink tile with an
# off-white "F" and an amber dot, on the splash page's palette.
# Needs ImageMagick's convert. Run from anywhere; writes next to this script.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ink='#1a1a1a'
paper='#f7f4ee'
accent='#e8a33d'

# The master at 1024 px; every size is scaled down from it.
convert -size 1024x1024 xc:none \
  -fill "$ink" -draw 'roundrectangle 64,64 959,959 200,200' \
  -fill "$paper" \
  -draw 'rectangle 330,256 452,768' \
  -draw 'rectangle 330,256 712,372' \
  -draw 'rectangle 330,466 632,574' \
  -fill "$accent" -draw 'circle 704,704 704,632' \
  "$work/master.png"

png() { # size output
  convert "$work/master.png" -filter Lanczos -resize "$1x$1" -strip \
    -define png:exclude-chunks=date,time "PNG32:$2"
}

png 32 "$here/32x32.png"
png 128 "$here/128x128.png"
png 256 "$here/128x128@2x.png"

# Windows: the six sizes of the executable's icon group, 32 bits per pixel.
for s in 16 24 32 48 64 256; do png "$s" "$work/ico-$s.png"; done
convert "$work"/ico-{16,24,32,48,64,256}.png -strip "$here/icon.ico"

# macOS: an icns file is a "icns" header and typed entries, each a PNG here;
# lengths are big-endian and include the 8-byte entry header.
be32() { printf "\\x$(printf %02x $(($1 >> 24 & 255)))\\x$(printf %02x $(($1 >> 16 & 255)))\\x$(printf %02x $(($1 >> 8 & 255)))\\x$(printf %02x $(($1 & 255)))"; }
entries=(ic11:32 ic12:64 ic07:128 ic13:256 ic08:256 ic14:512 ic09:512 ic10:1024)
body="$work/icns-body"
: >"$body"
for e in "${entries[@]}"; do
  type=${e%%:*} size=${e##*:}
  png "$size" "$work/icns-$size.png"
  len=$(($(stat -c %s "$work/icns-$size.png") + 8))
  { printf '%s' "$type"; be32 "$len"; cat "$work/icns-$size.png"; } >>"$body"
done
total=$(($(stat -c %s "$body") + 8))
{ printf 'icns'; be32 "$total"; cat "$body"; } >"$here/icon.icns"
