// incremental_manifest — building, storing and loading the manifest (see incremental_manifest.hpp).
#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/cbor.hpp"
#include "base/hash.hpp"
#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "base/os/work_pool.hpp"
#include "base/text.hpp"
#include "base/time.hpp"
#include "doc_tree/doc_tree.hpp"
#include "fulltext/codec.hpp"
#include "vellix_core/artifacts/vxb_reuse.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/store/analysis_record.hpp"
#include "vellix_core/store/artifact_paths.hpp"
#include "vellix_core/store/derived_cache.hpp"
#include "vellix_core/store/incremental_manifest.hpp"
#include "vellix_core/store/vxb_artifacts.hpp"

namespace vellix::incremental_manifest {

// What the graph and the document hold from one file, as positions in them rather than copies of
// their texts: each list ordered by the text its items stand for, without two of the same text.
struct SliceLists {
  std::vector<graph::NodeIndex> entities;
  std::vector<graph::EdgeIndex> edges;
  std::vector<const doc_tree::IndexNode*> nodes;
};

namespace {

using Row = std::pair<std::string_view, std::string_view>;  // extension, identifier

// The parsers given by role have identifiers of our own choosing; changing one re-marks every
// file of that kind as "parser_or_adapter_version_changed" on the next build.
constexpr std::array kParserVersions{
    Row{"c", "tree-sitter-c"},
    Row{"h", "tree-sitter-c"},
    Row{"cc", "tree-sitter-cpp"},
    Row{"hh", "tree-sitter-cpp"},
    Row{"cpp", "tree-sitter-cpp"},
    Row{"cxx", "tree-sitter-cpp"},
    Row{"hpp", "tree-sitter-cpp"},
    Row{"hxx", "tree-sitter-cpp"},
    Row{"py", "tree-sitter-python"},
    Row{"pyw", "tree-sitter-python"},
    Row{"go", "tree-sitter-go"},
    Row{"java", "tree-sitter-java"},
    Row{"js", "tree-sitter-javascript"},
    Row{"jsx", "tree-sitter-javascript"},
    Row{"mjs", "tree-sitter-javascript"},
    Row{"cjs", "tree-sitter-javascript"},
    Row{"ts", "tree-sitter-typescript"},
    Row{"tsx", "tree-sitter-typescript"},
    Row{"rs", "tree-sitter-rust"},
    Row{"md", "cmark-gfm"},
    Row{"pdf", "poppler-cpp"},
    Row{"ipynb", "ipynb-json"},
    Row{"doc", "zip-xml"},
    Row{"docx", "zip-xml"},
};
constexpr std::string_view kGenericParser = "generic-text";

constexpr std::string_view kSourceAdapters = "source-adapters-v3";
constexpr std::string_view kDocumentAdapters = "document-adapters-v3";
constexpr std::array kAdapterVersions{
    Row{"rs", "vellix-core-v3"},     Row{"toml", "vellix-core-v3"}, Row{"md", "markdown-docs-v3"},
    Row{"c", kSourceAdapters},       Row{"h", kSourceAdapters},     Row{"cc", kSourceAdapters},
    Row{"hh", kSourceAdapters},      Row{"cpp", kSourceAdapters},   Row{"cxx", kSourceAdapters},
    Row{"hpp", kSourceAdapters},     Row{"hxx", kSourceAdapters},   Row{"py", kSourceAdapters},
    Row{"pyw", kSourceAdapters},     Row{"go", kSourceAdapters},    Row{"java", kSourceAdapters},
    Row{"js", kSourceAdapters},      Row{"jsx", kSourceAdapters},   Row{"mjs", kSourceAdapters},
    Row{"cjs", kSourceAdapters},     Row{"ts", kSourceAdapters},    Row{"tsx", kSourceAdapters},
    Row{"zig", kSourceAdapters},     Row{"pdf", kDocumentAdapters}, Row{"doc", kDocumentAdapters},
    Row{"docx", kDocumentAdapters},  Row{"txt", kDocumentAdapters}, Row{"text", kDocumentAdapters},
    Row{"rst", kDocumentAdapters},   Row{"log", kDocumentAdapters}, Row{"adoc", kDocumentAdapters},
    Row{"ipynb", kDocumentAdapters},
};
constexpr std::string_view kGenericAdapter = "workspace-input-v3";

// The text after the last "." of the whole path, or the whole path.
std::string_view extension_of(std::string_view path) {
  size_t dot = path.rfind('.');
  return dot == std::string_view::npos ? path : path.substr(dot + 1);
}

template <size_t N>
std::string_view look_up(const std::array<Row, N>& table, std::string_view path, std::string_view otherwise) {
  std::string_view ext = extension_of(path);
  for (const auto& [e, id] : table)
    if (e == ext) return id;
  return otherwise;
}

// Inputs that no graph or DocTree names, taken when they are regular files (links followed).
constexpr std::string_view kRootInputs[] = {"vellix.toml", ".gitignore", ".vellixignore", ".vellyxignore"};

constexpr size_t kReadBuffer = size_t{256} << 10;

// The registries, in their order: adr, features, layers, quality-baseline, landmines, invariants,
// doc-symbols.
constexpr std::string_view kRegistryPaths[] = {
    ".vellix/registries/adr.vx",        ".vellix/registries/features.vx",
    ".vellix/registries/layers.vx",     ".vellix/registries/quality-baseline.vx",
    ".vellix/registries/landmines.vx",  ".vellix/registries/invariants.vx",
    ".vellix/registries/doc-symbols.vx"};

// Adds the fixed inputs that are regular files (links followed) to the attributed paths, then
// sorts them by bytes without duplicates: the input list of a build.
void add_fixed_inputs(const std::string& root, std::vector<std::string_view>& inputs) {
  auto take_if_file = [&](std::string_view rel) {
    if (os::is_regular_file(os::join_path(root, rel), /*follow_symlinks=*/true)) inputs.push_back(rel);
  };
  for (std::string_view rel : kRootInputs) take_if_file(rel);
  for (std::string_view rel : kRegistryPaths) take_if_file(rel);
  std::sort(inputs.begin(), inputs.end());
  inputs.erase(std::unique(inputs.begin(), inputs.end()), inputs.end());
}

std::string relation_key(std::string_view from, graph::RelationKind kind, std::string_view to) {
  std::string_view name = graph::model::relation_kind_name(kind);
  std::string key;
  key.reserve(from.size() + name.size() + to.size() + 8);
  key.append(from).append(" --").append(name).append("--> ").append(to);
  return key;
}

std::string edge_key(const graph::EntityGraph& graph, graph::EdgeIndex i) {
  const auto edge = graph.edge(i);
  return relation_key(graph.entity(edge.source).id, edge.kind, graph.entity(edge.target).id);
}

// Of a stored manifest, what decides a new slice's state. It is read through the same field
// tables as the whole manifest, so it is had exactly when load_manifest would give one; each
// slice's lists are let go as soon as that slice is read.
struct PreviousSlice {
  std::string path;
  std::string fingerprint;
  std::string parser_version;
  std::string adapter_version;
};
struct PreviousManifest {
  uint32_t schema_version = 0;
  std::string generated_at;
  std::string workspace;
  IncrementalTotals totals;
  std::vector<PreviousSlice> slices;
};

namespace r = records::read;

PreviousSlice kept_of(IncrementalSlice&& s) {
  return {std::move(s.path), std::move(s.fingerprint), std::move(s.parser_version), std::move(s.adapter_version)};
}

// The codec of the slices list (r::List<r::Rec<IncrementalSlice>>) that keeps only PreviousSlice.
struct KeptSlices {
  using T = std::vector<PreviousSlice>;
  static r::ReadStatus read(r::Source& s, T& out) {
    out.clear();
    return r::read_list_with(
        s, sizeof(PreviousSlice), &out, [](void* l, size_t n) { static_cast<T*>(l)->reserve(n); },
        [](r::Source& src, void* l) -> r::ReadStatus {
          IncrementalSlice one;
          r::ReadStatus st = r::Rec<IncrementalSlice>::read(src, one);
          if (st) static_cast<T*>(l)->push_back(kept_of(std::move(one)));
          return st;
        });
  }
  static bool fast_cbor(cbor::Decoder& d, T& out) {
    out.clear();
    uint64_t n;
    if (!d.try_begin_array(n)) return false;
    const size_t start = d.offset();
    if (n) out.reserve(static_cast<size_t>(std::min<uint64_t>(n, r::kListReserveBytes / sizeof(PreviousSlice))));
    for (uint64_t k = 0; k < n; ++k) {
      if (out.size() == out.capacity()) r::grow_list(out, n, d.offset() - start, d.remaining());
      IncrementalSlice one;
      if (!r::Rec<IncrementalSlice>::fast_cbor(d, one)) return false;
      out.push_back(kept_of(std::move(one)));
    }
    d.end_container();
    return true;
  }
  static json::Value write(const T&) { return json::Value(json::Array{}); }  // never written
  static bool empty(const T& v) { return v.empty(); }
};

// The table of IncrementalManifest with KeptSlices for its slices.
const r::Table& record_table(const PreviousManifest*) {
  using R = PreviousManifest;
  static const r::Table t("IncrementalManifest", {
                                                     r::required<&R::schema_version, r::U32>("schema_version"),
                                                     r::required<&R::generated_at, r::Str>("generated_at"),
                                                     r::required<&R::workspace, r::Str>("workspace"),
                                                     r::required<&R::totals, r::Rec<IncrementalTotals>>("totals"),
                                                     r::required<&R::slices, KeptSlices>("slices"),
                                                 });
  return t;
}

std::optional<PreviousManifest> load_previous_manifest(const std::string& root) {
  const std::string path =
      artifact_paths::resolve_artifact_path(root, artifact_paths::ArtifactFile::IncrementalManifest);
  auto manifest =
      vxb::read_streamed_record_artifact_file<PreviousManifest>(path, vxb::ArtifactKind::IncrementalManifest, 1);
  if (!manifest.ok()) return std::nullopt;
  return std::move(manifest).value();
}

// Orders `items` by the text `text_of` gives for each and keeps one of each text.
template <class T, class TextOf>
void sort_unique_by_text(std::vector<T>& items, const TextOf& text_of) {
  std::sort(items.begin(), items.end(), [&](const T& a, const T& b) { return text_of(a) < text_of(b); });
  items.erase(std::unique(items.begin(), items.end(), [&](const T& a, const T& b) { return text_of(a) == text_of(b); }),
              items.end());
}

// The same for relations, whose keys are made once each for the ordering rather than at every
// comparison; only their positions are kept.
void sort_unique_edges(const graph::EntityGraph& graph, std::vector<graph::EdgeIndex>& edges) {
  if (edges.size() < 2) return;
  std::vector<std::pair<std::string, graph::EdgeIndex>> keyed;
  keyed.reserve(edges.size());
  for (graph::EdgeIndex e : edges) keyed.emplace_back(edge_key(graph, e), e);
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  edges.clear();
  for (size_t i = 0; i < keyed.size(); ++i)
    if (i == 0 || keyed[i].first != keyed[i - 1].first) edges.push_back(keyed[i].second);
}

// What the graph and the document hold from each file, keyed by views of their own texts; every
// list ordered and without duplicates, on the pool. An ordered list without duplicates does not
// depend on the order its items came in.
std::unordered_map<std::string_view, SliceLists> attribute(const graph::EntityGraph& graph,
                                                           const doc_tree::DocTreeDocument* document, size_t threads) {
  std::unordered_map<std::string_view, SliceLists> by_path;
  for (graph::NodeIndex n = 0; n < graph.node_count(); ++n) {
    const graph::Entity& e = graph.entity(n);
    if (!e.file_path.empty()) by_path[e.file_path].entities.push_back(n);
  }
  const size_t edge_count = graph.edge_count();
  for (size_t i = 0; i < edge_count; ++i) {
    const auto edge = graph.edge(static_cast<graph::EdgeIndex>(i));
    const graph::Entity& from = graph.entity(edge.source);
    const graph::Entity& to = graph.entity(edge.target);
    // A relation inside one file is listed once; one between two files under both.
    const bool in_source = !from.file_path.empty();
    const bool in_target = !to.file_path.empty() && to.file_path != from.file_path;
    if (in_source) by_path[from.file_path].edges.push_back(static_cast<graph::EdgeIndex>(i));
    if (in_target) by_path[to.file_path].edges.push_back(static_cast<graph::EdgeIndex>(i));
  }
  if (document) {
    for (const doc_tree::IndexNode* node : document->preorder_nodes()) {
      if (!node->source_path || node->source_path->empty() || *node->source_path == ".") continue;
      by_path[*node->source_path].nodes.push_back(node);
    }
  }
  std::vector<SliceLists*> lists;
  lists.reserve(by_path.size());
  for (auto& [path, attribution] : by_path) lists.push_back(&attribution);
  os::parallel_for(lists.size(), threads, [&](size_t i) {
    sort_unique_by_text(lists[i]->entities, [&](graph::NodeIndex n) -> std::string_view { return graph.entity(n).id; });
    sort_unique_edges(graph, lists[i]->edges);
    sort_unique_by_text(lists[i]->nodes, [](const doc_tree::IndexNode* n) -> std::string_view { return n->node_id; });
  });
  return by_path;
}

}  // namespace

std::string_view parser_version_for_path(std::string_view path) {
  return look_up(kParserVersions, path, kGenericParser);
}

std::string_view adapter_version_for_path(std::string_view path) {
  return look_up(kAdapterVersions, path, kGenericAdapter);
}

std::vector<FileContent> fingerprint_files(const std::string& root, std::span<const std::string_view> paths,
                                           size_t threads) {
  std::vector<FileContent> out(paths.size());
  auto dir = os::RootDir::open(root);
  if (!dir || paths.empty()) return out;
  const size_t workers = os::pool_size(threads, paths.size());
  const size_t block = std::clamp<size_t>(paths.size() / (workers * 8), 1, 256);
  const size_t blocks = (paths.size() + block - 1) / block;
  os::parallel_for(blocks, threads, [&](size_t b) {
    std::vector<char> buffer(kReadBuffer);
    for (size_t i = b * block; i < std::min(paths.size(), (b + 1) * block); ++i) {
      hash::Fnv1a64 h;
      auto n = dir->read_file_chunked(paths[i], buffer, [&](std::string_view chunk) { h.update(chunk); });
      if (n) out[i] = {true, h.value(), *n};
    }
  });
  return out;
}

IncrementalManifest build_manifest(const std::string& root, const graph::EntityGraph& graph,
                                   const doc_tree::DocTreeDocument* document, bool force, size_t threads) {
  return build_manifest(root, graph, document, force, threads, &fingerprint_files);
}

IncrementalManifest build_manifest(const std::string& root, const graph::EntityGraph& graph,
                                   const doc_tree::DocTreeDocument* document, bool force, size_t threads,
                                   FingerprintFiles fingerprint, std::string* basis) {
  const ManifestEncoder encoder(root, graph, document, force, threads, fingerprint);
  if (basis != nullptr) *basis = encoder.basis();
  return encoder.manifest();
}

struct ManifestEncoder::State {
  const std::string& root;
  const graph::EntityGraph& graph;
  const doc_tree::DocTreeDocument* document;
  size_t threads = 0;
  std::vector<std::string_view> inputs;  // ordered by bytes
  std::vector<FileContent> contents;     // of each input
  std::vector<SliceLists> lists;         // of each input
  std::vector<SliceState> states;        // of each input
  std::vector<std::string_view> reasons;
  IncrementalManifest head;  // all but the slices

