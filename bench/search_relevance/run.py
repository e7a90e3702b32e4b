#!/usr/bin/env python3
"""Relevance of `vellix search` on a labelled query set, beside a grep ranking of the same run.

Usage: run.py WORKSPACE [--vellix PATH] [--queries FILE] [--details] [--json OUT]

WORKSPACE is a copy of the Debian rust-src tree (rustc 1.63.0) on which `vellix rebuild` has
run. Each query of queries.json is searched with `vellix search --format json --limit 10`; a hit
counts at entity level when its id is one of the query's accepted entity ids and at file level
when its file_path is one of the accepted files. The grep ranking orders the `.rs` files of the
workspace members (Cargo.toml `members`) by the number of distinct query words found
(`rg -i -w -F`), then by the number of matching lines, then by path; it is judged at file level.

Reported per group (all, each kind, each split): R@1, R@10 and MRR@10. Needs `rg` (ripgrep).
Not part of the test suite: it needs the corpus and a rebuilt snapshot.
"""

import argparse
import json
import os
import re
import subprocess
import sys
from collections import OrderedDict, defaultdict

HERE = os.path.dirname(os.path.abspath(__file__))
DEPTH = 10


def workspace_members(root):
    with open(os.path.join(root, "Cargo.toml"), encoding="utf-8") as f:
        manifest = f.read()
    block = re.search(r"^members\s*=\s*\[(.*?)\]", manifest, re.S | re.M)
    if not block:
        sys.exit("no workspace members in Cargo.toml")
    return re.findall(r'"([^"]+)"', block.group(1))


class GrepRanking:
    def __init__(self, root):
        self.root = root
        self.members = workspace_members(root)
        self.cache = {}

    def word_counts(self, word):
        if word not in self.cache:
            run = subprocess.run(
                ["rg", "-i", "-w", "-F", "-c", "--no-messages", "-g", "*.rs", "--", word] + self.members,
                cwd=self.root, capture_output=True, text=True, errors="replace")
            counts = {}
            for line in run.stdout.splitlines():
                path, _, n = line.rpartition(":")
                if path:
                    counts[path] = int(n)
            self.cache[word] = counts
        return self.cache[word]

    def rank(self, query):
        words = list(OrderedDict.fromkeys(w.lower() for w in query.split()))
        found = defaultdict(lambda: [0, 0])
        for w in words:
            for path, n in self.word_counts(w).items():
                found[path][0] += 1
                found[path][1] += n
        return [p for p, _ in sorted(found.items(), key=lambda kv: (-kv[1][0], -kv[1][1], kv[0]))]


def vellix_hits(vellix, root, query):
    run = subprocess.run([vellix, "search", "--format", "json", "--limit", str(DEPTH), "--no-stale-warning", query],
                         cwd=root, capture_output=True, text=True, errors="replace")
    if run.returncode != 0:
        sys.exit(f"vellix search failed for {query!r}: {run.stderr.strip()}")
    return json.loads(run.stdout).get("hits", [])


def first_rank(items, accepted):
    for i, item in enumerate(items[:DEPTH]):
        if item in accepted:
            return i + 1
    return None


def figures(ranks):
    n = len(ranks)
    if n == 0:
        return (0.0, 0.0, 0.0)
    r1 = sum(1 for r in ranks if r == 1) / n
    r10 = sum(1 for r in ranks if r is not None) / n
    mrr = sum(1.0 / r for r in ranks if r is not None) / n
    return (r1, r10, mrr)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("workspace")
    ap.add_argument("--vellix", default="vellix")
    ap.add_argument("--queries", default=os.path.join(HERE, "queries.json"))
    ap.add_argument("--details", action="store_true", help="print the ranks of every query")
    ap.add_argument("--json", help="write the figures and ranks to this file")
    args = ap.parse_args()

    with open(args.queries, encoding="utf-8") as f:
        queries = json.load(f)["queries"]
    grep = GrepRanking(args.workspace)
    rows = []
    for q in queries:
        hits = vellix_hits(args.vellix, args.workspace, q["query"])
        rows.append({
            "id": q["id"], "kind": q["kind"], "split": q["split"], "query": q["query"],
            "entity": first_rank([h["id"] for h in hits], set(q["entities"])),
            "file": first_rank([h["file_path"] for h in hits], set(q["files"])),
            "grep": first_rank(grep.rank(q["query"]), set(q["files"])),
            "top": [h["id"] for h in hits[:3]],
        })

    groups = OrderedDict([("all", rows)])
    for key in ("kind", "split"):
        for value in OrderedDict.fromkeys(r[key] for r in rows):
            groups[f"{key}={value}"] = [r for r in rows if r[key] == value]
    for split in ("tune", "held_out"):
        for kind in OrderedDict.fromkeys(r["kind"] for r in rows):
            sel = [r for r in rows if r["split"] == split and r["kind"] == kind]
            if sel:
                groups[f"{split}/{kind}"] = sel

    report = OrderedDict()
    print(f"{'group':<32} {'n':>3} | {'entity R@1 R@10 MRR':^20} | {'file R@1 R@10 MRR':^20} | {'grep R@1 R@10 MRR':^20}")
    for name, sel in groups.items():
        figs = {level: figures([r[level] for r in sel]) for level in ("entity", "file", "grep")}
        report[name] = {"n": len(sel), **{k: dict(zip(("r1", "r10", "mrr10"), v)) for k, v in figs.items()}}
        cells = " | ".join("{:.2f} {:.2f} {:.2f}".format(*figs[k]).center(20) for k in ("entity", "file", "grep"))
        print(f"{name:<32} {len(sel):>3} | {cells}")
    if args.details:
        for r in rows:
            print(f"{r['id']:<8} {r['split']:<8} entity={r['entity']} file={r['file']} grep={r['grep']}  "
                  f"{r['query']!r} -> {r['top']}")
    if args.json:
        with open(args.json, "w", encoding="utf-8") as f:
            json.dump({"groups": report, "queries": rows}, f, indent=2)
            f.write("\n")


if __name__ == "__main__":
    main()
