/*
 * Builds the corpus node for one code entity from its span, its links and the text of its file.
 * The overload that takes a root reads the file and wraps it in a FileChunker; the pointer
 * overload does the building and also works with no file at all. A long span becomes a symbol node
 * over chunk children, and any other span keeps its source in the node itself. Links go in as a
 * list and come out twice, as links and as the feature metadata derived from them, so that
 * metadata has to be computed before the list is moved into the node.
 */
#include "vellix_core/corpus/entity_node.hpp"

#include <fmt/format.h>

#include <set>

#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "base/text.hpp"

namespace vellix::doc_tree {

using graph::model::Entity;
using graph::model::Visibility;

// The path is confined before anything is opened, and the bytes are checked as UTF-8 before they
// are returned. Every failure gives the same empty result, so a caller can't tell a refused path
// from an oversized or badly encoded file.
std::optional<std::string> read_workspace_text(const std::filesystem::path& root, std::string_view relative_path) {
  auto path = os::confine(root.native(), relative_path);
  if (!path) return std::nullopt;
  auto content = os::read_file(path.value(), kSourceFileByteLimit);
  if (!content || !text::is_valid_utf8(content.value())) return std::nullopt;
  return std::move(content).value();
}

// Sets do the sorting and the removal of duplicates. A label wins over the target: a link to
// "feature::auth" labelled "login" gives the tag "login", and without the label it gives "auth". A
// target with neither a label nor the prefix adds an id but no tag, so the two lists can differ in
// length.
std::vector<std::pair<std::string, std::string>> feature_link_metadata_pairs(std::span<const DocTreeLink> links) {
  std::set<std::string> ids;
  std::set<std::string> tags;
  for (const DocTreeLink& l : links) {
    if (l.kind != "feature") continue;
    ids.insert(l.target);
    if (l.label)
      tags.insert(*l.label);
    else if (l.target.size() >= 9 && l.target.starts_with("feature::"))
      tags.insert(l.target.substr(9));
  }
  // A flag marks the first value instead of a test for empty output, because an empty first value
  // would otherwise lose its separator.
  auto join = [](const std::set<std::string>& values) {
    std::string out;
    bool first = true;
    for (const std::string& v : values) {
      if (!first) out += ", ";
      first = false;
      out += v;
    }
    return out;
  };
  std::vector<std::pair<std::string, std::string>> out;
  if (!ids.empty()) out.emplace_back("feature_ids", join(ids));
  if (!tags.empty()) out.emplace_back("feature_tags", join(tags));
  return out;
}

std::string entity_summary(const Entity& e) {
  if (e.signature && !e.signature->empty())
    return e.description.empty() ? *e.signature : *e.signature + " - " + e.description;
  return e.description;
}

std::vector<DocTreeLink> overlapping_file_links(const FileFeatureLinkMap& file_links, std::string_view path,
                                                uint64_t first, uint64_t last) {
  std::vector<DocTreeLink> out;
  auto it = file_links.find(path);
  if (it == file_links.end()) return out;
  for (const FileFeatureLink& entry : it->second)
    if (entry.start_line <= last && entry.end_line >= first) out.push_back(entry.link);
  return out;
}

namespace {

std::string_view entity_visibility_text(Visibility v) {
  switch (v) {
    case Visibility::Public: return "public";
    case Visibility::PublicCrate: return "public_crate";
    case Visibility::Private: return "private";
  }
  // Reached only by a value outside the three enumerators, which then reads as public.
  return "public";
}

// Lines start..end of the file joined with "\n", leading empty lines dropped, cut at a character
// boundary once it reaches the uncut-entity limit.
std::string entity_source_text(const FileChunker& file, uint64_t start, uint64_t end) {
  std::string out;
  // Clamped so that a span recorded past the end of the file stops at its last line.
  const uint64_t last = std::min(end, file.line_count());
  // Lines are numbered from 1, so a start of 0 is read as 1.
  for (uint64_t n = std::max<uint64_t>(start, 1); n <= last; ++n) {
    std::string_view line = file.line(n);
    // The separator is added only once there is text; this is what drops leading empty lines while
    // later ones are kept.
    if (!out.empty()) out += '\n';
    // Never copy more of a huge line than can be kept (4 bytes: one character across the cut).
    out.append(line.substr(0, kEntityTextByteLimit + 4 - std::min(out.size(), kEntityTextByteLimit)));
    // With 15990 bytes held, the next line may add at most 14, which makes 16004; the cut then
    // falls at 16000, or a little lower when a character straddles that byte.
    if (out.size() >= kEntityTextByteLimit) {
      out.resize(text::floor_char_boundary(out, kEntityTextByteLimit));
      break;
    }
  }
  return out;
}

IndexNode code_node(std::string title, std::string_view source_path) {
  IndexNode n;
  n.title = std::move(title);
  n.kind = DocTreeCorpusKind::Code;
  n.source_path = std::string(source_path);
  return n;
}

}  // namespace

// Chunks are built first, because the text of the symbol node depends on whether there are any. A
// null file gives no chunks and no source, and the node then rests on the summary or the id.
IndexNode build_entity_node(FileChunker* file, const Entity& e, uint64_t start, uint64_t end,
                            std::span<const uint64_t> preferred, const EntityLinkMap& links,
                            const FileFeatureLinkMap& file_links) {
  const std::string summary = entity_summary(e);
  const std::string_view kind_name = graph::model::entity_kind_name(e.kind);
  std::vector<DocTreeLink> entity_links = links_for_key(links, e.id);

  std::vector<IndexNode> chunks;
  if ((end >= start ? end - start : 0) >= 72 && file) {
    // Chunks inherit only the feature links of the entity; its other links stay on the symbol
    // node.
    std::vector<DocTreeLink> feature_links;
    for (const DocTreeLink& l : entity_links)
      if (l.kind == "feature") feature_links.push_back(l);
    for (const LineRange& r : file->chunk_line_ranges(start, end, preferred)) {
      std::string chunk_text = file->line_range_text(r.start, r.end);
      // Ranges without text give no child. If that leaves no chunks, the entity falls back to
      // carrying its source inline.
      if (chunk_text.empty()) continue;
      std::vector<DocTreeLink> chunk_links = feature_links;
      std::vector<DocTreeLink> from_file =
          finish_link_list(overlapping_file_links(file_links, e.file_path, r.start, r.end));
      if (!from_file.empty()) {
        // The file's links for these lines are added after the inherited ones, and the joined list
        // is finished again because the two parts were put together separately.
        chunk_links.insert(chunk_links.end(), from_file.begin(), from_file.end());
        chunk_links = finish_link_list(std::move(chunk_links));
      }
      // Taken before the chain below, which moves chunk_links into the node.
      auto pairs = feature_link_metadata_pairs(chunk_links);
      IndexNode chunk = code_node(fmt::format("{} lines {}-{}", e.id, r.start, r.end), e.file_path)
                            .with_line_range(r.start, r.end)
                            .with_summary(fmt::format("Lines {}-{}", r.start, r.end))
                            .with_metadata("entity_id", e.id)
                            .with_metadata("entity_kind", kind_name)
                            .with_metadata("parent_entity_id", e.id)
                            .with_metadata("chunk_role", "source_chunk")
                            .with_metadata_pairs(pairs)
                            .with_links(std::move(chunk_links));
      chunk.text = std::move(chunk_text);
      chunks.push_back(std::move(chunk));
    }
  }

  std::string symbol_text;
  // With chunks present the source lives in the children, so the symbol keeps only its summary, or
  // its id when there is none.
  if (!chunks.empty()) {
    symbol_text = summary.empty() ? e.id : summary;
  } else {
    std::string source = file ? entity_source_text(*file, start, end) : std::string();
    if (!summary.empty() && !source.empty())
      symbol_text = summary + "\n\n" + source;
    else if (!summary.empty())
      symbol_text = summary;
    else if (!source.empty())
      symbol_text = std::move(source);
    else
      symbol_text = e.id;
  }

  // Read from entity_links before the chain below moves them away.
  auto pairs = feature_link_metadata_pairs(entity_links);
  IndexNode node = code_node(e.id, e.file_path)
                       .with_line_range(start, end)
                       .with_summary(summary)
                       .with_metadata("entity_id", e.id)
                       .with_metadata("entity_kind", kind_name)
                       .with_metadata("visibility", entity_visibility_text(e.visibility))
                       .with_metadata("chunk_role", "symbol")
                       .with_metadata_pairs(pairs)
                       .with_links(std::move(entity_links))
                       .with_nodes(std::move(chunks));
  if (!symbol_text.empty()) node.text = std::move(symbol_text);
  return node;
}

// Reads the file on every call; a caller with many entities of one file can keep a FileChunker and
// use the other overload. The content is declared before the chunker and so outlives it.
IndexNode build_entity_node(const std::filesystem::path& root, const Entity& e, uint64_t start, uint64_t end,
                            std::span<const uint64_t> preferred, const EntityLinkMap& links,
                            const FileFeatureLinkMap& file_links) {
  std::optional<std::string> content = read_workspace_text(root, e.file_path);
  std::optional<FileChunker> file;
  if (content) file.emplace(e.file_path, *content);
  return build_entity_node(file ? &*file : nullptr, e, start, end, preferred, links, file_links);
}

}  // namespace vellix::doc_tree
