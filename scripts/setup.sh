#!/usr/bin/env bash
# Installs everything the build needs on a Debian machine (run as root); safe to run again.
#   scripts/setup.sh          libraries, tools and the pinned tree-sitter sources
#   scripts/setup.sh --corpus also the rust-src package used as a real workspace by `make run`
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build ccache git pkg-config clang-format
  libzstd-dev libdeflate-dev zlib1g-dev libssl-dev libicu-dev libre2-dev
  libcmark-gfm-dev libcmark-gfm-extensions-dev libpoppler-cpp-dev libarchive-dev
  libcurl4-openssl-dev libpugixml-dev libfmt-dev libgtest-dev libgmock-dev libbenchmark-dev
)
if [ "${1:-}" = "--corpus" ]; then packages+=(rust-src); fi
# nodejs brings npm with it on some machines and conflicts with Debian's npm package there.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  echo "setup: installing ${missing[*]}" >&2
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
fi

ts=third_party/tree-sitter
stamp="$ts/node_modules/.vellix-lock-sha256"
want=$(sha256sum "$ts/package-lock.json" | cut -d' ' -f1)
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
  echo "setup: installing tree-sitter sources (npm ci --ignore-scripts)" >&2
  (cd "$ts" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
  echo "$want" > "$stamp"
fi