  // The slice of input `i`, its texts made from the graph and the document.
  IncrementalSlice slice(size_t i) const {
    IncrementalSlice s;
    s.path = std::string(inputs[i]);
    s.parser_version = std::string(parser_version_for_path(s.path));
    s.adapter_version = std::string(adapter_version_for_path(s.path));
    const SliceLists& l = lists[i];
    s.graph_entities.reserve(l.entities.size());
    for (graph::NodeIndex n : l.entities) s.graph_entities.push_back(graph.entity(n).id);
    s.graph_edges.reserve(l.edges.size());
    for (graph::EdgeIndex e : l.edges) s.graph_edges.push_back(edge_key(graph, e));
    s.doc_tree_nodes.reserve(l.nodes.size());
    for (const doc_tree::IndexNode* node : l.nodes) s.doc_tree_nodes.push_back(node->node_id);
    s.search_records = s.doc_tree_nodes;
    s.state = states[i];
    s.reason = std::string(reasons[i]);
    if (contents[i].read) {
      s.fingerprint = hash::hex16(contents[i].hash);
      s.bytes = contents[i].bytes;
    } else {
      s.fingerprint = std::string(kMissingFingerprint);
    }
    return s;
  }
};

ManifestEncoder::ManifestEncoder(const std::string& root, const graph::EntityGraph& graph,
                                 const doc_tree::DocTreeDocument* document, bool force, size_t threads,
                                 FingerprintFiles fingerprint)
    : state_(std::make_unique<State>(State{root, graph, document, threads, {}, {}, {}, {}, {}, {}})) {
  State& st = *state_;
  // The stored manifest is decoded while the graph is attributed: two independent reads. Only
  // what a slice's state is decided by is kept of it.
  std::optional<PreviousManifest> previous_manifest;
  std::unordered_map<std::string_view, const PreviousSlice*> previous_by_path;
  std::unordered_map<std::string_view, SliceLists> by_path;
  os::parallel_for(2, threads, [&](size_t task) {
    if (task == 0) {
      previous_manifest = load_previous_manifest(root);
      if (!previous_manifest) return;
      previous_by_path.reserve(previous_manifest->slices.size());
      for (const PreviousSlice& s : previous_manifest->slices) previous_by_path[s.path] = &s;  // the last one wins
    } else {
      by_path = attribute(graph, document, threads);
    }
  });

  st.inputs.reserve(by_path.size());
  for (const auto& [path, lists] : by_path) st.inputs.push_back(path);
  add_fixed_inputs(root, st.inputs);
  st.contents = fingerprint(root, st.inputs, threads);

  const size_t n = st.inputs.size();
  st.lists.resize(n);
  st.states.resize(n);
  st.reasons.resize(n);
  IncrementalTotals& t = st.head.totals;
  for (size_t i = 0; i < n; ++i) {
    if (auto it = by_path.find(st.inputs[i]); it != by_path.end()) st.lists[i] = std::move(it->second);
    ++t.slices;
    if (!st.contents[i].read) {
      st.states[i] = SliceState::Missing;
      st.reasons[i] = "input_file_missing";
      continue;
    }
    const std::string fingerprint_text = hash::hex16(st.contents[i].hash);
    auto prev = previous_by_path.find(st.inputs[i]);
    if (prev == previous_by_path.end()) {
      st.states[i] = SliceState::Rebuilt;
      st.reasons[i] = "new_slice";
    } else if (force) {
      st.states[i] = SliceState::Rebuilt;
      st.reasons[i] = "forced_rebuild";
    } else if (fingerprint_text != prev->second->fingerprint) {
      st.states[i] = SliceState::Rebuilt;
      st.reasons[i] = "content_or_metadata_changed";
    } else if (parser_version_for_path(st.inputs[i]) != prev->second->parser_version ||
               adapter_version_for_path(st.inputs[i]) != prev->second->adapter_version) {
      st.states[i] = SliceState::Rebuilt;
      st.reasons[i] = "parser_or_adapter_version_changed";
    } else {
      st.states[i] = SliceState::Reused;
      st.reasons[i] = "fingerprint_unchanged";
    }
    (st.states[i] == SliceState::Reused ? t.reused_slices : t.rebuilt_slices) += 1;
    t.bytes += st.contents[i].bytes;
    t.entities += st.lists[i].entities.size();
    t.edges += st.lists[i].edges.size();
    t.doc_tree_nodes += st.lists[i].nodes.size();
    t.search_records += st.lists[i].nodes.size();
  }

  st.head.schema_version = 1;
  st.head.generated_at = time::now_rfc3339_z();
  st.head.workspace = text::from_utf8_lossy(root);
}

ManifestEncoder::~ManifestEncoder() = default;

const IncrementalTotals& ManifestEncoder::totals() const { return state_->head.totals; }

IncrementalManifest ManifestEncoder::manifest() const {
  const State& st = *state_;
  IncrementalManifest m = st.head;
  m.slices.resize(st.inputs.size());
  os::parallel_for(st.inputs.size(), st.threads, [&](size_t i) { m.slices[i] = st.slice(i); });
  return m;
}

Status<os::Error> ManifestEncoder::encode(const os::ByteSink& sink,
                                          const std::function<void(json::Value&)>& each) const {
  const State& st = *state_;
  const size_t n = st.inputs.size();
  std::string out;
  const records::read::StreamedMember slices[] = {{"slices", [n](std::string& to) { cbor::append_head(to, 4, n); }}};
  records::read::encode_record_cbor(out, records::read::table_of<IncrementalManifest>(), &st.head, slices, each);
  if (auto sent = sink(out); !sent.ok()) return sent;
  // A window of slices at a time, encoded side by side in runs and handed on in order, so that
  // no more than a window's records and bytes are held. An editor sees the records one after
  // another, as encode_incremental_manifest_cbor hands them to it.
  constexpr size_t kSlicesPerRun = 256;
  constexpr size_t kRunsPerWindow = 16;
  const records::read::Table& table = records::read::table_of<IncrementalSlice>();
  std::vector<std::string> runs(kRunsPerWindow);
  for (size_t window = 0; window < n; window += kSlicesPerRun * kRunsPerWindow) {
    const size_t count = std::min(kRunsPerWindow, (n - window + kSlicesPerRun - 1) / kSlicesPerRun);
    os::parallel_for(count, each ? 1 : st.threads, [&](size_t run) {
      const size_t begin = window + run * kSlicesPerRun;
      const size_t end = std::min(n, begin + kSlicesPerRun);
      runs[run].clear();
      for (size_t i = begin; i < end; ++i) {
        const IncrementalSlice s = st.slice(i);
        records::read::encode_record_cbor(runs[run], table, &s, {}, each);
      }
    });
    for (size_t run = 0; run < count; ++run)
      if (auto sent = sink(runs[run]); !sent.ok()) return sent;
  }
  return ok_unit();
}

namespace {

constexpr std::string_view kBasisEntry = "manifest-basis.bin";
constexpr std::string_view kBasisMagic = "VXMBAS01";
constexpr std::uint64_t kMaxBasisEntryBytes = 4096;
// The digests of the compressed pieces of the manifest file of a SHA-256 (vxb::PieceDigests).
constexpr std::string_view kPiecesEntry = "manifest-pieces.bin";
constexpr std::string_view kPiecesMagic = "VXMPIECES1";
constexpr std::uint64_t kMaxPiecesEntryBytes = std::uint64_t{16} << 20;

// Feeds a SHA-256 through a buffer, so that many small texts cost one update per megabyte.
class BasisHash {
 public:
  void text(std::string_view t) {
    number(t.size());
    put(t);
  }
  void number(std::uint64_t v) {
    char b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<char>(v >> (8 * i) & 0xFF);
    put(std::string_view(b, 8));
  }
  std::string finish() {
    sha_.update(buffer_);
    return sha_.finish_hex();
  }

