/*
 * Maps the fields of a search hit to their JSON keys and uses that mapping to write a hit as
 * pretty JSON.
 */
#include "vellix_core/corpus/search_hit.hpp"

#include "base/json/write.hpp"

namespace vellix::doc_tree {

namespace r = records::read;
using r::Omit;

// The pointer argument is never read; its type alone picks the overload. The static table is built
// on the first call and shared afterwards, so the returned reference stays valid. The breadcrumb
// names no Omit rule, so an empty one is still written.
const r::Table& record_table(const DocTreeSearchHit*) {
  using R = DocTreeSearchHit;
  static const r::Table t("DocTreeSearchHit",
                          {
                              r::required<&R::score, r::U64>("score"),
                              r::required<&R::node_id, r::Str>("node_id"),
                              r::required<&R::title, r::Str>("title"),
                              r::defaulted<&R::breadcrumb, r::List<r::Str>>("breadcrumb"),
                              r::defaulted<&R::source_path, r::Opt<r::Str>>("source_path", Omit::WhenAbsent),
                              r::defaulted<&R::line, r::Opt<r::Usize>>("line", Omit::WhenAbsent),
                              r::defaulted<&R::summary, r::Str>("summary", Omit::WhenEmpty),
                              r::defaulted<&R::snippet, r::Str>("snippet", Omit::WhenEmpty),
                          });
  return t;
}

std::string doc_tree_search_hit_to_json_string(const DocTreeSearchHit& hit) {
  return json::to_pretty(doc_tree_search_hit_to_json_value(hit));
}

}  // namespace vellix::doc_tree
