#!/usr/bin/env bash
# The main job: rebuild a real workspace and query it. The workspace is a scratch copy of the Rust
# toolchain's sources (Debian package rust-src, installed by `scripts/setup.sh --corpus`), so the
# installed tree is never written to.
#   scripts/run-main.sh [build-dir]
set -euo pipefail
build=${1:-build}
bin="$(cd "$build" && pwd)/vellix"
"$bin" --version

src=$(dpkg -L rust-src 2>/dev/null | grep -E '^/usr/src/rustc-[^/]+$' | head -n 1 || true)
if [ -z "$src" ] || [ ! -d "$src" ]; then
  echo "run-main: the rust-src package is not installed; run scripts/setup.sh --corpus" >&2
  exit 1
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/vellix-run-main.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
workspace="$scratch/$(basename "$src")"
echo "run-main: copying $src to $workspace" >&2
cp -r "$src" "$workspace"

"$bin" --workspace "$workspace" rebuild
cd "$workspace"
"$bin" stats
