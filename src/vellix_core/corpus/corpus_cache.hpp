// doc_tree (core side): the DocTree cache operations. The manifest written beside every stored
// corpus holds the fingerprint of everything the corpus was built from (the graph, the corpus
// source files, the documentation, vellix.toml and the registries), one entry per input file and
// the node counts; the next rebuild reuses the stored corpus when the fingerprint is unchanged.
// Also the cache health of the active snapshot. The records are in cache.hpp.
//
// Input files are read through the workspace confinement (a path that is absolute, has a ".."
// component or leads out through a link counts as missing) and only when they are regular files,
// one 1 MiB block at a time, so the memory of every operation here is independent of the file
// sizes. Each operation loads the ignore rules once. Nothing here prints.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/os/error.hpp"
#include "base/result.hpp"
#include "doc_tree/doc_tree.hpp"
#include "vellix_core/corpus/file_node_memo.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/store/doc_tree_cache.hpp"

namespace vellix::workspace_ignore {
class WorkspaceIgnore;
}

namespace vellix::doc_tree {

// The input files of a corpus: the corpus source files, the documentation files, "vellix.toml"
// and the seven registries under .vellix/registries when present; byte order, unique.
std::vector<std::string> cache_input_paths(std::span<const graph::model::Entity> entities,
                                           const std::filesystem::path& root,
                                           const std::vector<std::string>* walked = nullptr);

// The inputs fingerprint (16 hex digits) over the cache version, every entity and relation of
// the graph and the content of every input file. Never fails: an unreadable file counts as
// "missing".
std::string compute_cache_fingerprint(const graph::EntityGraph& graph, const std::filesystem::path& root);

// The fingerprint and the per-file entries together, from one read of each input file, with the
// workspace's ignore rules as loaded to list the inputs.
struct CacheFingerprint {
  std::string fingerprint;
  std::vector<DocTreeCacheInput> inputs;
  std::shared_ptr<const workspace_ignore::WorkspaceIgnore> ignore;
};
// Whether a fingerprint records what it read in the workspace's input status memo
// (input_status_memo.hpp), and with `use_earlier` takes unchanged files from the memo found;
// `settle_nanos` is how long before the read a file must have last changed to be entered.
struct InputStatusUse {
  bool enabled = false;
  bool use_earlier = true;
  int64_t settle_nanos = 2'000'000'000;
};
// `walked`: the workspace walk when taken already (list_corpus_source_files); `ignore`: the
// workspace's ignore rules when loaded already for that walk.
CacheFingerprint compute_cache_inputs(const graph::EntityGraph& graph, const std::filesystem::path& root,
                                      const std::vector<std::string>* walked = nullptr,
                                      const InputStatusUse& status = {},
                                      std::shared_ptr<const workspace_ignore::WorkspaceIgnore> ignore = nullptr);

// Writes {version 4, fingerprint, inputs, stats} to `manifest_path` as the doc_tree_cache
// artifact; the writer's error is passed on.
Status<os::Error> write_cache_manifest(const graph::EntityGraph& graph, const std::filesystem::path& root,
                                       const DocTreeStats& stats, const std::string& manifest_path);

// The same, from inputs already fingerprinted by compute_cache_inputs.
Status<os::Error> write_cache_manifest(CacheFingerprint inputs, const DocTreeStats& stats,
                                       const std::string& manifest_path);

// A stored corpus found reusable: the document, the counts of the manifest, the container bytes
// it was decoded from (verified: kind, schema, checksum) and the inputs as fingerprinted now.
// With `decoded` false the document was left undecoded (StoredCorpusRead::start's `undecoded`)
// and is empty: decode_reused_corpus gives it.
struct ReusableCorpus {
  DocTreeDocument document;
  DocTreeStats stats;
  std::string stored;
  CacheFingerprint inputs;
  bool decoded = true;
};
// The document of a reused corpus's container bytes (as the read that found it reusable decodes
// them); none when they do not decode.
std::optional<DocTreeDocument> decode_reused_corpus(std::string_view stored);

// What load_reusable_corpus decides, with the bytes and the inputs kept. Either way `inputs`
// receives the fingerprint of the inputs now when the active manifest could be compared at all.
std::optional<ReusableCorpus> load_reusable_corpus_file(const graph::EntityGraph& graph,
                                                        const std::filesystem::path& root,
                                                        const std::string& previous_corpus_path,
                                                        std::optional<CacheFingerprint>& inputs);

// The previous corpus as a rebuild may take it: whole, as load_reusable_corpus_file decides; else,
// with `with_file_nodes`, the code root's file nodes that the workspace's memo names
// (file_node_memo.hpp). The stored corpus is read and decoded once, beside the fingerprint, and
// `inputs` is set as load_reusable_corpus_file sets it.
struct PreviousCorpus {
  std::optional<ReusableCorpus> whole;
  std::optional<EarlierFileNodes> earlier;
};
PreviousCorpus load_previous_corpus(const graph::EntityGraph& graph, const std::filesystem::path& root,
                                    const std::string& previous_corpus_path, bool with_file_nodes,
                                    std::optional<CacheFingerprint>& inputs);

// The stored corpus read and decoded (container kind, schema and checksum checked) on a thread of
// its own from the moment it is started: the read needs no graph, so a rebuild starts it before
// its analysis and load_previous_corpus takes it up. A file that does not read gives no document,
// as the read inside load_previous_corpus would.
class StoredCorpusRead {
 public:
  struct Stored {
    std::string bytes;
    std::optional<DocTreeDocument> doc;
    bool undecoded = false;  // left undecoded, as `undecoded` asked
    // Read whole but did not decode as a document: `bytes` kept all the same, so that the code
    // root's file nodes are found in them as they are when the document is left undecoded, however
    // early or late the file nodes were asked for.
    bool undecodable = false;
    // With want_file_nodes: the earlier file nodes taken out of the document (which is then
    // gone), or none when the memo or the document did not hold.
    bool file_nodes_made = false;
    std::optional<EarlierFileNodes> earlier;
  };
  // Nothing is read when `path` is not a file. `undecoded`, when set, is asked with the SHA-256 of
  // the bytes read and leaves them undecoded when it says yes: the caller holds what it needs of
  // that very file from elsewhere (and decodes it only when it must). It is not asked when the
  // file nodes were asked for by the time the bytes are read: they are left undecoded then anyway.
  static StoredCorpusRead start(std::string path, std::function<bool(const std::string& sha256)> undecoded = {});
  StoredCorpusRead() = default;
  StoredCorpusRead(StoredCorpusRead&&) = default;
  StoredCorpusRead& operator=(StoredCorpusRead&&) = default;
  ~StoredCorpusRead();