 private:
  void put(std::string_view bytes) {
    buffer_.append(bytes);
    if (buffer_.size() >= (std::size_t{1} << 20)) {
      sha_.update(buffer_);
      buffer_.clear();
    }
  }
  hash::Sha256 sha_;
  std::string buffer_;
};

std::string basis_key(const std::string& file_sha256) {
  const std::string program = analysis_record::program_identity();
  if (program.empty() || file_sha256.empty()) return {};
  return program + "\n" + file_sha256;
}

}  // namespace

namespace {

// Of the document's nodes in pre-order (none: no document).
std::string nodes_basis_part(const std::vector<const doc_tree::IndexNode*>* nodes) {
  BasisHash h;
  if (nodes != nullptr) {
    h.number(nodes->size() + 1);
    for (const doc_tree::IndexNode* node : *nodes) {
      h.text(node->node_id);
      h.number(node->source_path ? 1 : 0);
      if (node->source_path) h.text(*node->source_path);
    }
  }
  return h.finish();
}

std::string doc_tree_basis_part(const doc_tree::DocTreeDocument* document) {
  if (document == nullptr) return nodes_basis_part(nullptr);
  const std::vector<const doc_tree::IndexNode*> nodes = document->preorder_nodes();
  return nodes_basis_part(&nodes);
}

std::string graph_part(const graph::EntityGraph& graph, bool relations) {
  BasisHash h;
  if (!relations) {
    h.number(graph.node_count());
    for (graph::NodeIndex n = 0; n < graph.node_count(); ++n) {
      const graph::Entity& e = graph.entity(n);
      h.text(e.id);
      h.text(e.file_path);
    }
  } else {
    h.number(graph.edge_count());
    for (size_t i = 0; i < graph.edge_count(); ++i) {
      const auto edge = graph.edge(static_cast<graph::EdgeIndex>(i));
      h.number(edge.source);
      h.number(static_cast<std::uint64_t>(edge.kind));
      h.number(edge.target);
    }
  }
  return h.finish();
}

bool same_contents(std::span<const FileContent> a, std::span<const FileContent> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const FileContent& x, const FileContent& y) {
    return x.read == y.read && x.hash == y.hash && x.bytes == y.bytes;
  });
}

