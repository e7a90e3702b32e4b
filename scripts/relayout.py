#!/usr/bin/env python3
"""Moves files into the layered tree and rewrites every quoted include to match.

The tree has five layered libraries (src/base, src/fulltext, src/doc_tree, src/vellix_core, with
src/vellix_mcp_core above them) and tests that mirror them. A branch started before the move can
run this script on itself: files it added in an old place move with their folder, and every
`#include "..."` under src/, apps/, bench/, tests/ and fuzz/ is rewritten to the new paths.
Running it twice changes nothing.

    python3 scripts/relayout.py            # move and rewrite
    python3 scripts/relayout.py --dry-run  # print the moves only
"""
import os
import re
import subprocess
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))

# Where things go, in order; the first rule that matches a path wins. A rule ending in "/" moves
# a folder with everything below it; any other rule moves one file (extensions given by
# "{hpp,cpp}").
BASE_FILES = ["cbor", "text", "regex", "hash", "time", "gitignore", "tree_sitter_languages"]
RULES = []
for folder in ["os", "json", "toml", "records"]:
    RULES.append((f"src/vellix_core/{folder}/", f"src/base/{folder}/"))
for name in BASE_FILES:
    for ext in ("hpp", "cpp"):
        RULES.append((f"src/vellix_core/{name}.{ext}", f"src/base/{name}.{ext}"))
RULES += [
    ("src/vellix_core/result.hpp", "src/base/result.hpp"),
    ("src/vellix_core/version.hpp", "src/base/version.hpp"),
    ("src/vellix_core/cli/parser.hpp", "src/base/cli/parser.hpp"),
    ("src/vellix_core/cli/parser.cpp", "src/base/cli/parser.cpp"),
    ("src/vellix_core/cli/extract.hpp", "src/base/cli/extract.hpp"),
    # The design-document analyzer belongs to analyze::docs; its header was merged into docs.hpp.
    ("src/doc_tree/design_docs.cpp", "src/vellix_core/analyze/design_docs.cpp"),
    ("src/doc_tree/design_docs.hpp", "src/vellix_core/analyze/docs.hpp"),
    # The DocTree artifact instance sits with the container's other typed artifacts.
    ("src/doc_tree/artifact.hpp", "src/vellix_core/vxb_artifacts.hpp"),
    ("src/doc_tree/artifact.cpp", "src/vellix_core/vxb_artifacts.cpp"),
    # Shared test helpers.
    ("tests/support/", "tests/support/"),
    ("tests/fixtures/", "tests/fixtures/"),
    ("tests/e2e/", "tests/e2e/"),
    ("tests/records/record_test_util.hpp", "tests/support/record_test_util.hpp"),
    ("tests/toml/record_test_support.hpp", "tests/support/record_test_support.hpp"),
    # Tests of core records that live beside the base readers today.
    ("tests/records/cbor_source_test.cpp", "tests/vellix_core/records/cbor_source_test.cpp"),
    ("tests/records/round_trip_test.cpp", "tests/vellix_core/records/round_trip_test.cpp"),
    ("tests/toml/record_test.cpp", "tests/vellix_core/toml/record_test.cpp"),
    ("tests/doc_tree/design_docs_test.cpp", "tests/vellix_core/analyze/design_docs_test.cpp"),
    ("tests/doc_tree/artifact_test.cpp", "tests/vellix_core/doc_tree_artifact_test.cpp"),
    ("tests/doc_tree/", "tests/doc_tree/"),
]
for folder in ["os", "json", "toml", "records"]:
    RULES.append((f"tests/{folder}/", f"tests/base/{folder}/"))
for name in BASE_FILES:
    RULES.append((f"tests/{name}_test.cpp", f"tests/base/{name}_test.cpp"))
RULES += [
    ("tests/cli/parser_test.cpp", "tests/base/cli/parser_test.cpp"),
    ("tests/base/", "tests/base/"),
    ("tests/vellix_core/", "tests/vellix_core/"),
    ("tests/vellix_mcp_core/", "tests/vellix_mcp_core/"),
    ("tests/fulltext/", "tests/fulltext/"),
    ("tests/layering/", "tests/layering/"),
    ("tests/CMakeLists.txt", "tests/CMakeLists.txt"),
    ("tests/", "tests/vellix_core/"),  # every other test is a test of the core
]

SCANNED = ("src/", "apps/", "bench/", "tests/", "fuzz/")
INCLUDE = re.compile(r'^(\s*#\s*include\s*")([^"]+)(")', re.M)


def new_path(path):
    for old, new in RULES:
        if old.endswith("/"):
            if path.startswith(old):
                return new + path[len(old):]
        elif path == old:
            return new
    return path


def tracked_files():
    out = subprocess.run(["git", "ls-files", "-co", "--exclude-standard", "--", *SCANNED], cwd=ROOT,
                         check=True, capture_output=True, text=True).stdout
    return [p for p in out.splitlines() if os.path.isfile(os.path.join(ROOT, p))]


def resolve(including, target, files):
    """The repository path an include names, or None when it is not one of ours."""
    candidates = [os.path.normpath(os.path.join(os.path.dirname(including), target)),
                  os.path.normpath(os.path.join("src", target)),
                  os.path.normpath(os.path.join("tests", target))]
    for c in candidates:
        if c in files:
            return c
    # Already rewritten (or merged away): map the name as it stands.
    for c in candidates[1:]:
        if new_path(c) != c:
            return c
    return None


def spelled(path, moved_including):
    """How an include of repository path `path` is written after the move."""
    if path.startswith("src/"):
        return path[len("src/"):]
    if path.startswith("tests/"):
        return path[len("tests/"):]
    return os.path.relpath(path, os.path.dirname(moved_including))


def main():
    dry = "--dry-run" in sys.argv[1:]
    files = set(tracked_files())
    moves = {p: new_path(p) for p in sorted(files) if new_path(p) != p}
    for old, new in moves.items():
        print(f"{old} -> {new}")
    if dry:
        return
    rewrites = {}
    for path in sorted(files):
        if not path.endswith((".hpp", ".cpp", ".h", ".c", ".cc")):
            continue
        with open(os.path.join(ROOT, path), encoding="utf-8") as f:
            text = f.read()
        target_path = moves.get(path, path)

        def fix(m):
            resolved = resolve(path, m.group(2), files)
            if resolved is None:
                return m.group(0)
            return m.group(1) + spelled(new_path(resolved), target_path) + m.group(3)

        new_text = INCLUDE.sub(fix, text)
        if new_text != text:
            rewrites[path] = new_text
    for old, new in moves.items():
        dest = os.path.join(ROOT, new)
        if os.path.exists(dest):
            # Merged files (two old headers into one) are joined by hand; keep the old one in place.
            print(f"relayout: {new} exists; merge {old} into it by hand", file=sys.stderr)
            continue
        os.makedirs(os.path.dirname(dest), exist_ok=True)
        subprocess.run(["git", "mv", "-k", old, new], cwd=ROOT, check=True)
        if not os.path.exists(dest):  # untracked file
            os.rename(os.path.join(ROOT, old), dest)
    for path, text in rewrites.items():
        dest = moves.get(path, path)
        if not os.path.exists(os.path.join(ROOT, dest)):
            dest = path
        with open(os.path.join(ROOT, dest), "w", encoding="utf-8") as f:
            f.write(text)


if __name__ == "__main__":
    main()