  const std::string& path() const { return path_; }
  bool started() const { return reading_.valid(); }
  // Asks for the document after all, when the read leaves the bytes undecoded: decoded on a
  // thread of its own once they are read, before take() gives them (unless the file nodes are
  // asked for as well).
  void want_document();
  // Asks for the earlier file nodes that the memo of the workspace at `root` names
  // (earlier_file_nodes), made on the read's thread in place of the document. Once asked, no
  // document is decoded that was not decoded already: the file nodes alone are, side by side.
  void want_file_nodes(std::string root);
  bool makes_file_nodes() const { return makes_file_nodes_; }
  // Waits for the read; once only.
  Stored take();

 private:
  std::string path_;
  std::future<Stored> reading_;
  bool makes_file_nodes_ = false;
  // Set once the file nodes are asked for: the read then decodes no document of its own.
  std::shared_ptr<std::atomic<bool>> nodes_only_;
};

// What a caller of load_previous_corpus or build_beside_fingerprint lends them. `ignore`: the
// workspace's ignore rules when loaded already for the walk `walked`. `pending`: where a
// fingerprint that no longer decides anything may be left to finish (the inputs listed differ
// from the stored corpus's, or that corpus did not read): the caller takes it from there, and
// keeps what it reads until then.
struct BesideFingerprintUse {
  std::shared_ptr<const workspace_ignore::WorkspaceIgnore> ignore;
  std::future<CacheFingerprint>* pending = nullptr;
};

// load_previous_corpus with the stored corpus read by `read` (started on the same path), and
// the workspace walk `walked` when taken already. When the inputs as listed already differ from
// the stored corpus's, the file nodes are made beside the rest of the fingerprint, which is then
// left in `use.pending` when given (and `inputs` not set).
PreviousCorpus load_previous_corpus(const graph::EntityGraph& graph, const std::filesystem::path& root,
                                    StoredCorpusRead& read, bool with_file_nodes,
                                    std::optional<CacheFingerprint>& inputs,
                                    const std::vector<std::string>* walked = nullptr, const InputStatusUse& status = {},
                                    const BesideFingerprintUse& use = {});

// load_previous_corpus for a rebuild that made its graph anew, whose stored corpus is then seldom
// still whole: `build` is called at once, exactly once, with the earlier file nodes that the memo
// names (or null), while the inputs are fingerprinted beside it. `whole` is then set where
// load_previous_corpus would set it, and the caller takes it in place of what `build` made;
// `earlier` is never set. `inputs` is set as load_previous_corpus sets it, unless the fingerprint
// was left in `use.pending`.
PreviousCorpus build_beside_fingerprint(const graph::EntityGraph& graph, const std::filesystem::path& root,
                                        StoredCorpusRead& read, std::optional<CacheFingerprint>& inputs,
                                        const std::vector<std::string>* walked, const InputStatusUse& status,
                                        const std::function<void(EarlierFileNodes* earlier)>& build,
                                        const BesideFingerprintUse& use = {});

// The corpus stored at `previous_corpus_path` with the counts of the active snapshot's manifest,
// when that manifest is version 4 and its fingerprint equals the one of `graph` and `root` now;
// none on any difference or problem (nothing is reported).
std::optional<std::pair<DocTreeDocument, DocTreeStats>> load_reusable_corpus(const graph::EntityGraph& graph,
                                                                             const std::filesystem::path& root,
                                                                             const std::string& previous_corpus_path);

// The health of the active snapshot's cache manifest (of `snapshot_dir`'s when given): missing,
// unreadable or read.
DocTreeCacheHealth load_cache_health(const std::filesystem::path& root,
                                     const std::optional<std::string>& snapshot_dir = std::nullopt);

}  // namespace vellix::doc_tree
