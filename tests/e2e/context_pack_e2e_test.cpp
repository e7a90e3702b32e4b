// The built `vellix` program's `context-pack` command on fixture workspaces: the order of its
// checks (format, graph, subject, entity, intent, search data), query mode with and without a
// DocTree and with its node table cached, missing or damaged, exact text and JSON output, and
// source excerpts only from inside the workspace.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/os/fs.hpp"
#include "e2e/artifact_workspace.hpp"
#include "vellix_core/graph/graph_fixture.hpp"
#include "vellix_core/search/build.hpp"

namespace context_pack_e2e_test {

namespace g = vellix::graph;
using g::EntityKind;
using g::RelationKind;
using vellix::testing::ArtifactWorkspace;
using vellix::testing::entity;
using vellix::testing::make_graph;
using vellix::testing::ProgramRun;

// core::f (src/f.rs:2) is called by core::g and tested by core::t_f; core::far sits outside the
// workspace and reaches core::f too.
void write_fixture(const ArtifactWorkspace& ws, const std::string& outside_file) {
  ws.write("src/f.rs", "// ADR-0007: keep it small\nfn f() {}\r\nfn g() { f() }\n");
  g::model::Entity f = entity("core::f", EntityKind::Function, "src/f.rs", 2);
  // Only core::f gets a description. The JSON test relies on that: core::f carries a `description`
  // key there and core::far has none.
  f.description = "Does f";
  g::EntityGraph graph = make_graph(
      {f, entity("core::g", EntityKind::Function, "src/f.rs", 3), entity("core::t_f", EntityKind::TestFunction, "", 0),
       entity("core::far", EntityKind::Function, outside_file, 1),
       entity("crate::core", EntityKind::Crate, "Cargo.toml", 1)},
      {{"core::g", "core::f", RelationKind::Calls},
       {"core::t_f", "core::f", RelationKind::Tests},
       {"core::far", "core::f", RelationKind::Calls}});
  // The graph goes to `g.vx` at the root, not to the default place, so the tests name it with
  // `--graph`. A failed ASSERT leaves only this helper; the calling test runs on and then fails at
  // its own checks.
  ASSERT_TRUE(vellix::vxb::write_graph_snapshot_artifact(ws / "g.vx", graph.to_snapshot()).ok());
}

// One command line and the result it must give. The same loop runs every case on one shared
// workspace.
struct Case {
  // The words without `--no-stale-warning`, which the loop puts in front.
  std::vector<std::string> words;
  int status;
  // An empty string demands an empty standard error, while a lone "*" accepts any text.
  std::string err;  // exact, or a prefix when it ends in "*"
};

// Each case gets past the checks that come before its own and stops at the next one, so the exit
// status and message show the order. Moving a check in the program changes which message a case
// sees.
TEST(ContextPackE2e, ChecksInOrder) {
  ArtifactWorkspace ws;
  write_fixture(ws, "/etc/passwd");
  // Compared as a whole, so the path must be spelled exactly as the program prints it, from the
  // workspace root on.
  const std::string not_found =
      "context-pack: search data not found at " + (ws / ".vellix/search.vx") + " -- run `vellix rebuild` first.\n";
  // Several cases hold two mistakes at once, and the earlier check must win. The yaml case also
  // lacks a graph; `--entity nothing --file src/f.rs` names an unknown entity but is refused with
  // 2 for having two subjects; `--query f --intent bogus` has no search data either and still gets
  // the intent error. With `--entity` or `--file` a bogus intent passes without a word. Wrong
  // usage exits with 2, and a missing graph, entity or search data with 1.
  const std::vector<Case> cases = {
      {{"context-pack", "--format", "yaml"}, 2, "Error: unknown output format `yaml`\nValid formats: text, json\n"},
      {{"context-pack"}, 1, "Error loading graph from *"},
      {{"context-pack", "--graph", "g.vx"}, 2, "context-pack: specify exactly one of --entity, --file, or --query\n"},
      {{"context-pack", "--graph", "g.vx", "--entity", "nothing", "--file", "src/f.rs"},
       2,
       "context-pack: specify exactly one of --entity, --file, or --query\n"},
      {{"context-pack", "--graph", "g.vx", "--entity", "nothing"}, 1, "*"},
      {{"context-pack", "--graph", "g.vx", "--entity", "f", "--intent", "bogus"}, 0, ""},
      {{"context-pack", "--graph", "g.vx", "--file", "src/f.rs", "--intent", "bogus"}, 0, ""},
      {{"context-pack", "--graph", "g.vx", "--query", "f", "--intent", "bogus"},
       2,
       "context-pack: unknown intent `bogus`\n"
       "Valid intents: general, implementation, tests, docs, feature, endpoint, config\n"},
      {{"context-pack", "--graph", "g.vx", "--query", "f"}, 1, not_found},
  };
  for (const Case& c : cases) {
    // The option stands before the verb. Most cases compare standard error exactly, so one extra
    // warning line would fail them.
    std::vector<std::string> words = {"--no-stale-warning"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    // All cases share the same EXPECT lines, so the trace is what tells which command line failed.
    SCOPED_TRACE(testing::PrintToString(words));
    const ProgramRun r = ws.run(words);
    EXPECT_EQ(r.status, c.status) << r.err;
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. "Error loading graph from *" loses its star and leaves 25 characters to compare; a
    // lone "*" leaves an empty prefix, which matches anything.
    if (!c.err.empty() && c.err.back() == '*') {
      EXPECT_EQ(r.err.rfind(c.err.substr(0, c.err.size() - 1), 0), 0u) << r.err;
    } else {
      // The two cases that succeed land here with an empty string, so they must print no warning
      // about the ignored intent.
      EXPECT_EQ(r.err, c.err);
    }
    // A refused run must not have printed part of a pack. The output of the runs that succeed is
    // left to the other tests.
    if (c.status != 0) {
      EXPECT_EQ(r.out, "");
    }
  }
}

// A DocTree that is absent is no reason for a warning, unlike one that is present but unreadable,
// which the next test covers.
TEST(ContextPackE2e, QueryWithoutDocTreeSucceedsQuietly) {
  ArtifactWorkspace ws;
  write_fixture(ws, "/etc/passwd");
  // The index is built from this empty graph and not from the one in `g.vx`, so the query finds
  // nothing although the graph passed on the command line has entities.
  const g::EntityGraph empty_graph;
  const auto empty_doc =
      vellix::doc_tree::DocTreeDocument::make("e", "E", vellix::doc_tree::DocTreeCorpusKind::Code, {});
  // The index file has to exist even when it is empty: without it the query would stop with exit 1
  // and the "search data not found" message.
  ASSERT_TRUE(vellix::search::build_search_index(empty_graph, ws / ".vellix/search.vx", empty_doc).ok());
  const ProgramRun r = ws.run({"--no-stale-warning", "context-pack", "--graph", "g.vx", "--query", "anything"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // In text form a section without items is left out altogether, so only the header remains. The
  // JSON form prints such sections with a total of 0.
  EXPECT_EQ(r.out, "Vellix Context Pack\n=====================\nSubject: query anything\nTotal affected: 0\n\n");
}

// Two runs of the same words: first with a readable DocTree beside an empty search index, then
// with the DocTree file overwritten.
TEST(ContextPackE2e, DocTreeHitsFallBackToTheCorpusAndAnUnreadableCorpusIsAWarning) {
  ArtifactWorkspace ws;
  write_fixture(ws, "/etc/passwd");
  const g::EntityGraph empty_graph;
  const auto empty_doc =
      vellix::doc_tree::DocTreeDocument::make("e", "E", vellix::doc_tree::DocTreeCorpusKind::Code, {});
  // The index knows nothing of the word searched for below, so hits can come only from the DocTree
  // file itself.
  ASSERT_TRUE(vellix::search::build_search_index(empty_graph, ws / ".vellix/search.vx", empty_doc).ok());
  // Both sections mention the word in their own text, which gives the two hits expected below.
  ws.write_doc_tree(".vellix/doc_tree.vx", "# Guide\nThe quokka guide.\n## Install\nInstall the quokka tool.\n");
  const std::vector<std::string> words = {"--no-stale-warning", "context-pack", "--graph", "g.vx", "--query", "quokka"};
  ProgramRun r = ws.run(words);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Only the opening of the first hit is compared; what follows the bracket is left open.
  EXPECT_NE(r.out.find("DocTree hits (showing 2/2):\n  - ["), std::string::npos) << r.out;
  // The path joins the titles from the top heading down, so the nested section appears under its
  // parent.
  EXPECT_NE(r.out.find("    path: Guide > Install\n"), std::string::npos) << r.out;

  // The graph and the index stay as they were, so only the DocTree part of the pack can be lost
  // and the run must still exit with 0.
  ws.write(".vellix/doc_tree.vx", "not a container");
  r = ws.run(words);
  EXPECT_EQ(r.status, 0);
  // Only the beginning of the warning is fixed, because the rest carries the detail of the
  // failure.
  EXPECT_EQ(r.err.rfind("context-pack: warning: DocTree load failed: I/O error: ", 0), 0u) << r.err;
  EXPECT_EQ(r.out.find("DocTree hits"), std::string::npos);
}

// Compares the whole text pack, which fixes the order of the sections, the limits and the choice
// of excerpts in one go.
TEST(ContextPackE2e, TextShowsSnippetsAfterImpactPathsAndNothingFromOutside) {
  ArtifactWorkspace ws;
  // The path climbs out of the workspace and comes back in: for a root `/tmp/abc` it is
  // `../abc/src/f.rs`, which leads to the real `src/f.rs`. The file exists and can be read, so a
  // missing excerpt for core::far shows that the path was refused, not that reading it failed.
  write_fixture(ws, "../" + std::string(vellix::os::file_name(ws.root())) + "/src/f.rs");
  // A limit of 2 cuts the lists of three but not the count shown after the slash, hence `2/3`.
  const ProgramRun r =
      ws.run({"--no-stale-warning", "context-pack", "--graph", "g.vx", "--entity", "core::f", "--max-items", "2"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "Vellix Context Pack\n"
            "=====================\n"
            "Subject: entity core::f\n"
            "Total affected: 3\n"
            "\n"
            "Entry entities (showing 1/1):\n"
            "  - [Function] core::f (src/f.rs:2)\n"
            "\n"
            "Direct reverse dependencies (showing 2/3):\n"
            "  - <--Calls [syntax:medium]-- [Function] core::far (../" +
                std::string(vellix::os::file_name(ws.root())) +
                "/src/f.rs:1)\n"
                "  - <--Calls [syntax:medium]-- [Function] core::g (src/f.rs:3)\n"
                "\n"
                "Affected crates (showing 1/1):\n"
                "  - core\n"
                "\n"
                "Affected tests (showing 1/1):\n"
                "  - core::t_f\n"
                "\n"
                "Linked ADRs (showing 1/1):\n"
                "  - ADR-0007\n"
                "\n"
                "Impact paths (showing 2/3):\n"
                "  - [direct d=1] [Function] core::far\n"
                "  - [direct d=1] [Function] core::g\n"
                "\n"
                "Snippets (showing 2/2):\n"
                "  - [Function] core::f (src/f.rs:2):\n"
                "    1: // ADR-0007: keep it small\n"
                "    2: fn f() {}\n"
                "    3: fn g() { f() }\n"
                "  - [Function] core::g (src/f.rs:3):\n"
                "    1: // ADR-0007: keep it small\n"
                "    2: fn f() {}\n"
                "    3: fn g() { f() }\n");
}

// `./src/f.rs` leads to the same file on disk, but the graph stores `src/f.rs` and the two
// spellings are not matched. The run still succeeds, and the note tells the user why the pack is
// empty.
TEST(ContextPackE2e, AFilePathNoEntityHasIsNoted) {
  ArtifactWorkspace ws;
  write_fixture(ws, "/etc/passwd");
  const std::string note = "`./src/f.rs` is not a file of the graph (paths are workspace-relative, with `/`)\n";
  const ProgramRun odd = ws.run({"--no-stale-warning", "context-pack", "--graph", "g.vx", "--file", "./src/f.rs"});
  EXPECT_EQ(odd.status, 0) << odd.err;
  // The note must be the last thing printed, after the pack itself.
  EXPECT_TRUE(odd.out.ends_with(note)) << odd.out;
  // The counter-check: the spelling stored in the graph must not bring up the note.
  const ProgramRun known = ws.run({"--no-stale-warning", "context-pack", "--graph", "g.vx", "--file", "src/f.rs"});
  EXPECT_EQ(known.out.find("is not a file of the graph"), std::string::npos) << known.out;
}

// Compares the whole JSON document, so a new, renamed or reordered key fails here and has to be
// added to the expected text.
TEST(ContextPackE2e, JsonCarriesStaleness) {
  ArtifactWorkspace ws;
  // Here the outside path is absolute. It may appear as the `file_path` of core::far, but no text
  // of that file may reach `snippets`.
  write_fixture(ws, "/etc/passwd");
  // With a limit of 1 each `items` list holds one entry at most, while `total` keeps the full
  // count.
  const ProgramRun r = ws.run({"--no-stale-warning", "context-pack", "--graph", "g.vx", "--file", "src/f.rs",
                               "--max-items", "1", "--format", "json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The subject is a file, so core::f and core::g are both entries. Three edges lead into them,
  // yet `total_affected` is 2, because core::g is an entry itself and only core::far and core::t_f
  // remain. `end_line` is 5 although the file has three lines; `text` holds just the lines that
  // exist. The literal is raw, so the `\n` inside `text` is a JSON escape of two characters, and
  // the output ends with a single line feed.
  EXPECT_EQ(r.out, R"json({
  "subject": {
    "kind": "file",
    "value": "src/f.rs"
  },
  "entry_entities": {
    "total": 2,
    "shown": 1,
    "items": [
      {
        "id": "core::f",
        "kind": "Function",
        "file_path": "src/f.rs",
        "line": 2,
        "description": "Does f"
      }
    ]
  },
  "search_hits": {
    "total": 0,
    "shown": 0,
    "items": []
  },
  "doc_tree_hits": {
    "total": 0,
    "shown": 0,
    "items": []
  },
  "direct_dependencies": {
    "total": 1,
    "shown": 1,
    "items": [
      {
        "relation": "Calls",
        "provenance": {
          "analyzer": "syntax",
          "file_path": "src/f.rs",
          "line": 3,
          "confidence": "medium",
          "fallback": false,
          "detail": "core::g --Calls--> core::f"
        },
        "entity": {
          "id": "core::f",
          "kind": "Function",
          "file_path": "src/f.rs",
          "line": 2,
          "description": "Does f"
        },
        "explanation": {
          "budget_bucket": "direct_dependencies",
          "selection_reason": "Calls edge from selected entity (provenance available)",
          "evidence_edge": {
            "analyzer": "syntax",
            "file_path": "src/f.rs",
            "line": 3,
            "confidence": "medium",
            "fallback": false,
            "detail": "core::g --Calls--> core::f"
          }
        }
      }
    ]
  },
  "direct_reverse_dependencies": {
    "total": 3,
    "shown": 1,
    "items": [
      {
        "relation": "Calls",
        "provenance": {
          "analyzer": "syntax",
          "file_path": "/etc/passwd",
          "line": 1,
          "confidence": "medium",
          "fallback": false,
          "detail": "core::far --Calls--> core::f"
        },
        "entity": {
          "id": "core::far",
          "kind": "Function",
          "file_path": "/etc/passwd",
          "line": 1
        },
        "explanation": {
          "budget_bucket": "direct_reverse_dependencies",
          "selection_reason": "Calls edge to selected entity (provenance available)",
          "evidence_edge": {
            "analyzer": "syntax",
            "file_path": "/etc/passwd",
            "line": 1,
            "confidence": "medium",
            "fallback": false,
            "detail": "core::far --Calls--> core::f"
          }
        }
      }
    ]
  },
  "affected_crates": {
    "total": 0,
    "shown": 0,
    "items": []
  },
  "affected_tests": {
    "total": 1,
    "shown": 1,
    "items": [
      "core::t_f"
    ]
  },
  "affected_endpoints": {
    "total": 0,
    "shown": 0,
    "items": []
  },
  "affected_features": {
    "total": 0,
    "shown": 0,
    "items": []
  },
  "affected_docs": {
    "total": 0,
    "shown": 0,
    "items": []
  },
  "affected_interfaces": {
    "total": 0,
    "shown": 0,
    "items": []
  },
  "impact_paths": {
    "total": 2,
    "shown": 1,
    "items": [
      {
        "entity_id": "core::far",
        "entity_kind": "Function",
        "distance": 1,
        "category": "Direct",
        "steps": [
          {
            "from": "core::far",
            "relation": "Calls",
            "to": "core::f",
            "provenance": {
              "analyzer": "syntax",
              "file_path": "/etc/passwd",
              "line": 1,
              "confidence": "medium",
              "fallback": false,
              "detail": "core::far --Calls--> core::f"
            }
          }
        ]
      }
    ]
  },
  "snippets": {
    "total": 2,
    "shown": 1,
    "items": [
      {
        "entity_id": "core::f",
        "kind": "Function",
        "file_path": "src/f.rs",
        "line": 2,
        "start_line": 1,
        "end_line": 5,
        "text": "1: // ADR-0007: keep it small\n2: fn f() {}\n3: fn g() { f() }"
      }
    ]
  },
  "total_affected": 2,
  "linked_adrs": {
    "total": 1,
    "shown": 1,
    "items": [
      "ADR-0007"
    ]
  },
  "staleness": {
    "is_stale": false,
    "modified": {
      "total": 0,
      "items": []
    },
    "deleted": {
      "total": 0,
      "items": []
    },
    "unrepresented": {
      "total": 0,
      "items": []
    },
    "recommended_command": "vellix --workspace . rebuild"
  }
}
)json");
}

}  // namespace context_pack_e2e_test

namespace context_pack_e2e_test {

// After a real rebuild, a query pack is the same without the DocTree node table in the cache, with
// the one the first pack made, and with that entry damaged in any way.
TEST(ContextPackE2e, AQueryPackIsTheSameWithTheNodeTableMissingMadeOrDamaged) {
  ArtifactWorkspace ws;
  ws.write("Cargo.toml", "[package]\nname = \"demo\"\nversion = \"0.1.0\"\nedition = \"2021\"\n");
  ws.write("src/lib.rs", "/// Parses the quokka input.\npub fn parse_quokka() {}\n");
  // Both sections mention the quokka, so that the query has DocTree hits to rank.
  ws.write("docs/guide.md", "# Guide\n\nHow to parse a quokka.\n\n## Install\n\nInstall the quokka parser.\n");
  // A real rebuild writes the graph, index and DocTree to their default places, so the later runs
  // need no `--graph`.
  const ProgramRun rebuilt = ws.run({"--workspace", ws.root(), "rebuild"});
  ASSERT_EQ(rebuilt.status, 0) << rebuilt.err;
  const std::vector<std::string> words = {"context-pack", "--query", "quokka parser"};
  // This first pack also leaves the node table in the cache. Its status, output and errors are the
  // reference for all the runs below.
  const ProgramRun want = ws.run(words);
  ASSERT_EQ(want.status, 0) << want.err;
  // Without DocTree hits the comparisons would pass even if the node table were never used.
  ASSERT_NE(want.out.find("DocTree hits (showing"), std::string::npos) << want.out;

  // Finds the table by the start and end of its name, as the middle is not known to the test.
  // Gives "" when the cache cannot be listed or holds no such entry.
  const auto entry = [&]() -> std::string {
    auto listed = vellix::os::list_dir(ws / ".vellix/cache");
    if (listed.ok())
      for (const auto& e : *listed)
        if (e.name.starts_with("doc-tree-") && e.name.ends_with(".nodes")) return ws / (".vellix/cache/" + e.name);
    return "";
  };
  // Kept as a path, because each damaged version is put under this very name.
  const std::string made = entry();
  ASSERT_FALSE(made.empty());
  const std::string bytes = vellix::os::read_file(made, 1 << 20).value();

  // One state of the cache entry. At most one of the two flags is set; with neither, `content` is
  // written as a plain file.
  struct Damage {
    const char* name;
    std::string content;  // what the entry holds instead; empty for the special cases below
    bool directory = false;
    // Opening a FIFO without a writer normally blocks a reader, so this case also catches a
    // program that hangs on its cache.
    bool fifo = false;
  };
  std::string flipped = bytes;
  // Flips one bit of the third byte from the end, so 0x41 would become 0x51. The length stays the
  // same, and only a look at the content can reveal the change.
  flipped[flipped.size() - 3] = static_cast<char>(flipped[flipped.size() - 3] ^ 0x10);
  // The first case is the control, a sound table that is simply read. The others vary the length
  // (half, one byte more, none), the content, or the type of the entry.
  const std::vector<Damage> cases = {
      {"as made", bytes},
      {"truncated", bytes.substr(0, bytes.size() / 2)},
      {"a byte flipped", flipped},
      {"a byte appended", bytes + "x"},
      {"empty", ""},
      {"a directory", "", true},
      {"a FIFO", "", false, true},
  };
  // Each round first removes what the last one left, be it a file, a directory or a FIFO, and then
  // puts its own version in place.
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.name);
    (void)vellix::os::remove_tree(made);
    if (d.directory)
      ASSERT_TRUE(vellix::os::create_dirs(made).ok());
    else if (d.fifo)
      ASSERT_EQ(::mkfifo(made.c_str(), 0600), 0);
    else
      ASSERT_TRUE(vellix::os::write_atomic(made, d.content).ok());
    const ProgramRun r = ws.run(words);
    EXPECT_EQ(r.status, want.status);
    EXPECT_EQ(r.out, want.out);
    // The same errors as in the first run, so a damaged table must not be reported either.
    EXPECT_EQ(r.err, want.err);
  }
  (void)vellix::os::remove_tree(made);
  // With the entry gone, the run starts as the first one did and has to create the table again
  // under the same name.
  const ProgramRun cold = ws.run(words);
  EXPECT_EQ(cold.out, want.out);
  EXPECT_EQ(vellix::os::read_file(made, 1 << 20).value(), bytes);  // made again, alike
}

}  // namespace context_pack_e2e_test
