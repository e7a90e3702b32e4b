#include "vellix_core/corpus/corpus_cache.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <tuple>

#include "base/hash.hpp"
#include "base/os/access_log.hpp"
#include "base/os/beneath.hpp"
#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "base/os/work_pool.hpp"
#include "vellix_core/analyze/docs.hpp"
#include "vellix_core/analyze/workspace_ignore.hpp"
#include "vellix_core/corpus/code_root.hpp"
#include "vellix_core/corpus/file_node_memo.hpp"
#include "vellix_core/corpus/input_status_memo.hpp"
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

// Sorts on the pool: pieces sorted side by side, then merged pairwise. Not stable: the orders
// sorted here tell equal items apart only where those items hash alike.
template <class T, class Less>
void sort_on_pool(std::vector<T>& items, Less less) {
  constexpr size_t kPieces = 8;
  if (items.size() < (size_t{1} << 14)) {
    std::sort(items.begin(), items.end(), less);
    return;
  }
  std::array<size_t, kPieces + 1> bounds{};
  for (size_t p = 0; p <= kPieces; ++p) bounds[p] = items.size() * p / kPieces;
  os::parallel_for(kPieces, 0, [&](size_t p) {
    std::sort(items.begin() + static_cast<std::ptrdiff_t>(bounds[p]),
              items.begin() + static_cast<std::ptrdiff_t>(bounds[p + 1]), less);
  });
  std::vector<T> merged(items.size());
  for (size_t width = 1; width < kPieces; width *= 2) {
    os::parallel_for((kPieces + 2 * width - 1) / (2 * width), 0, [&](size_t pair) {
      const size_t a = pair * 2 * width, m = std::min(a + width, kPieces), b = std::min(a + 2 * width, kPieces);
      auto at = [&](size_t p) { return items.begin() + static_cast<std::ptrdiff_t>(bounds[p]); };
      std::merge(at(a), at(m), at(m), at(b), merged.begin() + static_cast<std::ptrdiff_t>(bounds[a]), less);
    });
    items.swap(merged);
  }
}

void hash_graph(FieldHash& h, const graph::EntityGraph& graph) {
  h.field(std::to_string(kDocTreeCacheVersion));
  const std::span<const Entity> entities = graph.entities();
  std::vector<uint32_t> by_id(entities.size());
  for (uint32_t i = 0; i < by_id.size(); ++i) by_id[i] = i;
  sort_on_pool(by_id, [&](uint32_t a, uint32_t b) { return entities[a].id < entities[b].id; });

  // Edges in (source id, target id, kind name) order, compared as ranks: ids are distinct, so an
  // id's place in by_id orders it as its bytes do. They are sorted while the entities are hashed.
  std::vector<uint32_t> rank(entities.size());
  for (uint32_t i = 0; i < by_id.size(); ++i) rank[by_id[i]] = i;
  std::array<graph::model::RelationKind, graph::model::kRelationKindCount> kinds = graph::model::all_relation_kinds();
  std::sort(kinds.begin(), kinds.end(), [](graph::model::RelationKind a, graph::model::RelationKind b) {
    return graph::model::relation_kind_name(a) < graph::model::relation_kind_name(b);
  });
  std::array<uint8_t, graph::model::kRelationKindCount> kind_rank{};
  for (size_t i = 0; i < kinds.size(); ++i) kind_rank[static_cast<size_t>(kinds[i])] = static_cast<uint8_t>(i);
  struct Edge {
    uint64_t ends;  // source rank, then target rank
    uint8_t kind;
    graph::EdgeIndex index;
  };
  std::vector<Edge> edges;
  std::future<void> sorted = std::async(std::launch::async, [&] {
    edges.resize(graph.edge_count());
    constexpr size_t kBlock = 1 << 16;
    os::parallel_for((edges.size() + kBlock - 1) / kBlock, 0, [&](size_t block) {
      const size_t end = std::min(edges.size(), (block + 1) * kBlock);
      for (size_t i = block * kBlock; i < end; ++i) {
        const auto e = graph.edge(static_cast<graph::EdgeIndex>(i));
        edges[i] = {(uint64_t{rank[e.source]} << 32) | rank[e.target], kind_rank[static_cast<size_t>(e.kind)],
                    static_cast<graph::EdgeIndex>(i)};
      }
    });
    sort_on_pool(edges,
                 [](const Edge& a, const Edge& b) { return a.ends != b.ends ? a.ends < b.ends : a.kind < b.kind; });
  });
  for (uint32_t i : by_id) hash_entity(h, entities[i]);
  sorted.get();
  for (const Edge& e : edges) {
    const auto edge = graph.edge(e.index);
    h.field("edge");
    h.field(graph.entity(edge.source).id);
    h.field(graph::model::relation_kind_name(edge.kind));
    h.field(graph.entity(edge.target).id);
  }
}

