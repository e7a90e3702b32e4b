/*
 * Turns analysis results into bytes and back, computes the keys they are stored under, and manages
 * the memo that carries them from one run to the next. The put_ helpers and their take_
 * counterparts mirror one another field by field, so a change to one side needs the same change to
 * the other. A FileMemo is opened over the earlier bytes, asked through find or find_by_status,
 * given the results to carry on through keep or keep_earlier, and then rendered. Earlier results
 * travel as views into the stored bytes, which must stay alive until render is done.
 */
#include "vellix_core/analyze/file_memo.hpp"

#include <algorithm>
#include <cstring>

#include "base/hash.hpp"
#include "fulltext/codec.hpp"

namespace vellix::analyze::file_memo {

using fulltext::codec::ByteReader;
using fulltext::codec::ByteWriter;
using graph::model::Entity;
using graph::model::Relation;

namespace {

constexpr std::string_view kMagic = "VXAFILE2";
// Leads an encoded result. Raise it when the order or form of the encoded fields changes: the
// decoders refuse another number, where old bytes would otherwise be misread.
constexpr std::uint8_t kFormat = 1;

// The presence byte keeps an absent text and an empty one apart: absent is the single byte 0,
// empty is 1 followed by an empty text.
void put_optional_text(ByteWriter& out, const std::optional<std::string>& text) {
  out.u8(text ? 1 : 0);
  if (text) out.text(*text);
}

// Leaves `text` as it was when the byte is 0, so it must arrive empty.
bool take_optional_text(ByteReader& in, std::optional<std::string>& text) {
  const std::uint8_t present = in.u8();
  if (present > 1) return false;
  if (present == 1) text = std::string(in.text());
  return !in.failed();
}

// A count of items that each take at least one byte: a count beyond the bytes left is a fault,
// found before anything is allocated for it.
bool take_count(ByteReader& in, std::size_t& count) {
  const std::uint64_t n = in.varint();
  // With 12 bytes left a count of 1000 is refused, so the reserve and resize calls that follow are
  // bounded by the size of the input.
  if (in.failed() || n > in.remaining()) return false;
  count = static_cast<std::size_t>(n);
  return true;
}

void put_texts(ByteWriter& out, const std::vector<std::string>& texts) {
  out.varint(texts.size());
  for (const std::string& t : texts) out.text(t);
}

bool take_texts(ByteReader& in, std::vector<std::string>& texts) {
  std::size_t n = 0;
  if (!take_count(in, n)) return false;
  texts.reserve(n);
  for (std::size_t i = 0; i < n && !in.failed(); ++i) texts.emplace_back(in.text());
  return !in.failed();
}

void put_set(ByteWriter& out, const syntax::TextSet& set) {
  // Sorted, so that one table always gives the same bytes.
  std::vector<std::string_view> sorted(set.begin(), set.end());
  std::sort(sorted.begin(), sorted.end());
  out.varint(sorted.size());
  for (std::string_view t : sorted) out.text(t);
}

bool take_set(ByteReader& in, syntax::TextSet& set) {
  std::size_t n = 0;
  if (!take_count(in, n)) return false;
  set.reserve(n);
  for (std::size_t i = 0; i < n && !in.failed(); ++i) set.emplace(in.text());
  // The writer took its texts from a set, so a repeated one means damaged bytes: a count of 3 with
  // the texts a, b, b leaves a size of 2 and is refused. This needs `set` to be empty on entry.
  return !in.failed() && set.size() == n;
}

// Nothing in the bytes names a field, so take_entity must read in exactly this order.
void put_entity(ByteWriter& out, const Entity& e) {
  out.text(e.id);
  out.u8(static_cast<std::uint8_t>(e.kind));
  out.text(e.file_path);
  out.varint(e.line);
  out.u8(e.end_line ? 1 : 0);
  if (e.end_line) out.varint(*e.end_line);
  out.text(e.description);
  out.u8(static_cast<std::uint8_t>(e.visibility));
  put_optional_text(out, e.signature);
  put_texts(out, e.spec_ids);
  out.varint(e.stmt_fields.size());
  for (const graph::model::StmtField& f : e.stmt_fields) {
    out.text(f.name);
    put_optional_text(out, f.allow_unused_reason);
  }
  put_texts(out, e.read_fields);
}

// Needs a fresh Entity: absent optionals are not reset and the lists are appended to. On false `e`
// may be half filled and is to be dropped.
bool take_entity(ByteReader& in, Entity& e) {
  e.id = in.text();
  const std::uint8_t kind = in.u8();
  // Checked before the cast, so that a damaged byte does not become an enum value outside the
  // known kinds.
  if (kind >= graph::model::kEntityKindCount) return false;
  e.kind = static_cast<graph::model::EntityKind>(kind);
  e.file_path = in.text();
  e.line = in.varint();
  const std::uint8_t has_end = in.u8();
  if (has_end > 1) return false;
  if (has_end == 1) e.end_line = in.varint();
  e.description = in.text();
  const std::uint8_t visibility = in.u8();
  // Relies on Private having the highest value; an enumerator added after it would be refused
  // until this bound is moved.
  if (visibility > static_cast<std::uint8_t>(graph::model::Visibility::Private)) return false;
  e.visibility = static_cast<graph::model::Visibility>(visibility);
  if (!take_optional_text(in, e.signature) || !take_texts(in, e.spec_ids)) return false;
  std::size_t fields = 0;
  if (!take_count(in, fields)) return false;
  e.stmt_fields.resize(fields);
  for (graph::model::StmtField& f : e.stmt_fields) {
    f.name = in.text();
    if (!take_optional_text(in, f.allow_unused_reason)) return false;
  }
  // The failed() test at the end of take_texts also stands for the plain reads above, which are
  // not tested one by one.
  return take_texts(in, e.read_fields);
}

void put_relation(ByteWriter& out, const Relation& r) {
  out.text(r.from);
  out.text(r.to);
  out.u8(static_cast<std::uint8_t>(r.kind));
}

bool take_relation(ByteReader& in, Relation& r) {
  r.from = in.text();
  r.to = in.text();
  const std::uint8_t kind = in.u8();
  if (kind >= graph::model::kRelationKindCount) return false;
  r.kind = static_cast<graph::model::RelationKind>(kind);
  return !in.failed();
}

// The checksum an entry is stored with, of its key and its result.
std::uint64_t entry_checksum(const Key& key, std::string_view result) {
  // The key's hash goes in beside the result, so a result that ended up under another key fails
  // the check as a damaged one does.
  return hash::word_digest64(result,
                             hash::fnv1a64(std::string_view(reinterpret_cast<const char*>(key.data()), key.size())));
}

}  // namespace

// Both go in length first, so "ab", "c" and "a", "bc" differ: the lengths are 2 and 1 against 1
// and 2.
KeyBuilder::KeyBuilder(std::string_view program, std::string_view tag) {
  part(program);
  part(tag);
}

KeyBuilder& KeyBuilder::part(std::string_view bytes) {
  part(static_cast<std::uint64_t>(bytes.size()));
  if (bytes.size() < kHashedInPlace) {
    input_.append(bytes);
    return *this;
  }
  if (!hashing_) hashing_.emplace();
  // The gathered bytes must reach the hash before the large part, or the order of the parts would
  // be lost. For a text of 5000 bytes, input_ hands over the earlier parts and the text's eight
  // length bytes, the text is hashed directly, and later parts gather again from empty.
  hashing_->update(input_);
  input_.clear();
  hashing_->update(bytes);
  return *this;
}

KeyBuilder& KeyBuilder::part(std::uint64_t value) {
  // Lowest byte first whatever the machine's own order: 258 is written as 2, 1 and six zeros. The
  // width is fixed, so a number needs no length before it.
  for (int i = 0; i < 8; ++i) input_.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return *this;
}

// To be called once, as the last call. With a hash begun, the bytes gathered since the last large
// part are still owed to it; without one, input_ holds the whole input.
Key KeyBuilder::finish() {
  if (!hashing_) return hash::sha256(input_);
  hashing_->update(input_);
  return hashing_->finish();
}

// A null `layout` is written as 0 and so differs from a layout without targets. Targets keep their
// given order, so the same ones in another order give another digest. The returned string holds
// the 32 raw digest bytes, not hex text.
std::string rust_package_context(std::string_view workspace_root, std::string_view crate_name,
                                 std::string_view crate_dir, const syntax::CrateSet& crates,
                                 const syntax::CrateLayout* layout) {
  ByteWriter out;
  out.text(workspace_root);
  out.text(crate_name);
  out.text(crate_dir);
  put_set(out, crates);
  put_set(out, crates.declared_external);
  out.u8(layout ? 1 : 0);
  if (layout) {
    out.varint(layout->targets.size());
    for (const syntax::CrateTarget& t : layout->targets) {
      out.u8(static_cast<std::uint8_t>(t.kind));
      out.text(t.name);
      out.text(t.path);
    }
    out.u8(layout->auto_tests ? 1 : 0);
    out.u8(layout->auto_benches ? 1 : 0);
    out.u8(layout->auto_examples ? 1 : 0);
  }
  const hash::Sha256Digest digest = hash::sha256(out.buffer());
  return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

// A plain search, so the word in a comment or a string counts too; that costs a parse but cannot
// give a stale result.
bool rust_parse_reads_other_files(std::string_view text) {
  return text.find("include_proto") != std::string_view::npos;
}

// The relations must come before the pending calls, because the decoder checks a call's position
// against the relations it has already read.
std::string encode_rust_file(const syntax::ExtractedRustFile& file) {
  ByteWriter out;
  out.u8(kFormat);
  put_set(out, file.symbols.own_function_ids());
  put_set(out, file.symbols.own_free_functions());
  const syntax::FileAnalysis& a = file.analysis;
  out.varint(a.entities.size());
  for (const Entity& e : a.entities) put_entity(out, e);
  out.varint(a.relations.size());
  for (const Relation& r : a.relations) put_relation(out, r);
  out.u8(a.report.parsed ? 1 : 0);
  out.u8(a.report.partly ? 1 : 0);
  out.varint(a.report.items_left_out);
  out.text(a.report.reason);
  out.varint(file.pending_calls.size());
  for (const syntax::PendingCalls& p : file.pending_calls) {
    out.varint(p.position);
    out.text(p.from);
    out.varint(p.candidates.size());
    for (const syntax::CallCandidate& c : p.candidates) {
      out.text(c.id);
      out.u8(c.free_function_only ? 1 : 0);
    }
  }
  return out.take();
}

std::optional<syntax::ExtractedRustFile> decode_rust_file(std::string_view bytes) {
  ByteReader in(bytes);
  if (in.u8() != kFormat) return std::nullopt;
  syntax::ExtractedRustFile file;
  syntax::TextSet function_ids, free_functions;
  if (!take_set(in, function_ids) || !take_set(in, free_functions)) return std::nullopt;
  file.symbols = syntax::SymbolTable::of_own(std::move(function_ids), std::move(free_functions));
  syntax::FileAnalysis& a = file.analysis;
  std::size_t n = 0;
  if (!take_count(in, n)) return std::nullopt;
  a.entities.resize(n);
  for (Entity& e : a.entities)
    if (!take_entity(in, e)) return std::nullopt;
  if (!take_count(in, n)) return std::nullopt;
  a.relations.resize(n);
  for (Relation& r : a.relations)
    if (!take_relation(in, r)) return std::nullopt;
  // Declarators are initialised from left to right, so parsed takes the first byte and partly the
  // second, as they were written.
  const std::uint8_t parsed = in.u8(), partly = in.u8();
  if (parsed > 1 || partly > 1) return std::nullopt;
  a.report.parsed = parsed == 1;
  a.report.partly = partly == 1;
  const std::uint64_t left_out = in.varint();
  // The varint can carry more than the 32-bit field holds; a larger number is refused rather than
  // cut.
  if (left_out > UINT32_MAX) return std::nullopt;
  a.report.items_left_out = static_cast<std::uint32_t>(left_out);
  a.report.reason = in.text();
  if (!take_count(in, n)) return std::nullopt;
  file.pending_calls.resize(n);
  for (syntax::PendingCalls& p : file.pending_calls) {
    p.position = static_cast<std::size_t>(in.varint());
    // A call is settled at a place among the file's relations: one past them at most.
    if (p.position > a.relations.size()) return std::nullopt;
    p.from = in.text();
    std::size_t candidates = 0;
    if (!take_count(in, candidates)) return std::nullopt;
    p.candidates.resize(candidates);
    for (syntax::CallCandidate& c : p.candidates) {
      c.id = in.text();
      const std::uint8_t free_only = in.u8();
      if (free_only > 1) return std::nullopt;
      c.free_function_only = free_only == 1;
    }
  }
  // Catches both bytes that ran out in a read not tested above and bytes left over after the last
  // call.
  if (in.failed() || !in.at_end()) return std::nullopt;
  return file;
}

std::string encode_entities_and_relations(const std::vector<Entity>& entities, const std::vector<Relation>& relations) {
  ByteWriter out;
  out.u8(kFormat);
  out.varint(entities.size());
  for (const Entity& e : entities) put_entity(out, e);
  out.varint(relations.size());
  for (const Relation& r : relations) put_relation(out, r);
  return out.take();
}

// Both vectors must be empty on entry: resize keeps elements already there, and take_entity would
// add to their lists. On false they may hold part of a result.
bool decode_entities_and_relations(std::string_view bytes, std::vector<Entity>& entities,
                                   std::vector<Relation>& relations) {
  ByteReader in(bytes);
  if (in.u8() != kFormat) return false;
  std::size_t n = 0;
  if (!take_count(in, n)) return false;
  entities.resize(n);
  for (Entity& e : entities)
    if (!take_entity(in, e)) return false;
  if (!take_count(in, n)) return false;
  relations.resize(n);
  for (Relation& r : relations)
    if (!take_relation(in, r)) return false;
  return !in.failed() && in.at_end();
}

FileMemo::FileMemo(std::string program) : program_(std::move(program)) {}

// Splits the bytes into entries and leaves their checksums to find. The entries gather in locals
// and reach the members only at the end, so a fault in the last one leaves the memo empty, not
// half filled.
FileMemo::FileMemo(std::string program, std::string_view stored) : program_(std::move(program)) {
  if (!enabled()) return;
  ByteReader in(stored);
  if (in.bytes(kMagic.size()) != kMagic || in.text() != program_) return;
  std::unordered_map<Key, std::string_view, KeyHash> entries;
  std::vector<Key> order;
  while (!in.at_end()) {
    const std::string_view key_bytes = in.bytes(32);
    const std::uint64_t length = in.varint();
    // The length is compared first so that the subtraction cannot wrap round. With 20 bytes left a
    // length of 12 passes, leaving 8 for the checksum, and 13 does not.
    if (in.failed() || length > in.remaining() || in.remaining() - length < 8) return;
    const std::string_view entry = in.bytes(static_cast<std::size_t>(length) + 8);
    Key key;
    // Must follow the failed() test, since the copy reads 32 bytes from key_bytes.
    std::memcpy(key.data(), key_bytes.data(), key.size());
    if (!entries.emplace(key, entry).second) return;  // a memo never holds a key twice
    order.push_back(key);
  }
  earlier_ = std::move(entries);
  earlier_order_ = std::move(order);
}

namespace {

// The "by-status" tag sets these keys apart from those built with other tags, and the kind of work
// follows as a part. Casting the signed seconds keeps their bits, so times before 1970 stay
// distinct.
Key status_key(const FileMemo& memo, std::string_view tag, const std::string& path, bool follow_symlinks,
               const os::FileInfo& info) {
  return KeyBuilder(memo.program(), "by-status")
      .part(tag)
      .part(path)
      .part(follow_symlinks ? 1 : 0)
      .part(info.size)
      .part(static_cast<std::uint64_t>(info.mtime_seconds))
      .part(info.mtime_nanos)
      .part(static_cast<std::uint64_t>(info.ctime_seconds))
      .part(info.ctime_nanos)
      .part(info.device)
      .part(info.inode)
      .finish();
}

}  // namespace

// A miss is an entry without a key, whichever step it fell out at. The stored bytes are the three
// numbers written by encode_status_result, 24 bytes, and then the result up to the end.
StatusEntry find_by_status(const FileMemo& memo, std::string_view tag, const std::string& path, bool follow_symlinks) {
  StatusEntry entry;
  if (!memo.enabled()) return entry;
  auto info = os::stat_unnoted(path, follow_symlinks);
  if (!info.ok() || info->kind != os::FileKind::File) return entry;
  const Key key = status_key(memo, tag, path, follow_symlinks, *info);
  const std::optional<std::string_view> stored = memo.find(key);
  if (!stored) return entry;
  ByteReader in(*stored);
  const std::uint64_t length = in.u64();
  const std::uint64_t digest = in.u64();
  const auto read_at = static_cast<std::int64_t>(in.u64());
  // Only a settled read of these very bytes was kept; an entry that says otherwise is no entry.
  if (in.failed() || length != info->size || !os::settled_at_read(*info, read_at)) return entry;
  // Reached only once the entry is accepted, so a miss leaves no note of a read that did not
  // happen.
  os::note_known_read(path, follow_symlinks, *info, length, digest, read_at);
  entry.key = key;
  entry.earlier = stored;
  entry.result = in.rest();
  return entry;
}

// Also gives nothing when the status and the bytes disagree on the size, for example 100 by status
// and 120 read.
std::optional<Key> status_key_of_read(const FileMemo& memo, std::string_view tag, const std::string& path,
                                      bool follow_symlinks, const os::KnownRead& read) {
  if (!memo.enabled() || read.info.size != read.bytes.size() || !os::settled_at_read(read.info, read.read_at))
    return std::nullopt;
  return status_key(memo, tag, path, follow_symlinks, read.info);
}

// The order must match the reads in find_by_status. The result needs no length of its own, since
// it runs to the end of the entry.
std::string encode_status_result(const os::KnownRead& read, std::string_view result) {
  ByteWriter out;
  out.u64(read.bytes.size());
  out.u64(read.digest);
  out.u64(static_cast<std::uint64_t>(read.read_at));
  out.bytes(result);
  return out.take();
}

std::optional<std::string_view> FileMemo::find(const Key& key) const {
  const auto it = earlier_.find(key);
  if (it == earlier_.end()) return std::nullopt;
  // An entry of 108 bytes is a result of 100 and its checksum. The subtraction cannot wrap,
  // because the constructor admits no entry shorter than 8 bytes.
  const std::string_view result = it->second.substr(0, it->second.size() - 8);
  if (fulltext::codec::load_u64(it->second.data() + result.size()) != entry_checksum(key, result)) return std::nullopt;
  return result;
}

// Appends without a lock, so unlike find it must not run on several threads at once. Keep a key
// only once: a duplicate would make the next constructor take nothing from the rendered bytes.
void FileMemo::keep(const Key& key, std::string result) {
  if (enabled()) kept_.push_back(Kept{key, std::move(result), {}, false});
}

// Stores only the view, so the bytes behind `result` must live until render. They come without a
// checksum, which render computes anew.
void FileMemo::keep_earlier(const Key& key, std::string_view result) {
  if (!enabled()) return;
  kept_.push_back(Kept{key, {}, result, true});
  ++reused_;
}

bool FileMemo::unchanged() const {
  if (kept_.size() != earlier_order_.size()) return false;
  // Compares keys and origin, not bytes: a result given to keep counts as a change even when it
  // equals the earlier one.
  for (std::size_t i = 0; i < kept_.size(); ++i)
    if (!kept_[i].is_earlier || kept_[i].key != earlier_order_[i]) return false;
  return true;
}

std::string FileMemo::render() const {
  // Only a size to reserve; the output does not depend on it. An entry is reckoned as 32 bytes of
  // key, 10 for the length, 8 of checksum and the result.
  std::size_t total = kMagic.size() + 16 + program_.size();
  for (const Kept& k : kept_) total += 32 + 10 + 8 + (k.is_earlier ? k.earlier.size() : k.owned.size());
  ByteWriter out;
  out.buffer().reserve(total);
  out.bytes(kMagic);
  out.text(program_);
  for (const Kept& k : kept_) {
    const std::string_view result = k.is_earlier ? k.earlier : std::string_view(k.owned);
    out.bytes(std::string_view(reinterpret_cast<const char*>(k.key.data()), k.key.size()));
    out.varint(result.size());  // the result's length; its checksum follows it
    out.bytes(result);
    out.u64(entry_checksum(k.key, result));
  }
  return out.take();
}

}  // namespace vellix::analyze::file_memo
