// Document references over a workspace-sized graph: 10^4 document sections in 100 documents and
// 10^5 code entities, whose short names are looked up per identifier of a section rather than
// searched for one by one. Time per section should stay flat as the entity count grows.
//
// BM_DocReferencesChecklist: one checklist document whose every section names a feature of its
// own (and the one before it) and an endpoint, with as many features as sections: twice the
// sections must take at most 2.2 times as long.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/os/fs.hpp"
#include "vellix_core/analyze/docs.hpp"

namespace {

using namespace vellix;
using graph::model::Entity;
using graph::model::EntityKind;

struct Fixture {
  std::string root;
  std::vector<Entity> entities;
};

// Writes the documents and returns the entities that describe them, followed by the code entities.
// Sections come in whole documents of 100, so a count that is not a multiple of 100 is rounded up:
// 1,050 would give 11 documents and 1,100 sections.
Fixture make_fixture(int sections, int code_entities) {
  Fixture f;
  f.root = os::make_temp_dir("vellix-bench-docs-").value_or("/tmp");
  const int per_doc = 100;
  for (int d = 0; d * per_doc < sections; ++d) {
    std::string path = "docs/doc" + std::to_string(d) + ".md";
    std::string md;
    Entity doc;
    doc.id = "doc::" + path;
    doc.kind = EntityKind::DesignDoc;
    doc.file_path = path;
    doc.line = 1;
    f.entities.push_back(doc);
    uint64_t line = 1;
    for (int s = 0; s < per_doc; ++s) {
      // Numbered across all documents, so section 7 of document 3 is 307 and no two headings are
      // alike.
      int n = d * per_doc + s;
      md += "## Section " + std::to_string(n) + "\n";
      // Section 307 mentions `mod16::Item307`, Widget2149 and doc4.md#section-407, the section at
      // the same place in the next document. The modulo keeps the widget number below
      // code_entities, so that name belongs to an entity, whereas no entity has an Item name.
      md += "Talks about `mod" + std::to_string(n % 97) + "::Item" + std::to_string(n) + "` and Widget" +
            std::to_string(n * 7 % code_entities) + " with [a link](doc" + std::to_string((d + 1) % 100) +
            ".md#section-" + std::to_string(n + per_doc) + ") and ADR-0001.\n";
      md += "```rust\nlet x = 1;\n```\n";
      Entity sec;
      sec.id = "doc-section::" + path + "#s" + std::to_string(n);
      sec.kind = EntityKind::DocSection;
      sec.file_path = path;
      sec.line = line;
      sec.end_line = line + 4;
      sec.description = "Section " + std::to_string(n);
      f.entities.push_back(sec);
      line += 5;
    }
    (void)os::write_atomic(f.root + "/" + path, md, {.create_parents = true});
  }
  for (int i = 0; i < code_entities; ++i) {
    Entity e;
    // The 97 module names repeat, but the number in the widget's short name makes it unique.
    e.id = "mod" + std::to_string(i % 97) + "::Widget" + std::to_string(i);
    e.kind = EntityKind::Struct;
    e.file_path = "src/lib.rs";
    f.entities.push_back(std::move(e));
  }
  return f;
}

void BM_DocReferences(benchmark::State& state) {
  Fixture f = make_fixture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  size_t relations = 0;
  for (auto _ : state) {
    auto out = analyze::docs::analyze_doc_references(f.root, f.entities);
    relations = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["relations"] = static_cast<double>(relations);
  // Counts sections as items, so the reported rate can be compared directly between the two sizes.
  state.SetItemsProcessed(state.iterations() * state.range(0));
  (void)os::remove_tree(f.root);
}
// Sections and code entities both grow tenfold, so a flat time per section shows up as an equal
// item rate.
BENCHMARK(BM_DocReferences)->Args({1000, 10000})->Args({10000, 100000})->Unit(benchmark::kMillisecond);

// Puts all sections in one document and adds a feature for each, so the text to search and the
// names to search for grow together.
Fixture make_checklist(int sections) {
  Fixture f;
  f.root = os::make_temp_dir("vellix-bench-checklist-").value_or("/tmp");
  const std::string path = "docs/checklist.md";
  Entity doc;
  doc.id = "doc::" + path;
  doc.kind = EntityKind::DesignDoc;
  doc.file_path = path;
  doc.line = 1;
  f.entities.push_back(doc);
  std::string md;
  uint64_t line = 1;
  // Fixed, so the endpoints do not grow with the sections; from section 200 on they are named
  // again.
  const int endpoint_count = 200;
  for (int n = 0; n < sections; ++n) {
    // Many names begin other names, as item-1 begins item-10 and item-123, so the text is full of
    // near matches.
    const std::string name = "item-" + std::to_string(n);
    md += "## " + name + "\n";
    // Section 250 names item-250, item-249 and GET /api/item50. Section 0 has no predecessor and
    // names itself twice.
    md += "- [ ] " + name + " builds on item-" + std::to_string(n > 0 ? n - 1 : 0) + " and serves GET /api/item" +
          std::to_string(n % endpoint_count) + ".\n";
    Entity sec;
    sec.id = "doc-section::" + path + "#" + name;
    sec.kind = EntityKind::DocSection;
    sec.file_path = path;
    sec.line = line;
    // Heading and checklist item make two lines per section, matching the step at the end of the
    // loop.
    sec.end_line = line + 1;
    sec.description = name;
    f.entities.push_back(sec);
    Entity feature;
    feature.id = "feature::" + name;
    feature.kind = EntityKind::Feature;
    f.entities.push_back(std::move(feature));
    line += 2;
  }
  for (int i = 0; i < endpoint_count; ++i) {
    Entity e;
    e.id = "endpoint::GET /api/item" + std::to_string(i);
    e.kind = EntityKind::ApiEndpoint;
    f.entities.push_back(std::move(e));
  }
  (void)os::write_atomic(f.root + "/" + path, md, {.create_parents = true});
  return f;
}

void BM_DocReferencesChecklist(benchmark::State& state) {
  Fixture f = make_checklist(static_cast<int>(state.range(0)));
  size_t relations = 0;
  for (auto _ : state) {
    auto out = analyze::docs::analyze_doc_references(f.root, f.entities);
    relations = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["relations"] = static_cast<double>(relations);
  state.SetItemsProcessed(state.iterations() * state.range(0));
  (void)os::remove_tree(f.root);
}
// Each size doubles the one before, so the growth factor is the ratio of neighbouring times.
BENCHMARK(BM_DocReferencesChecklist)->Arg(12500)->Arg(25000)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace
