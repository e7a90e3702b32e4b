#!/bin/bash
# Runs the same rebuild sequence with two `vellix` binaries on fresh copies of one workspace, at
# the same path, and compares what they leave behind: every artifact of each snapshot decoded by
# `vellix inspect` (time stamps, snapshot ids, stored lengths, the graph and DocTree file sizes in the
# dashboard and the digests of payloads that hold a time stamp masked: a time stamp changes how
# well a payload compresses), the decoded search archive byte for byte, standard error line by
# line (snapshot ids masked) and the answers of a few queries. Exit status 0 when everything
# matches.
#
#   bench/rebuild_golden_compare.sh OLD_VELLIX NEW_VELLIX SOURCE_TREE SCRATCH_DIR [EDIT_FILE]
#
# The sequence: first rebuild, unchanged rebuild, `touch` of EDIT_FILE, a comment appended to it,
# and a forced rebuild. Set THREADS=1 to pin both binaries to one processor. STEPS replaces the
# sequence with its own words, each one rebuild after its change: first, unchanged, touch, edit,
# force, add-item (a function appended to EDIT_FILE, Rust or Python by its extension), add-doc (a
# new Markdown file under docs/) and del-doc (that file deleted), for example
#   STEPS="first edit unchanged add-item unchanged add-doc del-doc force unchanged"
set -u
old=$1 new=$2 source=$3 scratch=$4 edit=${5:-}
pin=()
if [ "${THREADS:-}" = 1 ]; then pin=(taskset -c 0); fi
ws=$scratch/golden-ws
mkdir -p "$scratch"
# A missing tree or a failed copy would leave two empty runs that compare equal.
if [ ! -d "$source" ]; then
  echo "no source tree at $source" >&2
  exit 2
fi

mask() {
  sed -E -e 's/[0-9]{8}T[0-9]{6}Z-[0-9a-f]{8}(_[0-9]{3})?/SNAPSHOT/g' \
    -e 's/"(generated_at|created_at|built_at|timestamp|indexed_at)": "[^"]*"/"\1": "T"/g' \
    -e 's/"rebuild_seconds": [0-9.e+-]+/"rebuild_seconds": 0/g' |
    perl -0pe 's/("(graph|doc_tree)": \{\s*"exists": \w+,\s*"bytes": )\d+/${1}0/g'
}

# The decoded payload of a container: 19 header bytes, the stored payload, a 32-byte checksum;
# the payload is raw DEFLATE when flag bit 0 (the byte at offset 10) is set.
search_payload() {
  python3 -c '
import sys, zlib
b = open(sys.argv[1], "rb").read()
p = b[19:-32]
sys.stdout.buffer.write(zlib.decompress(p, -15) if b[10] & 1 else p)' "$1"
}

run_sequence() {
  local bin=$1 out=$2
  rm -rf "$ws" "$out" && mkdir -p "$out" && cp -a "$source" "$ws" && rm -rf "$ws/.vellix" || {
    echo "cannot copy $source to $ws" >&2
    exit 2
  }
  local step=0
  for action in ${STEPS:-first unchanged touch edit force}; do
    step=$((step + 1))
    local args=(rebuild)
    case $action in
      touch) [ -n "$edit" ] && touch "$ws/$edit" ;;
      edit) [ -n "$edit" ] && echo "// golden comparison edit" >>"$ws/$edit" ;;
      force) args+=(--force) ;;
      add-item)
        case $edit in
          *.rs) printf '\npub fn golden_added_item() -> u32 {\n    7\n}\n' >>"$ws/$edit" ;;
          *.py) printf '\n\ndef golden_added_item():\n    return 7\n' >>"$ws/$edit" ;;
        esac ;;
      add-doc) mkdir -p "$ws/docs" && printf '# Golden added\n\nA section about `golden_added_item`.\n' >"$ws/docs/GOLDEN_ADDED.md" ;;
      del-doc) rm -f "$ws/docs/GOLDEN_ADDED.md" ;;
      first | unchanged) ;;
      *)
        echo "unknown step $action" >&2
        exit 2
        ;;
    esac
    "${pin[@]}" "$bin" --workspace "$ws" "${args[@]}" 2>"$out/$step-$action.stderr.raw" >"$out/$step-$action.stdout"
    echo "status $?" >>"$out/$step-$action.stdout"
    mask <"$out/$step-$action.stderr.raw" >"$out/$step-$action.stderr"
    # The snapshot this rebuild made active: names do not sort in the order they were made when
    # two rebuilds of one second see different workspaces.
    local snap="" id
    id=$(sed -n 's/^Snapshot activated: //p' "$out/$step-$action.stderr.raw" | tail -1)
    rm "$out/$step-$action.stderr.raw"
    [ -n "$id" ] && [ -d "$ws/.vellix/snapshots/$id" ] && snap=$ws/.vellix/snapshots/$id/
    if [ -z "$id" ] || [ -z "${snap:-}" ]; then
      echo "$bin left no snapshot after the $action rebuild" >&2
      exit 2
    fi
    for f in "$snap"*.vx; do
      local name
      name=$(basename "$f")
      # Digests only: the decoded forms of a large workspace run to gigabytes.
      if [ "$name" = search.vx ]; then
        search_payload "$f" | sha256sum >"$out/$step-$action.search.vx.sha256"
        continue
      fi
      "$bin" --workspace "$ws" --no-stale-warning inspect "$f" 2>&1 | mask |
        sed -E -e 's/"(payload_len|total_len)": [0-9]+/"\1": 0/g' |
        { if [ "$name" = manifest.vx ]; then sed -E 's/"sha256": "[0-9a-f]+"/"sha256": "H"/g'; else cat; fi; } |
        sha256sum >"$out/$step-$action.$name.json.sha256"
    done
  done
  for q in "parse" "hash map" "thread spawn"; do
    "$bin" --workspace "$ws" --no-stale-warning search "$q" >"$out/query-search-${q// /_}.txt" 2>&1
  done
  "$bin" --workspace "$ws" --no-stale-warning stats >"$out/query-stats.txt" 2>&1
}

run_sequence "$old" "$scratch/golden-old"
run_sequence "$new" "$scratch/golden-new"
rm -rf "$ws"
status=0
for f in "$scratch"/golden-old/*; do
  g=$scratch/golden-new/$(basename "$f")
  if ! cmp -s "$f" "$g"; then
    echo "DIFFERS: $(basename "$f")"
    case $f in *.sha256) ;; *) diff "$f" "$g" | head -20 ;; esac
    status=1
  fi
done
[ "$status" = 0 ] && echo "identical: $(ls "$scratch/golden-old" | wc -l) files"
exit $status
