// file_memo: the per-file results of an earlier analysis, kept so that a file whose bytes and
// context are unchanged is not parsed and walked again.
//
// Some analysis work is a function of one file's text and a small context alone: a Rust file's
// one parse (its own function table, its entities and relations, the calls it leaves to settle
// against the workspace) depends on its path, the workspace root, its package (name, directory,
// declared targets) and the crate names its paths may start with; the interface scan of a Rust
// file on its relative path, its module path and its text; a language adapter's output for a
// code file of another language on the adapter, the file's relative path, extension and text.
// Such a result is stored under a key that is the SHA-256 of the program that computed it, a tag
// naming the kind of work, every part of that context and the text itself; a later run of the
// same program that computes the same key takes the stored result, which is by construction what
// computing it again would give.
// The cross-file steps (merging the tables, settling calls, the later analyzers) always run.
//
// The memo's bytes are read and written by the caller (store/analysis_record.hpp keeps them in
// `.vellix/cache/`). Here they are only parsed: each entry carries its own checksum, checked when
// the entry is used, and an entry that does not decode whole is no entry; any fault means the
// result is computed. Lookups may run from several threads at once.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/hash.hpp"
#include "base/os/fs.hpp"
#include "vellix_core/analyze/syntax/driver.hpp"

namespace vellix::analyze::file_memo {

using Key = std::array<std::uint8_t, 32>;

struct KeyHash {
  std::size_t operator()(const Key& k) const noexcept {
    std::size_t h = 0;
    for (std::size_t i = 0; i < sizeof(h); ++i) h = (h << 8) | k[i];
    return h;
  }
};

// Builds a key: the program, a tag for the kind of work, then the context parts and the text,
// each written with its length so that no two different sequences of parts give the same input.
// The key is the SHA-256 of that input. A large part (a file's text) goes to the hash as it is
// given, never copied: the short parts around it are gathered and handed over in order.
class KeyBuilder {
 public:
  KeyBuilder(std::string_view program, std::string_view tag);
  KeyBuilder& part(std::string_view bytes);
  KeyBuilder& part(std::uint64_t value);
  Key finish();

  // Parts of at least this many bytes are hashed where they lie.
  static constexpr std::size_t kHashedInPlace = 4096;

 private:
  std::string input_;                    // the bytes not yet handed to the hash
  std::optional<hash::Sha256> hashing_;  // begun at the first large part
};

// The context digest of the files of one Rust package: everything a file's parse reads besides
// the file's own path and text.
std::string rust_package_context(std::string_view workspace_root, std::string_view crate_name,
                                 std::string_view crate_dir, const syntax::CrateSet& crates,
                                 const syntax::CrateLayout* layout);
// Whether the parse of `text` may read files besides it (an `include_proto!` reads a `.proto`
// file): such a result is never taken from the memo.
bool rust_parse_reads_other_files(std::string_view text);

// The stored form of one Rust file's parse, and back; nothing for bytes that are not a whole one.
std::string encode_rust_file(const syntax::ExtractedRustFile& file);
std::optional<syntax::ExtractedRustFile> decode_rust_file(std::string_view bytes);

// The stored form of a list of entities and relations (one file's share of an analyzer), and back;
// false for bytes that are not a whole one.
std::string encode_entities_and_relations(const std::vector<graph::model::Entity>& entities,
                                          const std::vector<graph::model::Relation>& relations);
bool decode_entities_and_relations(std::string_view bytes, std::vector<graph::model::Entity>& entities,
                                   std::vector<graph::model::Relation>& relations);

class FileMemo;

// Work whose result is a function of one file's bytes alone may be found by the file's status
// (size, modification and status-change times, device, inode) instead of its bytes, so that an
// unchanged file is not even read: the entry is keyed by the program, the kind of work, the path
// and that status, and holds the read it stands for (length, FNV-1a, the second it was read at)
// beside the result. An entry is kept only for a settled read (os::settled_at_read): a file
// modified in the clock tick of its read, or just before, is read again every time, since a
// second write in that tick could leave its status as it was. When an entry is taken, the read it
// stands for is noted in the access log, as if the file had been read.
struct StatusEntry {
  std::optional<Key> key;                   // the entry's key, when one was found
  std::optional<std::string_view> earlier;  // the whole entry, to keep (FileMemo::keep_earlier)
  std::string_view result;                  // the result's own bytes in it
};
// Looks `path` up by its status now: when the memo holds a result for it, the entry is given and
// the read it stands for is noted. Any thread.
StatusEntry find_by_status(const FileMemo& memo, std::string_view tag, const std::string& path, bool follow_symlinks);
// The key for the result of a read of `path` made now, when that read is settled.
std::optional<Key> status_key_of_read(const FileMemo& memo, std::string_view tag, const std::string& path,
                                      bool follow_symlinks, const os::KnownRead& read);
// The stored form of a result of a read found by status: the read and the result's own bytes.
std::string encode_status_result(const os::KnownRead& read, std::string_view result);

class FileMemo {
 public:
  // An empty memo for `program` (empty: no memo at all, nothing is looked up or kept).
  explicit FileMemo(std::string program = {});
  // The memo of earlier bytes `stored`, which must outlive it; an empty one when they are not a
  // memo of `program`.
  FileMemo(std::string program, std::string_view stored);

  const std::string& program() const { return program_; }
  bool enabled() const { return !program_.empty(); }

  // The earlier result stored under `key`, its checksum checked; nothing when there is none.
  std::optional<std::string_view> find(const Key& key) const;
  // Keeps `result` under `key` for the next memo, in the order kept.
  void keep(const Key& key, std::string result);
  void keep_earlier(const Key& key, std::string_view result);

  // How many entries were kept, and how many of them are earlier ones.
  std::size_t kept_count() const { return kept_.size(); }
  std::size_t reused() const { return reused_; }

  // Whether the kept entries are exactly the earlier ones in their order (the stored bytes would
  // not change).
  bool unchanged() const;
  // The bytes of the memo of the kept entries.
  std::string render() const;

 private:
  struct Kept {
    Key key;
    std::string owned;
    std::string_view earlier;
    bool is_earlier = false;
  };
  std::string program_;
  std::unordered_map<Key, std::string_view, KeyHash> earlier_;  // entry bytes, checksum trailing
  std::vector<Key> earlier_order_;
  std::vector<Kept> kept_;
  std::size_t reused_ = 0;
};

}  // namespace vellix::analyze::file_memo