// manifest_basis with the DocTree's part given, or taken from `kept` or else `document` when not;
// with `kept`, the graph's parts are its own, and the basis made is kept there (or taken from it,
// when it was made of the same inputs, contents and DocTree part).
std::string basis_of(const std::string& root, const graph::EntityGraph& graph,
                     const doc_tree::DocTreeDocument* document, const std::string* doc_tree_part,
                     std::span<const std::string_view> inputs, std::span<const FileContent> contents,
                     BasisParts* kept = nullptr) {
  std::string parts[3];
  if (doc_tree_part == nullptr && kept != nullptr && kept->doc_tree) doc_tree_part = &*kept->doc_tree;
  if (kept != nullptr && !kept->made.empty() && doc_tree_part != nullptr && kept->made_doc_tree == *doc_tree_part &&
      std::equal(inputs.begin(), inputs.end(), kept->made_inputs.begin(), kept->made_inputs.end()) &&
      same_contents(contents, kept->made_contents))
    return kept->made;
  if (kept != nullptr) {
    parts[0] = kept->entities;
    parts[1] = kept->relations;
  }
  if (doc_tree_part != nullptr) parts[2] = *doc_tree_part;
  // The independent streams left to take, on the pool, joined in a fixed order.
  std::vector<std::size_t> left;
  if (kept == nullptr) left = {0, 1};
  if (doc_tree_part == nullptr) left.push_back(2);
  os::parallel_for(left.size(), 0, [&](size_t i) {
    const std::size_t part = left[i];
    parts[part] = part == 2 ? doc_tree_basis_part(document) : graph_part(graph, part == 1);
  });
  BasisHash h;
  h.text(text::from_utf8_lossy(root));
  for (const std::string& part : parts) h.text(part);
  h.number(inputs.size());
  for (size_t i = 0; i < inputs.size() && i < contents.size(); ++i) {
    h.text(inputs[i]);
    h.number(contents[i].read ? 1 : 0);
    h.number(contents[i].read ? contents[i].hash : 0);
    h.number(contents[i].read ? contents[i].bytes : 0);
  }
  std::string basis = h.finish();
  if (kept != nullptr) {
    kept->made = basis;
    kept->made_doc_tree = parts[2];
    kept->made_inputs.assign(inputs.begin(), inputs.end());
    kept->made_contents.assign(contents.begin(), contents.end());
  }
  return basis;
}

