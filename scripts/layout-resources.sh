#!/usr/bin/env bash
# Lays out the resource tree next to a built binary from the development
# runtime: resources/runtime (the Host) and resources/node (this machine's Node).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: layout-resources.sh BUILD_DIR}

resources="$build/resources"
mkdir -p "$resources/node/bin"
rm -rf "$resources/runtime"
cp -r "$root/dev/runtime" "$resources/runtime"
node=$(command -v node || true)
if [[ -z "$node" ]]; then
  echo "layout-resources: node is not installed" >&2
  exit 1
fi
ln -sf "$node" "$resources/node/bin/node"
