// llm — the text form of a context pack (see llm.hpp). Search hits and impact paths are read back
// from their written form, which is what the pack carries.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cmath>
#include <cstdio>

#include "base/text.hpp"
#include "base/text_lines.hpp"
#include "vellix_core/search/llm.hpp"

namespace vellix::llm {

namespace {

using graph::model::entity_kind_name;

// A missing key and a value that is not a string both give an empty view, so an incomplete hit
// still renders, with a blank where the field would be. The result is a view and not a copy: the
// object must stay alive and unchanged while it is in use.
std::string_view text_of(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  return v != nullptr && v->is_string() ? std::string_view(v->as_string()) : std::string_view();
}

// Missing and unconvertible values both become 0, so a printed line or distance of 0 can also mean
// that the field was absent.
uint64_t number_of(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  return v != nullptr ? v->to_u64().value_or(0) : 0;
}

// Two decimals, as printf rounds the score (a score written as null reads as NaN).
std::string score_text(const json::Value& hit) {
  // An absent score takes the same path as a null one and prints as a NaN, which keeps it apart
  // from a real 0.00.
  const json::Value* v = hit.find("score");
  const double score = v != nullptr ? v->to_f64().value_or(std::nan("")) : std::nan("");
  // A huge double can need over 300 characters in this format; snprintf cuts the text to fit the
  // buffer and still terminates it.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", score);
  return buf;
}

// The callback must append its own complete line to the same string that is passed as out, because
// the heading, the items and the closing blank line all land there in call order.
template <class T, class F>
void section(std::string& out, std::string_view title, const LimitedList<T>& list, F&& item) {
  // The gate is the total and not the shown count: a list cut down to nothing still prints
  // "(showing 0/5)", so the reader learns that entries were left out.
  if (list.total == 0) return;
  fmt::format_to(std::back_inserter(out), "{} (showing {}/{}):\n", title, list.shown, list.total);
  for (const T& i : list.items) item(i);
  out.push_back('\n');
}

void text_section(std::string& out, std::string_view title, const LimitedList<std::string>& list) {
  section(out, title, list, [&](const std::string& s) { fmt::format_to(std::back_inserter(out), "  - {}\n", s); });
}

}  // namespace

// Only the arrow depends on the direction: a relation R prints as "--R-->" when outgoing and as
// "<--R--" when incoming. Provenance, if there is any, sits inside the arrow, right after the
// relation name.
void render_dependency_section(std::string_view title, const LimitedList<RelatedEntity>& list, std::string& out,
                               graph::query::EdgeDirection direction) {
  const bool incoming = direction == graph::query::EdgeDirection::Incoming;
  section(out, title, list, [&](const RelatedEntity& d) {
    std::string note;
    if (d.provenance) note = fmt::format(" [{}:{}]", d.provenance->analyzer, d.provenance->confidence);
    fmt::format_to(std::back_inserter(out), "  - {}--{}{}--{} [{}] {} ({}:{})\n", incoming ? "<" : "",
                   graph::model::relation_kind_name(d.relation), note, incoming ? "" : ">",
                   entity_kind_name(d.entity.kind), d.entity.id, d.entity.file_path, d.entity.line);
  });
}

std::string render_context_pack_text(const ContextPack& pack) {
  std::string out = "Vellix Context Pack\n=====================\n";
  out += fmt::format("Subject: {} {}\n", pack.subject.kind, pack.subject.value);
  out += fmt::format("Total affected: {}\n\n", pack.total_affected);

  // The callbacks here append to out through their captured reference while section writes to it
  // through its parameter; both are the same string, so the order of the calls is the order of the
  // text.
  section(out, "Entry entities", pack.entry_entities, [&](const EntitySummary& e) {
    out += fmt::format("  - [{}] {} ({}:{})\n", entity_kind_name(e.kind), e.id, e.file_path, e.line);
  });
  section(out, "Search hits", pack.search_hits, [&](const json::Value& h) {
    out += fmt::format("  - [{}] [{}] {} ({}:{})\n", score_text(h), text_of(h, "kind"), text_of(h, "id"),
                       text_of(h, "file_path"), number_of(h, "line"));
  });
  // These hits are typed structs, so their score is printed in fmt's default form and does not go
  // through the two-decimal rounding of score_text.
  section(out, "DocTree hits", pack.doc_tree_hits, [&](const doc_tree::DocTreeSearchHit& h) {
    out += fmt::format("  - [{} score={}] {}\n", h.node_id, h.score, h.title);
    if (!h.breadcrumb.empty()) out += fmt::format("    path: {}\n", fmt::join(h.breadcrumb, " > "));
  });
  // No direction is passed, so the declaration's default argument decides the arrow; the reverse
  // list has to name Incoming itself.
  render_dependency_section("Direct dependencies", pack.direct_dependencies, out);
  render_dependency_section("Direct reverse dependencies", pack.direct_reverse_dependencies, out,
                            graph::query::EdgeDirection::Incoming);
  text_section(out, "Affected crates", pack.affected_crates);
  text_section(out, "Affected tests", pack.affected_tests);
  text_section(out, "Affected endpoints", pack.affected_endpoints);
  text_section(out, "Affected features", pack.affected_features);
  text_section(out, "Affected docs", pack.affected_docs);
  text_section(out, "Affected interfaces", pack.affected_interfaces);
  text_section(out, "Linked invariants", pack.linked_invariants);
  text_section(out, "Linked ADRs", pack.linked_adrs);
  text_section(out, "Linked landmines", pack.linked_landmines);
  text_section(out, "Public contracts", pack.public_contracts);

  // Written out instead of going through section, which would add a blank line at the end. The
  // snippets heading brings its own leading line break, so using section here would double the
  // gap.
  if (pack.impact_paths.total != 0) {
    out += fmt::format("Impact paths (showing {}/{}):\n", pack.impact_paths.shown, pack.impact_paths.total);
    for (const json::Value& p : pack.impact_paths.items)
      out += fmt::format("  - [{} d={}] [{}] {}\n", text::ascii_lower(text_of(p, "category")), number_of(p, "distance"),
                         text_of(p, "entity_kind"), text_of(p, "entity_id"));
  }
  if (pack.snippets.total != 0) {
    out += fmt::format("\nSnippets (showing {}/{}):\n", pack.snippets.shown, pack.snippets.total);
    for (const ContextSnippet& s : pack.snippets.items) {
      out += fmt::format("  - [{}] {} ({}:{}):\n", entity_kind_name(s.kind), s.entity_id, s.file_path, s.line);
      // Every snippet line is indented separately, which keeps multi-line source visibly under its
      // entry. The callback's second argument is not needed.
      text::for_each_line(s.text, [&](std::string_view line, uint64_t) { out += fmt::format("    {}\n", line); });
    }
  }
  return out;
}

}  // namespace vellix::llm