// The paths of the graph's entities, each run of one file's entities once (build_manifest's
// input list sorts and joins them).
void add_entity_paths(const graph::EntityGraph& graph, std::vector<std::string_view>& inputs) {
  for (graph::NodeIndex n = 0; n < graph.node_count(); ++n) {
    const graph::Entity& e = graph.entity(n);
    if (!e.file_path.empty() && (inputs.empty() || inputs.back() != e.file_path)) inputs.push_back(e.file_path);
  }
}

constexpr std::string_view kAttributionEntry = "doc-tree-attribution.bin";
constexpr std::string_view kAttributionMagic = "VXDTATT1";
constexpr std::uint64_t kMaxAttributionEntryBytes = std::uint64_t{256} << 20;

}  // namespace

std::string manifest_basis(const std::string& root, const graph::EntityGraph& graph,
                           const doc_tree::DocTreeDocument* document, std::span<const std::string_view> inputs,
                           std::span<const FileContent> contents) {
  return basis_of(root, graph, document, nullptr, inputs, contents);
}

std::string ManifestEncoder::basis(BasisParts* parts) const {
  return basis_of(state_->root, state_->graph, state_->document, nullptr, state_->inputs, state_->contents, parts);
}

BasisParts graph_basis_parts(const graph::EntityGraph& graph) {
  BasisParts parts;
  os::parallel_for(2, 0,
                   [&](size_t part) { (part == 0 ? parts.entities : parts.relations) = graph_part(graph, part == 1); });
  return parts;
}

