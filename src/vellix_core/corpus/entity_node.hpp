// doc_tree (core side): the corpus node of one code entity: a symbol node titled with the entity
// id that carries its kind, visibility, summary, links and feature facts. An entity of 73 lines
// or more is cut into source-chunk children (chunks.hpp) that hold the text of their lines and
// the feature links that concern them; a shorter one carries its source text (at most 16000
// bytes) itself. Also the feature metadata that a list of links implies.
//
// Source is read only through the workspace confinement: an entity path that is absolute, has a
// ".." component, leads out through a symbolic link, or names anything but a regular file of at
// most 64 MiB of UTF-8 text counts as a file that cannot be read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "doc_tree/doc_tree.hpp"
#include "vellix_core/corpus/chunks.hpp"
#include "vellix_core/corpus/links.hpp"
#include "vellix_core/graph/model.hpp"

namespace vellix::doc_tree {

// The most source text an uncut entity node carries.
inline constexpr size_t kEntityTextByteLimit = 16000;
// The largest file the corpus reads.
inline constexpr size_t kSourceFileByteLimit = 64u << 20;

// The text of root/relative_path when it is confined to the root, a regular file within the size
// limit and valid UTF-8; none otherwise.
std::optional<std::string> read_workspace_text(const std::filesystem::path& root, std::string_view relative_path);

// ("feature_ids", sorted distinct targets of the "feature" links) and ("feature_tags", their
// sorted distinct labels, else the target after "feature::"), each only when there is one.
std::vector<std::pair<std::string, std::string>> feature_link_metadata_pairs(std::span<const DocTreeLink> links);

// "{signature} - {description}", the signature alone, or the description (an empty signature
// counts as none); possibly empty.
std::string entity_summary(const graph::model::Entity& entity);

// The entity's node for its span start..end; `preferred` are the file's entity boundaries.
IndexNode build_entity_node(const std::filesystem::path& root, const graph::model::Entity& entity, uint64_t start,
                            uint64_t end, std::span<const uint64_t> preferred, const EntityLinkMap& links,
                            const FileFeatureLinkMap& file_links);
// The same over a file already read (null: it cannot be read), as the code root calls it.
IndexNode build_entity_node(FileChunker* file, const graph::model::Entity& entity, uint64_t start, uint64_t end,
                            std::span<const uint64_t> preferred, const EntityLinkMap& links,
                            const FileFeatureLinkMap& file_links);

// The links of the file's entries whose lines overlap first..last, in stored order.
std::vector<DocTreeLink> overlapping_file_links(const FileFeatureLinkMap& file_links, std::string_view path,
                                                uint64_t first, uint64_t last);

}  // namespace vellix::doc_tree
