/*
 * Describes the context pack and its nested records field by field for the JSON reader and writer,
 * and words the reason an edge was selected. Each record_table overload ties struct members to
 * keys, value types and a rule for missing values, and a table refers to the inner records by
 * type, so ContextPack reaches the others through its lists. The unnamed pointer parameter only
 * picks the overload and is never read. A member added to one of these structs has to be added to
 * its table as well.
 */
#include "vellix_core/search/llm.hpp"

#include <fmt/format.h>

namespace vellix::llm {

namespace r = records::read;
using graph::model::RelationProvenance;
using r::Omit;

// The pack builder passes whether the edge is outgoing as dependency, and whether it found a
// stored provenance as the last flag, so the text agrees with the evidence_edge beside it. An
// incoming edge without provenance ends in "to selected entity (no provenance recorded)".
std::string selection_reason(graph::model::RelationKind kind, bool dependency, bool provenance_available) {
  return fmt::format("{} edge {} {}", graph::model::relation_kind_name(kind),
                     dependency ? "from selected entity" : "to selected entity",
                     provenance_available ? "(provenance available)" : "(no provenance recorded)");
}

const r::Table& record_table(const ContextSubject*) {
  using R = ContextSubject;
  // Built on the first call and kept for the rest of the program, so the returned reference stays
  // good for callers.
  static const r::Table t("ContextSubject", {
                                                r::required<&R::kind, r::Str>("kind"),
                                                r::required<&R::value, r::Str>("value"),
                                            });
  return t;
}

const r::Table& record_table(const SelectionExplanation*) {
  using R = SelectionExplanation;
  static const r::Table t(
      "SelectionExplanation",
      {
          r::required<&R::budget_bucket, r::Str>("budget_bucket"),
          r::required<&R::selection_reason, r::Str>("selection_reason"),
          r::defaulted<&R::evidence_edge, r::Opt<r::Rec<RelationProvenance>>>("evidence_edge", Omit::WhenAbsent),
      });
  return t;
}

// The builder puts the same provenance here and in explanation.evidence_edge, so an edge without
// one loses both keys while relation and entity remain.
const r::Table& record_table(const RelatedEntity*) {
  using R = RelatedEntity;
  static const r::Table t(
      "RelatedEntity",
      {
          r::required<&R::relation, r::Enum<graph::model::RelationKind>>("relation"),
          r::defaulted<&R::provenance, r::Opt<r::Rec<RelationProvenance>>>("provenance", Omit::WhenAbsent),
          r::required<&R::entity, r::Rec<EntitySummary>>("entity"),
          r::defaulted<&R::explanation, r::Opt<r::Rec<SelectionExplanation>>>("explanation", Omit::WhenAbsent),
      });
  return t;
}

const r::Table& record_table(const ContextSnippet*) {
  using R = ContextSnippet;
  static const r::Table t("ContextSnippet", {
                                                r::required<&R::entity_id, r::Str>("entity_id"),
                                                r::required<&R::kind, r::Enum<graph::model::EntityKind>>("kind"),
                                                r::required<&R::file_path, r::Str>("file_path"),
                                                r::required<&R::line, r::U64>("line"),
                                                r::required<&R::start_line, r::U64>("start_line"),
                                                r::required<&R::end_line, r::U64>("end_line"),
                                                r::required<&R::text, r::Str>("text"),
                                            });
  return t;
}

namespace {
template <class T>
using LL = r::Rec<LimitedList<T>>;

// One instance per list member M, giving omit_if a plain function pointer. The cast is unchecked,
// so p must point to a ContextPack.
template <auto M>
bool total_is_zero(const void* p) {
  // Tests total rather than items, so a list is left out only when nothing was linked. With
  // max_items 2 and ten linked invariants, the builder caps total at 8 and shows 2, and the key is
  // written.
  return (static_cast<const ContextPack*>(p)->*M).total == 0;
}
}  // namespace

const r::Table& record_table(const ContextPack*) {
  using R = ContextPack;
  using Texts = LL<std::string>;
  using Values = LL<json::Value>;
  // The required lists keep their keys even when empty. The four linked lists are defaulted
  // because their omit_if can drop the key.
  static const r::Table t(
      "ContextPack",
      {
          r::required<&R::subject, r::Rec<ContextSubject>>("subject"),
          r::required<&R::entry_entities, LL<EntitySummary>>("entry_entities"),
          r::required<&R::search_hits, Values>("search_hits"),
          r::required<&R::doc_tree_hits, LL<doc_tree::DocTreeSearchHit>>("doc_tree_hits"),
          r::required<&R::direct_dependencies, LL<RelatedEntity>>("direct_dependencies"),
          r::required<&R::direct_reverse_dependencies, LL<RelatedEntity>>("direct_reverse_dependencies"),
          r::required<&R::affected_crates, Texts>("affected_crates"),
          r::required<&R::affected_tests, Texts>("affected_tests"),
          r::required<&R::affected_endpoints, Texts>("affected_endpoints"),
          r::required<&R::affected_features, Texts>("affected_features"),
          r::required<&R::affected_docs, Texts>("affected_docs"),
          r::required<&R::affected_interfaces, Texts>("affected_interfaces"),
          r::required<&R::impact_paths, Values>("impact_paths"),
          r::required<&R::snippets, LL<ContextSnippet>>("snippets"),
          r::required<&R::total_affected, r::U64>("total_affected"),
          r::defaulted<&R::linked_invariants, Texts>("linked_invariants")
              .omit_if(&total_is_zero<&R::linked_invariants>),
          r::defaulted<&R::linked_adrs, Texts>("linked_adrs").omit_if(&total_is_zero<&R::linked_adrs>),
          r::defaulted<&R::linked_landmines, Texts>("linked_landmines").omit_if(&total_is_zero<&R::linked_landmines>),
          r::defaulted<&R::public_contracts, Texts>("public_contracts").omit_if(&total_is_zero<&R::public_contracts>),
          r::defaulted<&R::staleness, r::Opt<r::AnyValue>>("staleness", Omit::WhenAbsent),
      });
  return t;
}

std::string write_context_pack_json(const ContextPack& pack) { return reports::to_pretty_json(pack); }

}  // namespace vellix::llm