DocTreeAttribution doc_tree_attribution(const doc_tree::DocTreeDocument* document) {
  DocTreeAttribution out;
  if (document == nullptr) {
    out.basis_part = nodes_basis_part(nullptr);
    return out;
  }
  // The basis part and the paths are two independent passes over the same nodes.
  const std::vector<const doc_tree::IndexNode*> nodes = document->preorder_nodes();
  os::parallel_for(2, 0, [&](size_t task) {
    if (task == 0) {
      out.basis_part = nodes_basis_part(&nodes);
      return;
    }
    std::unordered_set<std::string_view> seen;
    for (const doc_tree::IndexNode* node : nodes) {
      if (node->source_path && !node->source_path->empty() && *node->source_path != "." &&
          seen.insert(*node->source_path).second)
        out.paths.push_back(*node->source_path);
    }
  });
  return out;
}

void keep_doc_tree_attribution(const std::string& root, const std::string& doc_tree_sha256,
                               const DocTreeAttribution& attribution) {
  const std::string key = basis_key(doc_tree_sha256);
  if (key.empty()) return;
  fulltext::codec::ByteWriter out;
  out.text(attribution.basis_part);
  out.u64(attribution.paths.size());
  for (const std::string& path : attribution.paths) out.text(path);
  derived_cache::write_keyed_entry(root, kAttributionEntry, kAttributionMagic, key, out.buffer());
}

std::optional<DocTreeAttribution> kept_doc_tree_attribution(const std::string& root,
                                                            const std::string& doc_tree_sha256) {
  const std::optional<std::string> kept = derived_cache::read_keyed_entry(
      root, kAttributionEntry, kAttributionMagic, basis_key(doc_tree_sha256), kMaxAttributionEntryBytes);
  if (!kept) return std::nullopt;
  fulltext::codec::ByteReader in(*kept);
  DocTreeAttribution out;
  out.basis_part = std::string(in.text());
  for (std::uint64_t n = in.u64(); n > 0 && !in.failed(); --n) out.paths.emplace_back(in.text());
  if (in.failed() || !in.at_end()) return std::nullopt;
  return out;
}

void keep_manifest_basis(const std::string& root, const std::string& file_sha256, const std::string& basis,
                         const IncrementalTotals& totals) {
  const std::string key = basis_key(file_sha256);
  if (key.empty() || basis.empty()) return;
  fulltext::codec::ByteWriter out;
  out.text(basis);
  for (std::uint64_t v : {totals.slices, totals.reused_slices, totals.rebuilt_slices, totals.bytes, totals.entities,
                          totals.edges, totals.doc_tree_nodes, totals.search_records})
    out.u64(v);
  derived_cache::write_keyed_entry(root, kBasisEntry, kBasisMagic, key, out.buffer());
}

std::optional<std::string> restamp_manifest_cbor(std::string_view start, std::string_view stamp) {
  cbor::Decoder in(start);
  auto members = in.begin_map();
  if (!members.ok() || members.value() != 5) return std::nullopt;
  auto key = in.read_text();
  if (!key.ok() || key.value() != "schema_version") return std::nullopt;
  auto schema = in.read_number();
  if (!schema.ok() || schema.value().to_u64() != std::optional<uint64_t>(1)) return std::nullopt;
  key = in.read_text();
  if (!key.ok() || key.value() != "generated_at") return std::nullopt;
  const std::size_t stamp_begins = in.offset();
  auto previous = in.read_text();
  if (!previous.ok() || previous.value().size() != stamp.size()) return std::nullopt;
  const std::size_t stamp_ends = in.offset();
  std::string out;
  out.reserve(start.size());
  out.append(start.substr(0, stamp_begins));
  cbor::append_head(out, 3, stamp.size());
  out.append(stamp);
  out.append(start.substr(stamp_ends));
  return out;
}

