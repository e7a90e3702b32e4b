#!/usr/bin/env bash
# The main job: run the built program on a real workspace.
set -euo pipefail
build=${1:-build}
bin="$build/vellix"
"$bin" --version
"$bin" --help
