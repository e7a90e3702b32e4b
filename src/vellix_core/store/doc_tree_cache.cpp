/*
 * Ties the four DocTree cache records to their JSON form. Each record_table overload pairs key
 * names with members and the kind of value held there; the manifest and health tables name the
 * stats record by type, so its keys are listed once for both. The text functions go the other way,
 * turning a record into a JSON value first and then into indented text.
 */
#include "vellix_core/store/doc_tree_cache.hpp"

#include "base/json/write.hpp"

namespace vellix::doc_tree {

namespace r = records::read;

// The pointer is unnamed and never read; its type alone selects the overload, so a null one will
// do.
const r::Table& record_table(const DocTreeCacheInput*) {
  using R = DocTreeCacheInput;
  // Built on the first call, once even if threads race, so the returned reference stays good for
  // later callers. The quoted keys are independent of the member names: renaming a member leaves
  // the stored format alone, changing a key does not.
  static const r::Table t("DocTreeCacheInput", {
                                                   r::required<&R::path, r::Str>("path"),
                                                   r::required<&R::fingerprint, r::Str>("fingerprint"),
                                                   r::required<&R::bytes, r::Usize>("bytes"),
                                               });
  return t;
}

const r::Table& record_table(const DocTreeStats*) {
  using R = DocTreeStats;
  static const r::Table t("DocTreeStats", {
                                              r::required<&R::code_nodes, r::Usize>("code_nodes"),
                                              r::required<&R::feature_nodes, r::Usize>("feature_nodes"),
                                              r::required<&R::doc_nodes, r::Usize>("doc_nodes"),
                                          });
  return t;
}

const r::Table& record_table(const DocTreeCacheManifest*) {
  using R = DocTreeCacheManifest;
  // Only inputs is registered as defaulted; the other three keys are required.
  static const r::Table t("DocTreeCacheManifest",
                          {
                              r::required<&R::version, r::U32>("version"),
                              r::required<&R::fingerprint, r::Str>("fingerprint"),
                              r::defaulted<&R::inputs, r::List<r::Rec<DocTreeCacheInput>>>("inputs"),
                              r::required<&R::stats, r::Rec<DocTreeStats>>("stats"),
                          });
  return t;
}

const r::Table& record_table(const DocTreeCacheHealth*) {
  using R = DocTreeCacheHealth;
  // version and stats are required keys with optional values, matching a writer that puts null for
  // an absent value instead of dropping the key.
  static const r::Table t("DocTreeCacheHealth", {
                                                    r::required<&R::exists, r::Bool>("exists"),
                                                    r::required<&R::version, r::Opt<r::U32>>("version"),
                                                    r::required<&R::input_count, r::Usize>("input_count"),
                                                    r::required<&R::total_input_bytes, r::Usize>("total_input_bytes"),
                                                    r::required<&R::stats, r::Opt<r::Rec<DocTreeStats>>>("stats"),
                                                });
  return t;
}

std::string doc_tree_cache_input_to_json_string(const DocTreeCacheInput& input) {
  return json::to_pretty(doc_tree_cache_input_to_json_value(input));
}
std::string doc_tree_cache_manifest_to_json_string(const DocTreeCacheManifest& manifest) {
  return json::to_pretty(doc_tree_cache_manifest_to_json_value(manifest));
}
std::string doc_tree_cache_health_to_json_string(const DocTreeCacheHealth& health) {
  return json::to_pretty(doc_tree_cache_health_to_json_value(health));
}

}  // namespace vellix::doc_tree
