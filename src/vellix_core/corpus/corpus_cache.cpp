#include "vellix_core/corpus/corpus_cache.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <tuple>

#include "base/hash.hpp"
#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "vellix_core/analyze/docs.hpp"
#include "vellix_core/analyze/workspace_ignore.hpp"
#include "vellix_core/corpus/code_root.hpp"
#include "vellix_core/store/artifact_paths.hpp"
#include "vellix_core/store/vxb_artifacts.hpp"

namespace vellix::doc_tree {

using graph::model::Entity;
using graph::model::Visibility;

namespace {

constexpr uint64_t kFingerprintStart = 0xe72dc339b7c85b94ULL;
constexpr size_t kReadBlock = 1u << 20;
constexpr std::array<std::string_view, 7> kRegistries = {"adr",       "features",   "layers",     "quality-baseline",
                                                         "landmines", "invariants", "doc-symbols"};

std::string_view visibility_text(Visibility v) {
  switch (v) {
    case Visibility::Public: return "public";
    case Visibility::PublicCrate: return "public_crate";
    case Visibility::Private: return "private";
  }
  return "private";
}

// The input stream: every piece of text is written as a field (its bytes and a zero byte).
class FieldHash {
 public:
  void field(std::string_view text) {
    h_.update(text);
    h_.update_byte(0);
  }
  void number(uint64_t n) { field(std::to_string(n)); }
  void optional_number(const std::optional<uint64_t>& n) {
    if (n) {
      field("some");
      number(*n);
    } else {
      field("none");
    }
  }
  void optional_text(const std::optional<std::string>& t) {
    if (t) {
      field("some");
      field(*t);
    } else {
      field("none");
    }
  }
  void raw(std::string_view bytes) { h_.update(bytes); }
  uint64_t state() const { return h_.value(); }
  void restore(uint64_t state) { h_ = hash::Fnv1a64(state); }

 private:
  hash::Fnv1a64 h_{kFingerprintStart};
};

void hash_entity(FieldHash& h, const Entity& e) {
  h.field("entity");
  h.field(e.id);
  h.field(graph::model::entity_kind_name(e.kind));
  h.field(e.file_path);
  h.number(e.line);
  h.optional_number(e.end_line);
  h.field(e.description);
  h.field(visibility_text(e.visibility));
  h.optional_text(e.signature);
  for (const std::string& s : e.spec_ids) {
    h.field("spec_id");
    h.field(s);
  }
  for (const graph::model::StmtField& f : e.stmt_fields) {
    h.field("stmt_field");
    h.field(f.name);
    h.optional_text(f.allow_unused_reason);
  }
  for (const std::string& s : e.read_fields) {
    h.field("read_field");
    h.field(s);
  }
}

void hash_graph(FieldHash& h, const graph::EntityGraph& graph) {
  h.field(std::to_string(kDocTreeCacheVersion));
  std::vector<const Entity*> entities;
  entities.reserve(graph.node_count());
  for (const Entity& e : graph.entities()) entities.push_back(&e);
  std::sort(entities.begin(), entities.end(), [](const Entity* a, const Entity* b) { return a->id < b->id; });
  for (const Entity* e : entities) hash_entity(h, *e);

  struct Edge {
    std::string_view source;
    std::string_view target;
    std::string_view kind;
  };
  std::vector<Edge> edges;
  edges.reserve(graph.edge_count());
  for (graph::EdgeIndex i = 0; i < graph.edge_count(); ++i) {
    const auto e = graph.edge(i);
    edges.push_back({graph.entity(e.source).id, graph.entity(e.target).id, graph::model::relation_kind_name(e.kind)});
  }
  std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) {
    return std::tie(a.source, a.target, a.kind) < std::tie(b.source, b.target, b.kind);
  });
  for (const Edge& e : edges) {
    h.field("edge");
    h.field(e.source);
    h.field(e.kind);
    h.field(e.target);
  }
}

