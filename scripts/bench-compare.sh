#!/usr/bin/env bash
# Builds the benchmark program at two revisions and compares their timings.
#   scripts/bench-compare.sh BASE [NEW]    NEW defaults to the work tree as it stands
# Environment: FILTER (a --benchmark_filter regex), REPS (repetitions, default 5), JOBS (build jobs).
# Each revision is built in its own folder under build-bench/; the table shows the median real time
# of each benchmark at BASE and at NEW and their ratio (below 1 is faster). Both runs happen one after
# the other on the same machine, so compare ratios, not absolute figures.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
base=${1:?usage: scripts/bench-compare.sh BASE [NEW]}
new=${2:-}
reps=${REPS:-5}
jobs=${JOBS:-$(nproc)}
filter=${FILTER:-.}
out="$root/build-bench"
mkdir -p "$out"

# Builds the benchmark program of revision $1 (empty: the work tree) into $out/$2.
build_rev() {
  local rev=$1 name=$2 src
  if [ -z "$rev" ]; then
    src=$root
  else
    src="$out/src-$name"
    rm -rf "$src"
    git worktree add -f --detach "$src" "$rev" >/dev/null
  fi
  cmake -S "$src" -B "$out/$name" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLIX_BUILD_TESTS=OFF -DVELLIX_BUILD_BENCH=ON \
    -DVELLIX_TREE_SITTER_DIR="$root/third_party/tree-sitter/node_modules" >/dev/null
  cmake --build "$out/$name" -j "$jobs" --target vellix_bench >/dev/null
}

cleanup() {
  for d in "$out"/src-*; do
    [ -d "$d" ] && git worktree remove --force "$d" >/dev/null 2>&1 || true
  done
}
trap cleanup EXIT

echo "bench-compare: building $base" >&2
build_rev "$base" base
echo "bench-compare: building ${new:-the work tree}" >&2
build_rev "$new" new

for name in base new; do
  echo "bench-compare: running $name" >&2
  "$out/$name/bench/vellix_bench" --benchmark_filter="$filter" --benchmark_repetitions="$reps" \
    --benchmark_report_aggregates_only=true --benchmark_format=json >"$out/$name.json"
done

python3 - "$out/base.json" "$out/new.json" <<'PY'
import json, sys

def medians(path):
    with open(path) as f:
        doc = json.load(f)
    out = {}
    for b in doc["benchmarks"]:
        if b.get("aggregate_name") == "median":
            out[b["run_name"]] = (b["real_time"], b["time_unit"])
    return out

base, new = medians(sys.argv[1]), medians(sys.argv[2])
names = [n for n in base if n in new]
width = max([len(n) for n in names] + [9])
print(f"{'benchmark':<{width}}  {'base':>14}  {'new':>14}  {'new/base':>8}")
for n in names:
    (b, unit), (c, _) = base[n], new[n]
    ratio = c / b if b else float("nan")
    print(f"{n:<{width}}  {b:>11.1f} {unit:<2}  {c:>11.1f} {unit:<2}  {ratio:>8.3f}")
for n in base:
    if n not in new:
        print(f"{n:<{width}}  only at base")
for n in new:
    if n not in base:
        print(f"{n:<{width}}  only at new")
PY
