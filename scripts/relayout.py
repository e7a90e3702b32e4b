#!/usr/bin/env python3
"""Moves files into the layered tree and the core's area folders, and rewrites every quoted include.

The tree has five layered libraries (src/base, src/fulltext, src/doc_tree, src/vellix_core, with
src/vellix_mcp_core above them) and tests that mirror them; inside src/vellix_core every module sits
in the folder of its area (src/vellix_core/README.md), and tests/vellix_core mirrors those folders.
A branch started before either move can run this script on itself: files it added in an old place
move with their module or folder, and every `#include "..."` under src/, apps/, bench/, tests/ and
fuzz/ is rewritten to the new paths. Running it twice changes nothing.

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
    ("tests/mcp_sdk/", "tests/mcp_sdk/"),
    ("tests/CMakeLists.txt", "tests/CMakeLists.txt"),
    ("tests/", "tests/vellix_core/"),  # every other test is a test of the core
]

# Second move: inside the core, every module goes into the folder of its area (the area index,
# src/vellix_core/README.md). A rule's old side is relative to src/vellix_core/: "name." moves the
# file pair of one module (any extension), "name" also the module's further files "name_*.cpp",
# "folder/" a folder with everything below it, and a full file name that one file. Tests of the
# core follow the module they test (tests/vellix_core/<old folder>/<module>[_<more>]_test.cpp).
CORE_AREA_RULES = [
    # workspace store
    ("platform/writer.", "store/writer."),
    ("platform/writer_records.", "store/writer_records."),
    ("snapshots.", "store/snapshots."),
    ("artifact_paths.", "store/artifact_paths."),
    # The manifest's records went to their own file pair (incremental_manifest_records.{hpp,cpp}).
    ("incremental_manifest.cpp", "store/incremental_manifest_records.cpp"),
    ("incremental_manifest", "store/incremental_manifest"),
    ("staleness.", "store/staleness."),
    ("profile.", "store/profile."),
    ("redaction", "store/redaction"),
    ("trends.", "store/trends."),
    ("vxb_artifacts.", "store/vxb_artifacts."),
    ("doc_tree/cache.", "store/doc_tree_cache."),
    # artifacts
    ("vxb.", "artifacts/vxb."),
    ("record_enums.", "artifacts/record_enums."),
    # graph and queries
    ("reports.", "graph/reports."),
    ("git_changes.", "graph/git_changes."),
    ("platform/public_surface.", "graph/public_surface."),
    ("platform/change_plan.", "graph/change_plan."),
    ("platform/contract_graph.", "graph/contract_graph."),
    ("platform/ingest", "graph/ingest"),
    ("change_summary.", "graph/change_summary."),
    ("graph/diff.", "store/diff."),
    ("commands/preflight_report.", "graph/preflight_report."),
    ("commands/preflight.hpp", "checks/preflight.hpp"),
    # registries
    # The layer policy (its registry and its check against the crate graph) sits with the checks:
    # its verbs read the workspace's crates, which the analysis finds.
    ("manage/layers", "checks/manage/layers"),
    ("manage/", "registries/manage/"),
    ("adr.", "registries/adr."),
    ("doc_lint.", "registries/doc_lint."),
    ("doc_symbols", "registries/doc_symbols"),
    ("findings_baseline.", "registries/findings_baseline."),
    ("feature_catalog", "registries/feature_catalog"),
    ("graph/quality_registry.", "registries/quality_registry."),
    ("graph/layers.", "checks/layers."),
    ("invariants", "registries/invariants"),
    # features
    ("feature_truth", "features/feature_truth"),
    ("crate_context", "features/crate_context"),
    ("graph/export.", "features/export."),
    # analysis
    ("workspace_ignore.", "analyze/workspace_ignore."),
    ("source_chunks.", "analyze/source_chunks."),
    ("platform/stale_knowledge.", "analyze/stale_knowledge."),
    ("analyze/design_docs.cpp", "analyze/docs_design.cpp"),
    # corpus
    ("doc_tree/", "corpus/"),
    # search and context
    # The accumulator, entity summary and explicit-file records went to graph/llm_impact.{hpp,cpp};
    # the test selection for changed files stayed with the context pack.
    ("llm_impact.cpp", "search/llm_affected_tests.cpp"),
    ("llm", "search/llm"),
    ("task_brief.", "search/task_brief."),
    # checks
    ("quality/", "checks/quality/"),
    ("check/", "checks/"),
    ("chunk_health.", "checks/chunk_health."),
    ("budgets.", "checks/budgets."),
    ("index_check.", "checks/index_check."),
    ("artifact_repair.", "checks/artifact_repair."),
    ("workflow_bench.", "checks/workflow_bench."),
    ("ast_field_usage.", "checks/ast_field_usage."),
    ("coverage.", "checks/coverage."),
]

# Tests of the core whose module cannot be told from their name, relative to tests/vellix_core/.
CORE_TEST_RULES = [
    ("records/cbor_source_test.cpp", "store/records_cbor_source_test.cpp"),
    ("records/round_trip_test.cpp", "store/records_round_trip_test.cpp"),
    ("toml/record_test.cpp", "registries/toml_record_test.cpp"),
    ("graph_fixture.hpp", "graph/graph_fixture.hpp"),
    ("index_check_fixture.hpp", "checks/index_check_fixture.hpp"),
    ("trend_log_reader.hpp", "store/trend_log_reader.hpp"),
    ("trend_log_test.cpp", "store/trend_log_test.cpp"),
    ("snapshot_diff_test.cpp", "store/snapshot_diff_test.cpp"),
    ("graph_artifact_test.cpp", "store/graph_artifact_test.cpp"),
    ("doc_tree_artifact_test.cpp", "store/doc_tree_artifact_test.cpp"),
    ("doc_tree/cache_test.cpp", "store/doc_tree_cache_test.cpp"),
    ("analyze/design_docs_test.cpp", "analyze/docs_design_test.cpp"),
]
CORE_AREAS = ("artifacts/", "graph/", "registries/", "analyze/", "features/", "store/", "corpus/", "search/",
              "checks/", "cli/", "self_update/", "commands/")


def core_area_path(rel):
    """Where a path below src/vellix_core/ goes in the second move (unchanged when no rule says)."""
    for old, new in CORE_AREA_RULES:
        if old.endswith("/"):
            if rel.startswith(old):
                return new + rel[len(old):]
        elif old.endswith("."):
            if rel.startswith(old) and "/" not in rel[len(old):]:
                return new + rel[len(old):]
        elif old.endswith((".cpp", ".hpp")):
            if rel == old:
                return new
        else:
            rest = rel[len(old):]
            if rel.startswith(old) and "/" not in rest and rest[:1] in (".", "_"):
                return new + rest
    return rel


def core_test_path(rel):
    """Where a path below tests/vellix_core/ goes: after the module it tests, else unchanged."""
    for old, new in CORE_TEST_RULES:
        if rel == old:
            return new
    folder, name = os.path.split(rel)
    stem = name[: -len("_test.cpp")] if name.endswith("_test.cpp") else os.path.splitext(name)[0]
    parts = stem.split("_")
    for n in range(len(parts), 0, -1):
        module = os.path.join(folder, "_".join(parts[:n]) + ".hpp")
        moved = core_area_path(module)
        if moved != module:
            return os.path.join(os.path.dirname(moved), name)
    return core_area_path(rel)  # a whole old folder (quality/, check/, doc_tree/, manage/)


SCANNED = ("src/", "apps/", "bench/", "tests/", "fuzz/")
INCLUDE = re.compile(r'^(\s*#\s*include\s*")([^"]+)(")', re.M)


def first_move(path):
    for old, new in RULES:
        if old.endswith("/"):
            if path.startswith(old):
                return new + path[len(old):]
        elif path == old:
            return new
    return path


def new_path(path):
    path = first_move(path)
    if path.startswith("src/vellix_core/"):
        return "src/vellix_core/" + core_area_path(path[len("src/vellix_core/"):])
    if path.startswith("tests/vellix_core/"):
        return "tests/vellix_core/" + core_test_path(path[len("tests/vellix_core/"):])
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