std::vector<std::string> input_paths(std::span<const Entity> entities, const std::filesystem::path& root,
                                     const workspace_ignore::WorkspaceIgnore& ignore) {
  std::vector<std::string> out = list_corpus_source_files(entities, root, ignore);
  for (std::string& p : analyze::docs::discover_documentation_files(root.string())) out.push_back(std::move(p));
  const std::string base = root.string();
  if (os::exists(os::join_path(base, "vellix.toml"))) out.emplace_back("vellix.toml");
  for (std::string_view name : kRegistries) {
    std::string rel = fmt::format(".vellix/registries/{}.vx", name);
    if (os::exists(os::join_path(base, rel))) out.push_back(std::move(rel));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace

std::vector<std::string> cache_input_paths(std::span<const Entity> entities, const std::filesystem::path& root) {
  return input_paths(entities, root, workspace_ignore::WorkspaceIgnore::load(root));
}

namespace {

// The fingerprint, and the entries when asked for (hashing each file a second time).
CacheFingerprint fingerprint_inputs(const graph::EntityGraph& graph, const std::filesystem::path& root,
                                    bool with_entries) {
  FieldHash h;
  hash_graph(h, graph);
  CacheFingerprint out;
  const std::string base = root.string();
  std::vector<char> buffer(kReadBlock);
  for (std::string& rel : cache_input_paths(graph.entities(), root)) {
    h.field("file");
    h.field(rel);
    const uint64_t before = h.state();
    DocTreeCacheInput entry{std::move(rel), std::string(kEmptyInputFingerprint), 0};
    bool present = false;
    auto path = os::confine(base, entry.path);
    std::optional<os::FileInfo> info;
    if (path)
      if (auto st = os::stat(*path, false)) info = *st;
    if (info && info->kind == os::FileKind::File) {
      // The length comes first in the stream, so it is taken before the content is read; a
      // file that then reads to another length (it changed meanwhile) counts as missing.
      h.field("present");
      h.number(info->size);
      hash::Fnv1a64 own;
      auto read = os::read_file_chunked(*path, buffer,
                                        [&](std::string_view block) {
                                          h.raw(block);
                                          own.update(block);
                                        },
                                        {.follow_symlinks = false});
      if (read && *read == info->size) {
        present = true;
        entry.fingerprint = hash::hex16(own.value());
        entry.bytes = *read;
      }
    }
    if (!present) {
      h.restore(before);
      h.field("missing");
    }
    if (with_entries) out.inputs.push_back(std::move(entry));
  }
  out.fingerprint = hash::hex16(h.state());
  return out;
}

}  // namespace

CacheFingerprint compute_cache_inputs(const graph::EntityGraph& graph, const std::filesystem::path& root) {
  return fingerprint_inputs(graph, root, true);
}

std::string compute_cache_fingerprint(const graph::EntityGraph& graph, const std::filesystem::path& root) {
  return fingerprint_inputs(graph, root, false).fingerprint;
}

Status<os::Error> write_cache_manifest(const graph::EntityGraph& graph, const std::filesystem::path& root,
                                       const DocTreeStats& stats, const std::string& manifest_path) {
  return write_cache_manifest(compute_cache_inputs(graph, root), stats, manifest_path);
}

Status<os::Error> write_cache_manifest(CacheFingerprint inputs, const DocTreeStats& stats,
                                       const std::string& manifest_path) {
  DocTreeCacheManifest m{kDocTreeCacheVersion, std::move(inputs.fingerprint), std::move(inputs.inputs), stats};
  return vxb::write_doc_tree_cache_manifest_artifact(manifest_path, m);
}

std::optional<ReusableCorpus> load_reusable_corpus_file(const graph::EntityGraph& graph,
                                                        const std::filesystem::path& root,
                                                        const std::string& previous_corpus_path,
                                                        std::optional<CacheFingerprint>& inputs) {
  if (!os::stat(previous_corpus_path, true)) return std::nullopt;
  const std::string manifest_path =
      artifact_paths::resolve_artifact_path(root.string(), artifact_paths::ArtifactFile::DocTreeCache);
  auto manifest = vxb::read_doc_tree_cache_manifest_artifact(manifest_path);
  if (!manifest || manifest->version != kDocTreeCacheVersion) return std::nullopt;
  inputs = compute_cache_inputs(graph, root);
  if (inputs->fingerprint != manifest->fingerprint) return std::nullopt;
  auto bytes = vxb::read_artifact_bytes(previous_corpus_path, vxb::ArtifactKind::DocTree);
  if (!bytes) return std::nullopt;
  auto doc = vxb::decode_record<DocTreeDocument>(bytes.value(), vxb::ArtifactKind::DocTree, vxb::kDocTreeSchemaVersion);
  if (!doc) return std::nullopt;
  return ReusableCorpus{std::move(doc).value(), manifest->stats, std::move(bytes).value(), *inputs};
}

std::optional<std::pair<DocTreeDocument, DocTreeStats>> load_reusable_corpus(const graph::EntityGraph& graph,
                                                                             const std::filesystem::path& root,
                                                                             const std::string& previous_corpus_path) {
  std::optional<CacheFingerprint> inputs;
  auto reusable = load_reusable_corpus_file(graph, root, previous_corpus_path, inputs);
  if (!reusable) return std::nullopt;
  return std::pair<DocTreeDocument, DocTreeStats>{std::move(reusable->document), reusable->stats};
}

DocTreeCacheHealth load_cache_health(const std::filesystem::path& root,
                                     const std::optional<std::string>& snapshot_dir) {
  const std::string path =
      artifact_paths::resolve_artifact_path_in(root.string(), artifact_paths::ArtifactFile::DocTreeCache, snapshot_dir);
  DocTreeCacheHealth health;
  if (!os::stat(path, true)) return health;
  health.exists = true;
  auto manifest = vxb::read_doc_tree_cache_manifest_artifact(path);
  if (!manifest) return health;
  health.version = manifest->version;
  health.input_count = manifest->inputs.size();
  for (const DocTreeCacheInput& i : manifest->inputs)
    health.total_input_bytes =
        i.bytes > UINT64_MAX - health.total_input_bytes ? UINT64_MAX : health.total_input_bytes + i.bytes;
  health.stats = manifest->stats;
  return health;
}

}  // namespace vellix::doc_tree
