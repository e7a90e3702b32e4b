#!/usr/bin/env bash
# Installs everything the build needs on a Debian machine (run as root); safe to run again.
#   scripts/setup.sh          libraries, tools, the pinned tree-sitter sources and the MCP SDK test client
#   scripts/setup.sh --corpus also the rust-src package used as a real workspace by `make run`
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build ccache git pkg-config clang libclang-rt-dev clang-format lld
  libzstd-dev libdeflate-dev zlib1g-dev libssl-dev libicu-dev libre2-dev
  libcmark-gfm-dev libcmark-gfm-extensions-dev libpoppler-cpp-dev libarchive-dev
  libcurl4-openssl-dev libpugixml-dev libfmt-dev libgtest-dev libgmock-dev libbenchmark-dev
  python3 openssl
)
# The corpus run and its benchmark: the Rust sources and ctags, the reference the rebuild is timed against.
if [ "${1:-}" = "--corpus" ]; then packages+=(rust-src universal-ctags); fi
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

# Installs the npm packages pinned by a folder's package-lock.json, again only when the lock changed.
npm_ci_locked() {
  local dir=$1 what=$2 stamp want
  stamp="$dir/node_modules/.vellix-lock-sha256"
  want=$(sha256sum "$dir/package-lock.json" | cut -d' ' -f1)
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
    echo "setup: installing $what (npm ci --ignore-scripts)" >&2
    (cd "$dir" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
    echo "$want" > "$stamp"
  fi
}
npm_ci_locked third_party/tree-sitter "tree-sitter sources"
npm_ci_locked tests/mcp_sdk "the MCP SDK client of the end-to-end tests"
