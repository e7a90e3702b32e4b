#!/bin/sh
# Runs the MCP SDK client tests of this folder with node's test runner. They need the pinned SDK
# package, which scripts/setup.sh installs into node_modules/ (npm ci --ignore-scripts); without
# it the run is reported as skipped (exit status 77, the test's SKIP_RETURN_CODE).
here=$(cd "$(dirname "$0")" && pwd)
if [ ! -f "$here/node_modules/@modelcontextprotocol/sdk/package.json" ]; then
  echo "SKIPPED: $here/node_modules is not installed; scripts/setup.sh installs it with npm ci --ignore-scripts"
  exit 77
fi
if ! command -v node >/dev/null 2>&1; then
  echo "SKIPPED: node is not installed; scripts/setup.sh installs it"
  exit 77
fi
exec node --test "$here/"
