#!/usr/bin/env bash
# Installs the Debian packages the shell needs to build, run and test.
# Only missing packages are installed; works as root or through sudo.
set -euo pipefail

BUILD_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  nlohmann-json3-dev libcurl4-openssl-dev libsodium-dev libbrotli-dev libpng-dev libzip-dev libicu-dev
  nodejs
)
TEST_PACKAGES=(
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth xdotool imagemagick dbus-x11 trayer fonts-noto-cjk
  minisign zip openssl libxml2-dev
)
# The libFuzzer targets (FUZZ=ON): Debian's libstdc++ 12 std::expected needs clang 19.
FUZZ_PACKAGES=(
  clang-19 libclang-rt-19-dev
)

# scripts/lint.sh: clang-tidy 19, since clang-tidy 14 cannot parse <expected>.
LINT_PACKAGES=(
  clang-format clang-tidy-19
)

packages=("${BUILD_PACKAGES[@]}")
if [[ "${1:-}" == "--test" ]]; then
  packages+=("${TEST_PACKAGES[@]}")
fi
if [[ "${1:-}" == "--fuzz" ]]; then
  packages+=("${FUZZ_PACKAGES[@]}")
fi
if [[ "${1:-}" == "--lint" ]]; then
  packages+=("${LINT_PACKAGES[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]} == 0)); then
  exit 0
fi

sudo=()
if [[ $(id -u) -ne 0 ]]; then
  if ! command -v sudo >/dev/null; then
    echo "deps: need root or sudo to install: ${missing[*]}" >&2
    exit 1
  fi
  sudo=(sudo)
fi
echo "deps: installing ${missing[*]}"
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
