#include "doc_tree/doc_tree.hpp"

namespace vellix::doc_tree {

namespace r = records::read;
using r::Omit;

std::span<const std::string_view> enum_names(DocTreeCorpusKind) {
  static constexpr std::string_view names[] = {"markdown", "text", "code", "documentation", "feature", "corpus"};
  return names;
}
std::string_view corpus_kind_name(DocTreeCorpusKind kind) { return enum_names(kind)[static_cast<size_t>(kind)]; }

const r::Table& record_table(const DocTreeLinkProvenance*) {
  using R = DocTreeLinkProvenance;
  static const r::Table t("DocTreeLinkProvenance",
                          {
                              r::required<&R::analyzer, r::Str>("analyzer"),
                              r::required<&R::file_path, r::Str>("file_path"),
                              r::required<&R::line, r::Usize>("line"),
                              r::required<&R::confidence, r::Str>("confidence"),
                              r::defaulted<&R::detail, r::Opt<r::Str>>("detail", Omit::WhenAbsent),
                          });
  return t;
}

const r::Table& record_table(const DocTreeLink*) {
  using R = DocTreeLink;
  static const r::Table t(
      "DocTreeLink",
      {
          r::required<&R::kind, r::Str>("kind"),
          r::required<&R::target, r::Str>("target"),
          r::defaulted<&R::target_node_id, r::Opt<r::Str>>("target_node_id", Omit::WhenAbsent),
          r::defaulted<&R::label, r::Opt<r::Str>>("label", Omit::WhenAbsent),
          r::defaulted<&R::provenance, r::Opt<r::Rec<DocTreeLinkProvenance>>>("provenance", Omit::WhenAbsent),
      });
  return t;
}

const r::Table& record_table(const IndexNode*) {
  using R = IndexNode;
  using OptStr = r::Opt<r::Str>;
  using OptCount = r::Opt<r::Usize>;
  static const r::Table t(
      "IndexNode",
      {
          r::required<&R::title, r::Str>("title"),
          r::defaulted<&R::node_id, r::Str>("node_id"),
          r::defaulted<&R::kind, r::Opt<r::Enum<DocTreeCorpusKind>>>("kind", Omit::WhenAbsent),
          r::defaulted<&R::source_path, OptStr>("source_path", Omit::WhenAbsent),
          r::defaulted<&R::line_num, OptCount>("line_num", Omit::WhenAbsent),
          r::defaulted<&R::end_line, OptCount>("end_line", Omit::WhenAbsent),
          r::defaulted<&R::start_index, OptCount>("start_index", Omit::WhenAbsent),
          r::defaulted<&R::end_index, OptCount>("end_index", Omit::WhenAbsent),
          r::defaulted<&R::summary, OptStr>("summary", Omit::WhenAbsent),
          r::defaulted<&R::prefix_summary, OptStr>("prefix_summary", Omit::WhenAbsent),
          r::defaulted<&R::text, OptStr>("text", Omit::WhenAbsent),
          r::defaulted<&R::metadata, r::Map<r::Str>>("metadata", Omit::WhenEmpty),
          r::defaulted<&R::links, r::List<r::Rec<DocTreeLink>>>("links", Omit::WhenEmpty),
          r::defaulted<&R::nodes, r::List<r::Rec<IndexNode>>>("nodes", Omit::WhenEmpty),
      });
  return t;
}

const r::Table& record_table(const DocTreeDocument*) {
  using R = DocTreeDocument;
  static const r::Table t("DocTreeDocument",
                          {
                              r::required<&R::doc_id, r::Str>("doc_id"),
                              r::required<&R::doc_name, r::Str>("doc_name"),
                              r::defaulted<&R::doc_description, r::Str>("doc_description"),
                              r::required<&R::kind, r::Enum<DocTreeCorpusKind>>("kind"),
                              r::defaulted<&R::source_path, r::Opt<r::Str>>("source_path", Omit::WhenAbsent),
                              r::defaulted<&R::line_count, r::Opt<r::Usize>>("line_count", Omit::WhenAbsent),
                              r::required<&R::structure, r::List<r::Rec<IndexNode>>>("structure"),
                          });
  return t;
}

namespace {
size_t field_index(const r::Table& t, std::string_view key) {
  int i = t.index_of(key, -1);
  return i < 0 ? t.fields.size() : static_cast<size_t>(i);
}
}  // namespace

size_t doc_tree_document_field_index(std::string_view key) { return field_index(r::table_of<DocTreeDocument>(), key); }
size_t index_node_field_index(std::string_view key) { return field_index(r::table_of<IndexNode>(), key); }

r::ReadResult<size_t> corpus_kind_variant_index(std::string_view name) {
  auto names = enum_names(DocTreeCorpusKind{});
  auto i = r::variant_index(name, names);
  if (!i) return Err(r::ReadError{r::messages::unknown_variant(name, names)});
  return *i;
}

r::ReadResult<DocTreeCorpusKind> deserialize_corpus_kind_from_json_value(json::Value v) {
  return r::value_with<r::Enum<DocTreeCorpusKind>>(std::move(v));
}

}  // namespace vellix::doc_tree