namespace {

void append_text(std::string& out, std::string_view text) {
  cbor::append_head(out, 3, text.size());
  out.append(text);
}

// The items of `in` from `from` to where it stands, as they were stored.
void copy_since(std::string& out, const cbor::Decoder& in, std::string_view bytes, std::size_t from) {
  out.append(bytes.substr(from, in.offset() - from));
}

// The stored totals member with the readable slices counted reused; nothing unless it holds, in
// the encoder's order, the slice counts `kept` has.
bool reuse_every_slice_in_totals(cbor::Decoder& in, std::string_view bytes, const IncrementalTotals& kept,
                                 std::string& out) {
  auto members = in.begin_map();
  if (!members.ok()) return false;
  cbor::append_head(out, 5, members.value());
  for (std::uint64_t m = 0; m < members.value(); ++m) {
    auto key = in.read_text();
    if (!key.ok()) return false;
    append_text(out, key.value());
    const std::size_t value_begins = in.offset();
    const std::uint64_t* expected = key.value() == "slices"           ? &kept.slices
                                    : key.value() == "reused_slices"  ? &kept.reused_slices
                                    : key.value() == "rebuilt_slices" ? &kept.rebuilt_slices
                                                                      : nullptr;
    if (expected == nullptr) {
      if (!in.skip().ok()) return false;
      copy_since(out, in, bytes, value_begins);
      continue;
    }
    auto value = in.read_number();
    if (!value.ok() || value.value().to_u64() != std::optional<std::uint64_t>(*expected)) return false;
    const std::uint64_t now = key.value() == "reused_slices"    ? kept.reused_slices + kept.rebuilt_slices
                              : key.value() == "rebuilt_slices" ? 0
                                                                : kept.slices;
    cbor::append_head(out, 0, now);
  }
  in.end_container();
  return true;
}

// One stored slice with its state and reason those of an unchanged readable file, unless it is
// missing; counts the readable ones into `readable`. Nothing unless its state comes before its reason.
bool reuse_slice(cbor::Decoder& in, std::string_view bytes, std::string& out, std::uint64_t& readable) {
  auto members = in.begin_map();
  if (!members.ok()) return false;
  cbor::append_head(out, 5, members.value());
  std::optional<bool> missing;
  for (std::uint64_t m = 0; m < members.value(); ++m) {
    const std::size_t key_begins = in.offset();
    auto key = in.read_text();
    if (!key.ok()) return false;
    if (key.value() == "state") {
      auto state = in.read_text();
      if (!state.ok() || missing) return false;
      missing = state.value() == slice_state_name(SliceState::Missing);
      if (!*missing && state.value() != slice_state_name(SliceState::Rebuilt) &&
          state.value() != slice_state_name(SliceState::Reused))
        return false;
      append_text(out, key.value());
      append_text(out, *missing ? state.value() : slice_state_name(SliceState::Reused));
      if (!*missing) ++readable;
      continue;
    }
    if (key.value() == "reason") {
      if (!missing) return false;
      if (!*missing) {
        if (!in.read_text().ok()) return false;
        append_text(out, key.value());
        append_text(out, "fingerprint_unchanged");
        continue;
      }
    }
    if (!in.skip().ok()) return false;
    copy_since(out, in, bytes, key_begins);
  }
  in.end_container();
  return missing.has_value();
}

// The manifest payload `bytes` (stored whole, with the totals `kept`) as a build on its basis would
// make it: every readable slice reused because its fingerprint is unchanged, missing ones as they
// are, the totals counted so, and `generated_at` set to `stamp`. Nothing when it is not laid out
// as the encoder lays it out or its counts are not the kept ones.
std::optional<std::string> reuse_every_slice_cbor(std::string_view bytes, std::string_view stamp,
                                                  const IncrementalTotals& kept) {
  cbor::Decoder in(bytes);
  auto members = in.begin_map();
  if (!members.ok() || members.value() != 5) return std::nullopt;
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  cbor::append_head(out, 5, 5);
  bool slices_seen = false;
  for (int m = 0; m < 5; ++m) {
    const std::size_t key_begins = in.offset();
    auto key = in.read_text();
    if (!key.ok()) return std::nullopt;
    if (key.value() == "generated_at") {
      if (!in.read_text().ok()) return std::nullopt;
      append_text(out, key.value());
      append_text(out, stamp);
    } else if (key.value() == "totals") {
      append_text(out, key.value());
      if (!reuse_every_slice_in_totals(in, bytes, kept, out)) return std::nullopt;
    } else if (key.value() == "slices") {
      auto count = in.begin_array();
      if (!count.ok() || count.value() != kept.slices) return std::nullopt;
      append_text(out, key.value());
      cbor::append_head(out, 4, count.value());
      std::uint64_t readable = 0;
      for (std::uint64_t i = 0; i < count.value(); ++i)
        if (!reuse_slice(in, bytes, out, readable)) return std::nullopt;
      in.end_container();
      if (readable != kept.reused_slices + kept.rebuilt_slices) return std::nullopt;
      slices_seen = true;
    } else {
      if (!in.skip().ok()) return std::nullopt;
      copy_since(out, in, bytes, key_begins);
    }
  }
  in.end_container();
  if (!slices_seen || !in.finish().ok()) return std::nullopt;
  return out;
}

std::optional<vxb::PieceDigests> kept_pieces(const std::string& root, const std::string& file_sha256) {
  const std::optional<std::string> kept =
      derived_cache::read_keyed_entry(root, kPiecesEntry, kPiecesMagic, file_sha256, kMaxPiecesEntryBytes);
  if (!kept) return std::nullopt;
  return vxb::decode_piece_digests(*kept);
}

void keep_pieces(const std::string& root, const Result<std::string, os::Error>& written,
                 const vxb::PieceDigests& digests) {
  if (written.ok() && !digests.pieces.empty())
    derived_cache::write_keyed_entry(root, kPiecesEntry, kPiecesMagic, written.value(),
                                     vxb::encode_piece_digests(digests));
}

// write_unchanged_manifest from `document` or, when that is none, from `attribution`.
std::optional<UnchangedManifest> write_unchanged(const std::string& root, const graph::EntityGraph& graph,
                                                 const doc_tree::DocTreeDocument* document,
                                                 const DocTreeAttribution* attribution, const std::string& path,
                                                 size_t threads, FingerprintFiles fingerprint, BasisParts* parts) {
  const std::string stored_path =
      artifact_paths::resolve_artifact_path(root, artifact_paths::ArtifactFile::IncrementalManifest);
  auto stored = vxb::read_artifact_bytes(stored_path, vxb::ArtifactKind::IncrementalManifest);
  if (!stored.ok()) return std::nullopt;
  const std::string stored_sha256 = hash::sha256_hex(stored.value());
  const std::optional<std::string> kept =
      derived_cache::read_keyed_entry(root, kBasisEntry, kBasisMagic, basis_key(stored_sha256), kMaxBasisEntryBytes);
  if (!kept) return std::nullopt;
  fulltext::codec::ByteReader in(*kept);
  const std::string kept_basis(in.text());
  IncrementalTotals totals;
  for (std::uint64_t* v : {&totals.slices, &totals.reused_slices, &totals.rebuilt_slices, &totals.bytes,
                           &totals.entities, &totals.edges, &totals.doc_tree_nodes, &totals.search_records})
    *v = in.u64();
  if (in.failed() || !in.at_end()) return std::nullopt;

  std::vector<std::string_view> inputs;
  add_entity_paths(graph, inputs);
  if (attribution != nullptr) {
    inputs.insert(inputs.end(), attribution->paths.begin(), attribution->paths.end());
  } else if (document != nullptr) {
    for (const doc_tree::IndexNode* node : document->preorder_nodes()) {
      if (node->source_path && !node->source_path->empty() && *node->source_path != ".")
        inputs.push_back(*node->source_path);
    }
  }
  add_fixed_inputs(root, inputs);
  const std::vector<FileContent> contents = fingerprint(root, inputs, threads);
  if (basis_of(root, graph, document, attribution != nullptr ? &attribution->basis_part : nullptr, inputs, contents,
               parts) != kept_basis)
    return std::nullopt;

  const std::string stamp = time::now_rfc3339_z();
  // The stored file's piece digests, when they were kept for it: the writer checks them against it.
  const std::optional<vxb::PieceDigests> known = kept_pieces(root, stored_sha256);
  vxb::PieceDigests digests;
  if (totals.rebuilt_slices == 0) {
    std::optional<Result<std::string, os::Error>> written = vxb::write_cbor_artifact_file_with_new_start(
        path, vxb::ArtifactKind::IncrementalManifest, 1, stored.value(),
        [&](std::string_view start) { return restamp_manifest_cbor(start, stamp); }, known ? &*known : nullptr,
        &digests);
    if (written) {
      if (written->ok()) keep_manifest_basis(root, written->value(), kept_basis, totals);
      keep_pieces(root, *written, digests);
      return UnchangedManifest{std::move(*written), totals, stamp, stored_sha256, true};
    }
    // A stored payload in one stream longer than a piece has no first piece of its own to make
    // again: it is made again whole below, as after a build that rebuilt slices.
  }

  // The stored manifest rebuilt slices (a first build, an edit, a forced one), or is in one stream:
  // a build on the same basis finds each of them in it with its fingerprint and versions (the
  // program is part of the basis's key), so it reuses every readable slice and leaves missing ones
  // missing. An edit rebuilds a few slices, so most pieces come out again as they were stored: with
  // the stored file's digests kept, it is inflated in pieces side by side and those are copied.
  std::optional<std::string> reused;
  {
    std::optional<vxb::Payload> payload;
    if (known)
      payload =
          vxb::unpack_structured_view_in_pieces(stored.value(), vxb::ArtifactKind::IncrementalManifest, 1, *known);
    if (!payload) {
      auto whole = vxb::unpack_structured_view(stored.value(), vxb::ArtifactKind::IncrementalManifest, 1);
      if (!whole.ok()) return std::nullopt;
      payload = std::move(whole).value();
    }
    reused = reuse_every_slice_cbor(payload->bytes, stamp, totals);
  }
  if (!reused) return std::nullopt;
  totals.reused_slices += totals.rebuilt_slices;
  totals.rebuilt_slices = 0;
  Result<std::string, os::Error> written = vxb::write_cbor_artifact_file_streamed_reusing(
      path, vxb::ArtifactKind::IncrementalManifest, 1, [&](const os::ByteSink& sink) { return sink(*reused); },
      known ? std::string_view(stored.value()) : std::string_view(), known ? &*known : nullptr, &digests);
  if (written.ok()) keep_manifest_basis(root, written.value(), kept_basis, totals);
  keep_pieces(root, written, digests);
  return UnchangedManifest{std::move(written), totals, stamp, stored_sha256, false};
}

}  // namespace