// The documentation files are found by a walk of their own, which needs neither the ignore rules
// nor the sources: it runs beside loading the rules and listing the sources. With `given`, the
// rules as loaded already serve both, and no walk for them is taken again.
// `ignore`, when given, receives the rules used.
std::vector<std::string> input_paths(std::span<const Entity> entities, const std::filesystem::path& root,
                                     const std::vector<std::string>* walked,
                                     std::shared_ptr<const workspace_ignore::WorkspaceIgnore>* ignore = nullptr,
                                     std::shared_ptr<const workspace_ignore::WorkspaceIgnore> given = nullptr) {
  std::future<std::vector<std::string>> docs = std::async(std::launch::async, [&root, &given] {
    return given ? analyze::docs::discover_documentation_files(root.string(), *given)
                 : analyze::docs::discover_documentation_files(root.string());
  });
  std::shared_ptr<const workspace_ignore::WorkspaceIgnore> loaded =
      given ? given
            : std::make_shared<const workspace_ignore::WorkspaceIgnore>(workspace_ignore::WorkspaceIgnore::load(root));
  std::vector<std::string> out = list_corpus_source_files(entities, root, *loaded, walked);
  if (ignore != nullptr) *ignore = std::move(loaded);
  for (std::string& p : docs.get()) out.push_back(std::move(p));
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

std::vector<std::string> cache_input_paths(std::span<const Entity> entities, const std::filesystem::path& root,
                                           const std::vector<std::string>* walked) {
  return input_paths(entities, root, walked);
}

namespace {

// One input as read: the length from its status and the bytes, with their own FNV-1a.
struct ReadInput {
  bool present = false;
  uint64_t length = 0;
  std::string content;
  uint64_t own = 0;
};

// Inputs are read on the pool in batches and hashed into the stream in order; a file larger than
// kPooledReadLimit is streamed on the caller's thread instead. A batch ends at kReadBatch files or
// once the files it reads ahead reach kReadBatchBytes, so it holds at most kReadBatchBytes +
// kPooledReadLimit bytes; batches are large because each one waits for its slowest read.
constexpr size_t kReadBatch = 4096;
constexpr uint64_t kPooledReadLimit = uint64_t{1} << 20;
constexpr uint64_t kReadBatchBytes = uint64_t{16} << 20;

// An input is present only when it reads to the length its status gave: a file that changes
// meanwhile counts as missing.
ReadInput read_whole_input(const std::string& path, uint64_t length) {
  ReadInput in;
  in.length = length;
  auto read = os::read_file(path, static_cast<size_t>(length), {.follow_symlinks = false});
  if (!read || read->size() != length) return in;
  in.present = true;
  in.content = std::move(read).value();
  in.own = hash::fnv1a64(in.content);
  return in;
}

// The same streamed through `buffer`, each block also going to `each`.
ReadInput stream_input(const std::string& path, uint64_t length, std::vector<char>& buffer,
                       const std::function<void(std::string_view)>& each) {
  ReadInput in;
  in.length = length;
  hash::Fnv1a64 own;
  auto read = os::read_file_chunked(path, buffer,
                                    [&](std::string_view block) {
                                      own.update(block);
                                      each(block);
                                    },
                                    {.follow_symlinks = false});
  in.present = read && *read == length;
  in.own = own.value();
  return in;
}

// What the fingerprint knows of its inputs once they are listed, before any is read: the paths,
// their statuses and the memo's entry where the status is the one it recorded.
using InputsListed = std::function<void(std::span<const std::string> paths,
                                        std::span<const std::optional<std::pair<std::string, os::FileInfo>>> statuses,
                                        std::span<const InputStatusEntry* const> recorded)>;

// The fingerprint, and the entries when asked for. With a status memo, a file found in the state
// and with the status the memo recorded is not read: the stream goes on from the recorded state.
CacheFingerprint fingerprint_inputs(const graph::EntityGraph& graph, const std::filesystem::path& root,
                                    bool with_entries, const std::vector<std::string>* walked,
                                    const InputStatusUse& status,
                                    std::shared_ptr<const workspace_ignore::WorkspaceIgnore> given_ignore = nullptr,
                                    const InputsListed& listed = {}) {
  const time::Timestamp read_start = time::now();
  // The graph's part of the stream needs no file: it is hashed while the inputs are listed.
  FieldHash h;
  std::future<void> graph_hashed = std::async(std::launch::async, [&h, &graph] { hash_graph(h, graph); });
  CacheFingerprint out;
  const std::string base = root.string();
  std::optional<InputStatusMemo> earlier;
  InputStatusMemo now;
  if (status.enabled && status.use_earlier) earlier = read_input_status_memo(base);
  std::vector<std::string> paths = input_paths(graph.entities(), root, walked, &out.ignore, std::move(given_ignore));
  const std::vector<std::optional<std::pair<std::string, os::FileInfo>>> files = input_file_statuses(base, paths);
  // `recorded`: the memo's entry where the file's status is the recorded one; `entered`: where the
  // memo has the path at all.
  std::vector<const InputStatusEntry*> recorded(paths.size(), nullptr), entered(paths.size(), nullptr);
  if (earlier)
    for (size_t i = 0; i < paths.size(); ++i)
      if (const InputStatusEntry* e = earlier->find(paths[i])) {
        entered[i] = e;
        if (files[i] && e->info == files[i]->second) recorded[i] = e;
      }
  if (listed) listed(paths, files, recorded);
  graph_hashed.get();
  std::vector<char> buffer(kReadBlock);
  // While the stream follows the memo, files whose status matches are not read ahead: they are
  // read only when the stream turns out to differ at them. It follows from the first file on when
  // the graph's part left it where the memo has that file begin.
  bool following = earlier.has_value() && (paths.empty() || (entered[0] && entered[0]->before == h.state()));
  // A batch's files are read on the pool while the batch before it is hashed. It is planned by
  // whether the stream follows the memo when the batch before it starts; a file read ahead that
  // the stream turns out not to need is left, and one it needs but was not read ahead is read
  // then, with the files after it in its batch (catch_up).
  struct Batch {
    size_t begin = 0;
    size_t count = 0;
    std::vector<char> read_ahead;
    std::vector<ReadInput> pooled;
    std::future<void> reading;
  };
  auto read_pooled = [&files](Batch& batch, size_t from, const std::vector<char>& which) {
    os::parallel_for(batch.count - from, 0, [&](size_t k) {
      const size_t i = from + k;
      if (which[i])
        batch.pooled[i] = read_whole_input(files[batch.begin + i]->first, files[batch.begin + i]->second.size);
    });
  };
  auto plan_batch = [&](size_t begin, bool ahead_all) {
    auto batch = std::make_unique<Batch>();
    batch->begin = begin;
    uint64_t ahead_bytes = 0;
    size_t& count = batch->count;
    for (count = 0; begin + count < paths.size() && count < kReadBatch && ahead_bytes < kReadBatchBytes; ++count) {
      const auto& file = files[begin + count];
      const bool ahead = file && file->second.size <= kPooledReadLimit && !(!ahead_all && recorded[begin + count]);
      batch->read_ahead.push_back(ahead ? 1 : 0);
      if (ahead) ahead_bytes += file->second.size;
    }
    batch->pooled.resize(count);
    if (std::find(batch->read_ahead.begin(), batch->read_ahead.end(), 1) != batch->read_ahead.end())
      batch->reading =
          std::async(std::launch::async, [&read_pooled, b = batch.get()] { read_pooled(*b, 0, b->read_ahead); });
    return batch;
  };
  // The files from `from` on in the batch that were not read ahead, up to kReadBatchBytes, read
  // on the pool at once.
  auto catch_up = [&](Batch& batch, size_t from) {
    std::vector<char> which(batch.count, 0);
    uint64_t bytes = 0;
    for (size_t i = from; i < batch.count && bytes < kReadBatchBytes; ++i) {
      const auto& file = files[batch.begin + i];
      if (batch.read_ahead[i] || !file || file->second.size > kPooledReadLimit) continue;
      which[i] = 1;
      bytes += file->second.size;
    }
    read_pooled(batch, from, which);
    for (size_t i = from; i < batch.count; ++i)
      if (which[i]) batch.read_ahead[i] = 1;
  };
  for (std::unique_ptr<Batch> batch = plan_batch(0, !following); batch->count > 0;) {
    if (batch->reading.valid()) batch->reading.get();
    std::unique_ptr<Batch> upcoming = plan_batch(batch->begin + batch->count, !following);
    const size_t begin = batch->begin;
    const size_t count = batch->count;
    std::vector<char>& read_ahead = batch->read_ahead;
    std::vector<ReadInput>& pooled = batch->pooled;
    for (size_t i = 0; i < count; ++i) {
      std::string& rel = paths[begin + i];
      const auto& file = files[begin + i];
      const InputStatusEntry* memo = recorded[begin + i];
      const uint64_t record_start = h.state();
      if (memo && memo->before == record_start) {
        // Equal state, equal bytes: the stream goes on as it did.
        h.restore(memo->after);
        now.by_path.emplace(rel, *memo);
        if (with_entries) out.inputs.push_back({std::move(rel), hash::hex16(memo->own), file->second.size});
        continue;
      }
      h.field("file");
      h.field(rel);
      const uint64_t before = h.state();
      DocTreeCacheInput entry{std::move(rel), std::string(kEmptyInputFingerprint), 0};
      ReadInput read;
      if (file) {
        const uint64_t length = file->second.size;
        // The length comes first in the stream, so it is taken before the content is read.
        h.field("present");
        h.number(length);
        if (!read_ahead[i] && length <= kPooledReadLimit) catch_up(*batch, i);
        if (read_ahead[i]) {
          read = std::move(pooled[i]);
          if (read.present) h.raw(read.content);
        } else {
          read = stream_input(file->first, length, buffer, [&](std::string_view block) { h.raw(block); });
        }
      }
      if (read.present) {
        entry.fingerprint = hash::hex16(read.own);
        entry.bytes = read.length;
        if (status.enabled && settled_before(file->second, read_start, status.settle_nanos))
          now.by_path.emplace(entry.path, InputStatusEntry{file->second, read.own, record_start, h.state()});
      } else {
        h.restore(before);
        h.field("missing");
      }
      // A file touched but not changed leaves the stream where the memo has it after the file (or
      // where it has the next file begin, when this one was not entered): the files after it are
      // taken from the memo again rather than read ahead.
      const InputStatusEntry* here = entered[begin + i];
      const InputStatusEntry* next = begin + i + 1 < paths.size() ? entered[begin + i + 1] : nullptr;
      following = (here != nullptr && here->before == record_start && here->after == h.state()) ||
                  (next != nullptr && next->before == h.state());
      if (with_entries) out.inputs.push_back(std::move(entry));
    }
    batch = std::move(upcoming);
  }
  out.fingerprint = hash::hex16(h.state());
  if (status.enabled && (!earlier || earlier->by_path != now.by_path)) write_input_status_memo(base, now);
  return out;
}

}  // namespace

CacheFingerprint compute_cache_inputs(const graph::EntityGraph& graph, const std::filesystem::path& root,
                                      const std::vector<std::string>* walked, const InputStatusUse& status,
                                      std::shared_ptr<const workspace_ignore::WorkspaceIgnore> ignore) {
  return fingerprint_inputs(graph, root, true, walked, status, std::move(ignore));
}

std::string compute_cache_fingerprint(const graph::EntityGraph& graph, const std::filesystem::path& root) {
  return fingerprint_inputs(graph, root, false, nullptr, {}).fingerprint;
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

namespace {

StoredCorpusRead::Stored read_stored_corpus(const std::string& path,
                                            const std::function<bool(const std::string&)>& undecoded,
                                            const std::atomic<bool>& nodes_only) {
  StoredCorpusRead::Stored stored;
  auto bytes = vxb::read_artifact_bytes(path, vxb::ArtifactKind::DocTree);
  if (!bytes) return stored;
  // Asked for by then: the file nodes alone are decoded later, and no document at all.
  if (nodes_only.load() || (undecoded && undecoded(hash::sha256_hex(bytes.value())))) {
    stored.bytes = std::move(bytes).value();
    stored.undecoded = true;
    return stored;
  }
  auto doc = vxb::decode_record<DocTreeDocument>(bytes.value(), vxb::ArtifactKind::DocTree, vxb::kDocTreeSchemaVersion);
  stored.bytes = std::move(bytes).value();
  if (!doc) {
    stored.undecodable = true;
    return stored;
  }
  stored.doc = std::move(doc).value();
  return stored;
}

}  // namespace

StoredCorpusRead StoredCorpusRead::start(std::string path, std::function<bool(const std::string& sha256)> undecoded) {
  StoredCorpusRead read;
  read.path_ = std::move(path);
  read.nodes_only_ = std::make_shared<std::atomic<bool>>(false);
  if (os::stat(read.path_, true)) {
    read.reading_ = std::async(std::launch::async,
                               [path = read.path_, undecoded = std::move(undecoded), nodes_only = read.nodes_only_] {
                                 // A rebuild reads the corpus it stored beside its analysis, which
                                 // records what it reads: this is no input of the analysis.
                                 const os::access_log::Unrecorded beside;
                                 return read_stored_corpus(path, undecoded, *nodes_only);
                               });
  }
  return read;
}

void StoredCorpusRead::want_document() {
  if (!reading_.valid()) return;
  reading_ = std::async(std::launch::async, [read = std::move(reading_), nodes_only = nodes_only_]() mutable {
    const os::access_log::Unrecorded beside;
    Stored stored = read.get();
    // The file nodes asked for since need no document: they are decoded on their own.
    if (stored.undecoded && !nodes_only->load()) {
      stored.undecoded = false;
      stored.doc = decode_reused_corpus(stored.bytes);
      if (!stored.doc) stored.bytes.clear();
    }
    return stored;
  });
}

void StoredCorpusRead::want_file_nodes(std::string root) {
  if (!reading_.valid()) return;
  makes_file_nodes_ = true;
  nodes_only_->store(true);
  // The memo is read here, on the caller's thread, rather than beside what the caller does next:
  // the analysis records every file read while it runs, from any thread, and the memo is rewritten
  // by the rebuild, so that a read of it during the analysis would make its record stand for
  // nothing on the next rebuild.
  // So are the piece digests of the DocTree file the memo names, kept in the derived cache.
  std::optional<FileNodeMemo> memo = read_file_node_memo(root);
  std::optional<vxb::PieceDigests> pieces =
      memo ? stored_doc_tree_pieces(root, memo->doc_tree_sha256) : std::optional<vxb::PieceDigests>();
  reading_ = std::async(
      std::launch::async, [read = std::move(reading_), memo = std::move(memo), pieces = std::move(pieces)]() mutable {
        const os::access_log::Unrecorded beside;
        Stored stored = read.get();
        stored.file_nodes_made = true;
        if (stored.bytes.empty()) memo.reset();
        if (stored.doc) {
          if (memo) stored.earlier = earlier_file_nodes(std::move(*memo), stored.bytes, std::move(*stored.doc));
          stored.doc.reset();
        } else if (stored.undecoded || stored.undecodable) {
          // Left undecoded by now: the document is decoded again only where the whole of it is
          // taken, which checks that it decodes.
          stored.undecoded = false;
          if (memo) stored.earlier = earlier_file_nodes(std::move(*memo), stored.bytes, pieces ? &*pieces : nullptr);
        }
        return stored;
      });
}

std::optional<DocTreeDocument> decode_reused_corpus(std::string_view stored) {
  auto doc = vxb::decode_record<DocTreeDocument>(stored, vxb::ArtifactKind::DocTree, vxb::kDocTreeSchemaVersion);
  if (!doc) return std::nullopt;
  return std::move(doc).value();
}

StoredCorpusRead::~StoredCorpusRead() {
  if (reading_.valid()) reading_.wait();
}

StoredCorpusRead::Stored StoredCorpusRead::take() {
  if (!reading_.valid()) return {};
  return reading_.get();
}

PreviousCorpus load_previous_corpus(const graph::EntityGraph& graph, const std::filesystem::path& root,
                                    const std::string& previous_corpus_path, bool with_file_nodes,
                                    std::optional<CacheFingerprint>& inputs) {
  if (!os::stat(previous_corpus_path, true)) return {};
  StoredCorpusRead read = StoredCorpusRead::start(previous_corpus_path);
  return load_previous_corpus(graph, root, read, with_file_nodes, inputs);
}

namespace {

// Whether the inputs as listed now certainly differ from those of `manifest`, so that its
// fingerprint cannot be met (64-bit collisions aside): another list of paths, a file whose length
// differs, or one whose recorded status holds bytes of another FNV-1a. Nothing is read, so a file
// changed within its length, or one without a recorded status, is never said to differ.
bool listed_inputs_differ(const std::vector<DocTreeCacheInput>& stored, std::span<const std::string> paths,
                          std::span<const std::optional<std::pair<std::string, os::FileInfo>>> statuses,
                          std::span<const InputStatusEntry* const> recorded) {
  if (stored.size() != paths.size()) return true;
  for (size_t i = 0; i < paths.size(); ++i) {
    const DocTreeCacheInput& was = stored[i];
    if (was.path != paths[i]) return true;
    if (!statuses[i]) {
      // Missing now: only an entry of no bytes may have been missing before.
      if (was.bytes != 0) return true;
      continue;
    }
    if (statuses[i]->second.size != was.bytes) return true;
    if (recorded[i] && hash::hex16(recorded[i]->own) != was.fingerprint) return true;
  }
  return false;
}

// The stored corpus's inputs, and whether the inputs as listed now certainly differ from them,
// told while the fingerprint goes on.
struct InputsListing {
  std::vector<DocTreeCacheInput> stored;
  std::promise<bool> differ;
};

// The whole inputs fingerprint on a thread of its own, setting `listing->differ` as soon as the
// inputs are listed. A fingerprint that fails before that passes its failure on there too, so
// that whoever waits for the listing is not left waiting.
std::future<CacheFingerprint> fingerprint_beside(const graph::EntityGraph& graph, const std::filesystem::path& root,
                                                 const std::vector<std::string>* walked, const InputStatusUse& status,
                                                 std::shared_ptr<const workspace_ignore::WorkspaceIgnore> ignore,
                                                 std::shared_ptr<InputsListing> listing) {
  return std::async(std::launch::async, [&graph, root, walked, status, ignore = std::move(ignore), listing] {
    bool told = false;
    try {
      return fingerprint_inputs(
          graph, root, true, walked, status, ignore,
          [&](std::span<const std::string> paths,
              std::span<const std::optional<std::pair<std::string, os::FileInfo>>> files,
              std::span<const InputStatusEntry* const> recorded) {
            listing->differ.set_value(listed_inputs_differ(listing->stored, paths, files, recorded));
            told = true;
            std::vector<DocTreeCacheInput>().swap(listing->stored);
          });
    } catch (...) {
      if (!told) listing->differ.set_exception(std::current_exception());
      throw;
    }
  });
}

// The earlier file nodes of a stored corpus as read, for the memo of `root`: out of the document
// when it was decoded, else from the container bytes alone (side by side, through the piece
// digests kept for that very file).
std::optional<EarlierFileNodes> stored_earlier_file_nodes(StoredCorpusRead::Stored stored, FileNodeMemo memo,
                                                          const std::string& root) {
  if (stored.file_nodes_made) return std::move(stored.earlier);
  if (stored.bytes.empty()) return std::nullopt;
  if (stored.doc) return earlier_file_nodes(std::move(memo), stored.bytes, std::move(*stored.doc));
  if (!stored.undecoded && !stored.undecodable) return std::nullopt;
  const std::optional<vxb::PieceDigests> pieces = stored_doc_tree_pieces(root, memo.doc_tree_sha256);
  return earlier_file_nodes(std::move(memo), stored.bytes, pieces ? &*pieces : nullptr);
}

}  // namespace

PreviousCorpus load_previous_corpus(const graph::EntityGraph& graph, const std::filesystem::path& root,
                                    StoredCorpusRead& read, bool with_file_nodes,
                                    std::optional<CacheFingerprint>& inputs, const std::vector<std::string>* walked,
                                    const InputStatusUse& status, const BesideFingerprintUse& use) {
  if (!read.started()) return {};
  const std::string manifest_path =
      artifact_paths::resolve_artifact_path(root.string(), artifact_paths::ArtifactFile::DocTreeCache);
  auto manifest = vxb::read_doc_tree_cache_manifest_artifact(manifest_path);
  const bool whole_possible = manifest && manifest->version == kDocTreeCacheVersion;
  std::optional<FileNodeMemo> memo;
  if (with_file_nodes) memo = read_file_node_memo(root.string());
  if (!whole_possible && !memo) return {};

  // Only the fingerprint decides a whole reuse, but the inputs as listed may tell already that it
  // cannot be met: then the file nodes are made beside the rest of it, which reads and hashes.
  std::future<CacheFingerprint> fingerprinted;
  bool differ = true;
  if (whole_possible) {
    auto listing = std::make_shared<InputsListing>();
    listing->stored = std::move(manifest->inputs);
    std::future<bool> listed = listing->differ.get_future();
    fingerprinted = fingerprint_beside(graph, root, walked, status, use.ignore, listing);
    differ = listed.get();
  }
  PreviousCorpus previous;
  if (differ) {
    if (memo) previous.earlier = stored_earlier_file_nodes(read.take(), std::move(*memo), root.string());
    if (!whole_possible) return previous;
    if (use.pending) {
      *use.pending = std::move(fingerprinted);
    } else {
      inputs = fingerprinted.get();
    }
    return previous;
  }
  inputs = fingerprinted.get();
  const bool whole = inputs->fingerprint == manifest->fingerprint;
  StoredCorpusRead::Stored stored = read.take();
  if (whole) {
    if (!stored.doc && !stored.undecoded) return previous;
    const bool decoded = stored.doc.has_value();
    previous.whole = ReusableCorpus{decoded ? std::move(*stored.doc) : DocTreeDocument{}, manifest->stats,
                                    std::move(stored.bytes), *inputs, decoded};
  } else if (memo) {
    previous.earlier = stored_earlier_file_nodes(std::move(stored), std::move(*memo), root.string());
  }
  return previous;
}

PreviousCorpus build_beside_fingerprint(const graph::EntityGraph& graph, const std::filesystem::path& root,
                                        StoredCorpusRead& read, std::optional<CacheFingerprint>& inputs,
                                        const std::vector<std::string>* walked, const InputStatusUse& status,
                                        const std::function<void(EarlierFileNodes* earlier)>& build,
                                        const BesideFingerprintUse& use) {
  if (!read.started()) {
    build(nullptr);
    return {};
  }
  const std::string manifest_path =
      artifact_paths::resolve_artifact_path(root.string(), artifact_paths::ArtifactFile::DocTreeCache);
  auto manifest = vxb::read_doc_tree_cache_manifest_artifact(manifest_path);
  const bool whole_possible = manifest && manifest->version == kDocTreeCacheVersion;
  // A read that makes the file nodes reads the memo itself, beside whatever ran before this.
  const bool made_on_read = read.makes_file_nodes();
  std::optional<FileNodeMemo> memo;
  if (!made_on_read) memo = read_file_node_memo(root.string());
  if (!whole_possible && !made_on_read && !memo) {
    build(nullptr);
    return {};
  }
  // The fingerprint reads every input the graph's change reaches; the build, beside it, reads
  // only what changed. Once the inputs are listed it tells whether they differ from the stored
  // corpus's already; when they do, and the caller can take it, the fingerprint is left to go on.
  auto listing = std::make_shared<InputsListing>();
  std::future<bool> differ = listing->differ.get_future();
  std::future<CacheFingerprint> fingerprinted;
  if (whole_possible) {
    listing->stored = std::move(manifest->inputs);
    fingerprinted = fingerprint_beside(graph, root, walked, status, use.ignore, listing);
  }
  StoredCorpusRead::Stored stored = read.take();
  if (stored.undecodable) stored.bytes.clear();
  if (stored.undecoded) {
    stored.doc = decode_reused_corpus(stored.bytes);
    stored.undecoded = false;
    if (!stored.doc) stored.bytes.clear();
  }
  std::optional<EarlierFileNodes> earlier;
  if (stored.file_nodes_made) {
    earlier = std::move(stored.earlier);
  } else if (memo && stored.doc) {
    earlier = earlier_file_nodes(std::move(*memo), stored.bytes, std::move(*stored.doc));
  }
  stored.doc.reset();
  build(earlier ? &*earlier : nullptr);
  earlier.reset();
  PreviousCorpus previous;
  if (!whole_possible) return previous;
  if (use.pending && (stored.bytes.empty() || differ.get())) {
    *use.pending = std::move(fingerprinted);
    return previous;
  }
  inputs = fingerprinted.get();
  // The bytes stay only for a corpus that read and decoded whole; its nodes went to the build, so
  // it is decoded again.
  if (inputs->fingerprint != manifest->fingerprint || stored.bytes.empty()) return previous;
  if (std::optional<DocTreeDocument> doc = decode_reused_corpus(stored.bytes))
    previous.whole = ReusableCorpus{std::move(*doc), manifest->stats, std::move(stored.bytes), *inputs, true};
  return previous;
}

std::optional<ReusableCorpus> load_reusable_corpus_file(const graph::EntityGraph& graph,
                                                        const std::filesystem::path& root,
                                                        const std::string& previous_corpus_path,
                                                        std::optional<CacheFingerprint>& inputs) {
  return load_previous_corpus(graph, root, previous_corpus_path, false, inputs).whole;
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
