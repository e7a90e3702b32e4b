#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build and prints one summary line each, in the targets' order.
#   fuzz/run.sh BUILD_DIR SECONDS
# FUZZ_JOBS targets (default: one per core) run at once, each on one core for its SECONDS.
# Each target starts from its committed seeds (fuzz/corpus/<target>/) plus seeds copied in from the
# conformance suites and test fixtures, replays them, then fuzzes until SECONDS have passed in all.
# The corpus it grows stays in BUILD_DIR/fuzz-corpus/<target>/; a crash, leak, timeout or
# out-of-memory input goes to BUILD_DIR/fuzz-findings/ and makes the run fail.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:?build folder}
seconds=${2:?seconds per target}
shared=${VELLIX_SHARED_DIR:-../shared}
findings="$build/fuzz-findings"
mkdir -p "$findings"

# Seeds that live elsewhere in the tree or beside it, copied in so they are not committed twice.
extra_seeds() {
  local target=$1 dir=$2
  mkdir -p "$dir"
  case "$target" in
    json)
      [ -d "$shared/conformance/json-test-suite/test_parsing" ] &&
        cp "$shared"/conformance/json-test-suite/test_parsing/*.json "$dir"/ 2>/dev/null ;;
    toml)
      [ -d "$shared/conformance/toml-test/tests" ] &&
        find "$shared/conformance/toml-test/tests/valid" "$shared/conformance/toml-test/tests/invalid" \
          -name '*.toml' -size -4k 2>/dev/null | head -400 | while read -r f; do
          cp "$f" "$dir/$(echo "$f" | md5sum | cut -c1-16).toml"
        done ;;
    cbor)
      local vectors="$shared/conformance/cbor-test-vectors/appendix_a.json" n=0
      [ -f "$vectors" ] && grep -o '"cbor": "[^"]*"' "$vectors" | cut -d'"' -f4 | while read -r b; do
        n=$((n + 1))
        printf '%s' "$b" | base64 -d > "$dir/vector-$n.cbor" 2>/dev/null
      done ;;
    rust_syntax)
      find tests/fixtures -name '*.rs' -size -16k | while read -r f; do
        cp "$f" "$dir/$(echo "$f" | md5sum | cut -c1-16).rs"
      done ;;
    markdown)
      find tests/fixtures docs -name '*.md' -size -16k 2>/dev/null | while read -r f; do
        cp "$f" "$dir/$(echo "$f" | md5sum | cut -c1-16).md"
      done ;;
  esac
  return 0
}

# Fuzzes one target and writes its summary line to $build/fuzz-<target>.summary; fails on a finding.
run_target() {
  local bin=$1 target work extra log status execs rate added cov verdict
  target=${bin##*/vellix_fuzz_}
  work="$build/fuzz-corpus/$target"
  extra="$build/fuzz-seeds/$target"
  mkdir -p "$work"
  rm -rf "$extra"
  extra_seeds "$target" "$extra"
  local args=(-rss_limit_mb=2048 -timeout=5 -max_total_time="$seconds" -print_final_stats=1
              -artifact_prefix="$findings/$target-")
  [ -f "fuzz/dict/$target.dict" ] && args+=(-dict="fuzz/dict/$target.dict")
  local seeds=("$work" "$extra")
  [ -d "fuzz/corpus/$target" ] && seeds+=("fuzz/corpus/$target")
  log="$build/fuzz-$target.log"
  "$bin" "${args[@]}" "${seeds[@]}" > "$log" 2>&1
  status=$?
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  rate=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  added=$(grep -o 'stat::new_units_added: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -1)
  if [ "$status" -eq 0 ]; then
    verdict="no findings"
  else
    verdict="FINDING (exit $status): $(grep -m1 -o 'ERROR: [^\n]*\|fuzz property failed: .*\|Test unit written to .*' "$log" | head -1); log $log"
  fi
  printf 'fuzz %-12s %10s executions %7s exec/s  %-20s %5s new units  %s\n' \
    "$target" "${execs:-?}" "${rate:-?}" "${cov:-cov: ?}" "${added:-?}" "$verdict" > "$build/fuzz-$target.summary"
  [ "$status" -eq 0 ]
}

jobs=${FUZZ_JOBS:-$(nproc)}
targets=()
for bin in "$build"/fuzz/vellix_fuzz_*; do
  [ -x "$bin" ] && targets+=("$bin")
done
failed=0
running=0
for bin in "${targets[@]}"; do
  rm -f "$build/fuzz-${bin##*/vellix_fuzz_}.summary"
  if [ "$running" -ge "$jobs" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
  run_target "$bin" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
for bin in "${targets[@]}"; do
  summary="$build/fuzz-${bin##*/vellix_fuzz_}.summary"
  if [ -f "$summary" ]; then cat "$summary"; else echo "fuzz ${bin##*/vellix_fuzz_}: no summary" && failed=1; fi
done
exit $failed