std::optional<UnchangedManifest> write_unchanged_manifest(const std::string& root, const graph::EntityGraph& graph,
                                                          const doc_tree::DocTreeDocument* document,
                                                          const std::string& path, size_t threads,
                                                          FingerprintFiles fingerprint) {
  return write_unchanged(root, graph, document, nullptr, path, threads, fingerprint, nullptr);
}

std::optional<UnchangedManifest> write_unchanged_manifest(const std::string& root, const graph::EntityGraph& graph,
                                                          const DocTreeAttribution& document, const std::string& path,
                                                          size_t threads, FingerprintFiles fingerprint,
                                                          BasisParts* parts) {
  return write_unchanged(root, graph, nullptr, &document, path, threads, fingerprint, parts);
}

Result<std::string, os::Error> write_manifest_file(
    const std::string& root, const std::string& path,
    const std::function<Status<os::Error>(const os::ByteSink&)>& produce) {
  vxb::PieceDigests digests;
  Result<std::string, os::Error> written = vxb::write_cbor_artifact_file_streamed_reusing(
      path, vxb::ArtifactKind::IncrementalManifest, 1, produce, {}, nullptr, &digests);
  keep_pieces(root, written, digests);
  return written;
}

std::optional<IncrementalManifest> load_manifest(const std::string& root) {
  auto path = artifact_paths::resolve_artifact_path(root, artifact_paths::ArtifactFile::IncrementalManifest);
  auto manifest = vxb::read_incremental_manifest_artifact(path);
  if (!manifest) return std::nullopt;
  return std::move(manifest).value();
}

Result<std::string, os::Error> write_manifest(const std::string& root, const IncrementalManifest& manifest) {
  auto path = artifact_paths::resolve_artifact_path(root, artifact_paths::ArtifactFile::IncrementalManifest);
  auto written = vxb::write_incremental_manifest_artifact(path, manifest);
  if (!written) return Err(std::move(written).error());
  return path;
}

}  // namespace vellix::incremental_manifest
