/*
 * Holds the behaviour of the document tree: its stored forms, its node ids, its searches and its
 * printed outline. The record tables tie struct members to keys, and the CBOR encoder follows them
 * while it streams the child lists itself. `DocTreeDocument::make` moves the nodes in and then has
 * `assign_node_ids` hash what identifies each node, find the repeats and write the ids. Searches,
 * outline and id assignment share `walk_preorder`; its index numbers repeated ids and is what
 * four-digit legacy ids refer to, so the order of nodes matters to both.
 */
#include "doc_tree/doc_tree.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "base/hash.hpp"
#include "base/json/write.hpp"
#include "base/os/work_pool.hpp"
#include "base/text.hpp"

namespace vellix::doc_tree {

namespace r = records::read;
using r::Omit;

// The argument only picks the overload. `corpus_kind_name` indexes this list by the enumerator's
// value, so the names must stand in the order of the enum, and a new enumerator needs its name
// here.
std::span<const std::string_view> enum_names(DocTreeCorpusKind) {
  static constexpr std::string_view names[] = {"markdown", "text", "code", "documentation", "feature", "corpus"};
  return names;
}
std::string_view corpus_kind_name(DocTreeCorpusKind kind) { return enum_names(kind)[static_cast<size_t>(kind)]; }

// The unnamed pointer serves only to choose the overload for a type and is never read. The table
// is a function-local static, so it is built on the first call and the returned reference stays
// valid afterwards.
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
  // Only the title is required; a node read without the other keys is still a valid one. The
  // children are records of this same type, which is what makes the structure a tree.
  static const r::Table t("IndexNode",
                          {
                              r::required<&R::title, r::Str>("title"),
                              r::defaulted<&R::node_id, r::Str>("node_id", Omit::WhenEmpty),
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
                              r::defaulted<&R::doc_description, r::Str>("doc_description", Omit::WhenEmpty),
                              r::required<&R::kind, r::Enum<DocTreeCorpusKind>>("kind"),
                              r::defaulted<&R::source_path, r::Opt<r::Str>>("source_path", Omit::WhenAbsent),
                              r::defaulted<&R::line_count, r::Opt<r::Usize>>("line_count", Omit::WhenAbsent),
                              r::required<&R::structure, r::List<r::Rec<IndexNode>>>("structure"),
                          });
  return t;
}

namespace {
// An unknown key gives the number of fields, one past the last index, so callers can tell it from
// a real field without a separate flag.
size_t field_index(const r::Table& t, std::string_view key) {
  int i = t.index_of(key, -1);
  return i < 0 ? t.fields.size() : static_cast<size_t>(i);
}
}  // namespace

namespace {
// `spill` (when set) is called after each node, with everything encoded so far in `out`; it may
// hand those bytes on and empty `out`, as every writer here only appends to it.
using Spill = std::function<void(std::string&)>;
// Appends one node and, through the `nodes` callback, its whole subtree, recursing once per level.
// Children are finished, and may be spilled, before their parent is, so the first bytes of a
// parent can already have left `out`: nothing here may go back and patch them.
void encode_index_node_cbor(std::string& out, const IndexNode& node, const std::function<void(json::Value&)>& each,
                            const Spill& spill) {
  // The member name has to equal the key in the node's record table, since that is how the
  // callback is matched to its field.
  const r::StreamedMember children[] = {{"nodes", [&](std::string& to) {
                                           r::encode_cbor_list(to, node.nodes, [&](std::string& o, const IndexNode& c) {
                                             encode_index_node_cbor(o, c, each, spill);
                                           });
                                         }}};
  r::encode_record_cbor(out, r::table_of<IndexNode>(), &node, children, each);
  if (spill) spill(out);
}

// The document's own fields surround the streamed `structure` list. No spill follows the record
// itself, so what was encoded after the last node's spill stays in `out` for the caller.
void encode_document_cbor(std::string& out, const DocTreeDocument& doc, const std::function<void(json::Value&)>& each,
                          const Spill& spill) {
  const r::StreamedMember structure[] = {
      {"structure", [&](std::string& to) {
         r::encode_cbor_list(to, doc.structure,
                             [&](std::string& o, const IndexNode& n) { encode_index_node_cbor(o, n, each, spill); });
       }}};
  r::encode_record_cbor(out, r::table_of<DocTreeDocument>(), &doc, structure, each);
}
}  // namespace

void encode_doc_tree_document_cbor(std::string& out, const DocTreeDocument& doc,
                                   const std::function<void(json::Value&)>& each) {
  // An empty spill function keeps the whole encoding in `out`.
  encode_document_cbor(out, doc, each, {});
}

Status<os::Error> stream_doc_tree_document_cbor(const DocTreeDocument& doc,
                                                const std::function<void(json::Value&)>& each, const os::ByteSink& sink,
                                                size_t spill_bytes) {
  std::string out;
  Status<os::Error> status = ok_unit();
  // After the sink fails it is not called again, but the buffer is still emptied: the encoder
  // cannot be stopped midway, and the rest of the document would otherwise pile up in memory. The
  // first error is the one returned.
  const auto hand_on = [&](std::string& encoded) {
    if (status.ok()) status = sink(encoded);
    encoded.clear();
  };
  encode_document_cbor(out, doc, each, [&](std::string& encoded) {
    // The size is looked at only between nodes, so `spill_bytes` is a threshold and not a cap: one
    // node with a long text can take the buffer far past it.
    if (encoded.size() >= spill_bytes) hand_on(encoded);
  });
  // Sends what is left below the threshold, including anything encoded after the last node.
  if (!out.empty()) hand_on(out);
  return status;
}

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

json::Value corpus_kind_to_json_value(DocTreeCorpusKind kind) {
  return json::Value(std::string(corpus_kind_name(kind)));
}
std::string doc_tree_document_to_json_string(const DocTreeDocument& doc) {
  return json::to_pretty(doc_tree_document_to_json_value(doc));
}
std::string index_node_to_json_string(const IndexNode& node) { return json::to_pretty(index_node_to_json_value(node)); }
std::string corpus_kind_to_json_string(DocTreeCorpusKind kind) {
  return json::to_pretty(corpus_kind_to_json_value(kind));
}

// ---- errors ----

DocTreeError DocTreeError::invalid_range(std::string expression, std::string reason) {
  DocTreeError e;
  e.which = Case::InvalidRange;
  e.expression = std::move(expression);
  e.reason = std::move(reason);
  return e;
}
DocTreeError DocTreeError::io_error(os::Error err) {
  DocTreeError e;
  e.which = Case::Io;
  // The message is copied before `err` is moved from; the other way round it could be empty.
  e.reason = err.message;
  e.io = std::move(err);
  return e;
}
DocTreeError DocTreeError::json_error(std::string message) {
  DocTreeError e;
  e.which = Case::Json;
  e.reason = std::move(message);
  return e;
}
std::string DocTreeError::message() const {
  switch (which) {
    case Case::EmptyDocument: return "document is empty";
    case Case::InvalidRange: return fmt::format("invalid range expression `{}`: {}", expression, reason);
    case Case::Io: return "I/O error: " + reason;
    case Case::Json: return "JSON error: " + reason;
  }
  // Reached only when `which` holds none of the listed cases.
  return {};
}

// ---- builders ----

DocTreeLink DocTreeLink::make(std::string_view kind, std::string_view target) {
  DocTreeLink l;
  l.kind = std::string(kind);
  l.target = std::string(target);
  return l;
}
// The builders below are callable only on temporaries or moved objects: each changes the object in
// place and moves it out as the result, so a chain copies no subtree.
DocTreeLink DocTreeLink::with_provenance(DocTreeLinkProvenance p) && {
  provenance = std::move(p);
  return std::move(*this);
}

IndexNode IndexNode::with_line_range(uint64_t start, uint64_t end) && {
  line_num = start;
  end_line = std::max(start, end);
  return std::move(*this);
}
IndexNode IndexNode::with_summary(std::string_view s) && {
  // An empty summary is ignored and leaves an earlier one as it was.
  if (!s.empty()) summary = std::string(s);
  return std::move(*this);
}
IndexNode IndexNode::with_metadata(std::string_view key, std::string_view value) && {
  // Pairs with an empty key or value are dropped, and a key given twice keeps its last value.
  if (!key.empty() && !value.empty()) metadata.insert_or_assign(std::string(key), std::string(value));
  return std::move(*this);
}
IndexNode IndexNode::with_metadata_owned(std::string_view key, std::string value) && {
  if (!key.empty() && !value.empty()) metadata.insert_or_assign(std::string(key), std::move(value));
  return std::move(*this);
}
IndexNode IndexNode::with_metadata_pairs(std::span<const std::pair<std::string, std::string>> pairs) && {
  for (const auto& [k, v] : pairs)
    if (!k.empty() && !v.empty()) metadata.insert_or_assign(k, v);
  return std::move(*this);
}
// Adds to the links already there, leaving out those without a kind or target, whereas
// `with_nodes` replaces the whole list of children.
IndexNode IndexNode::with_links(std::vector<DocTreeLink> more) && {
  for (auto& l : more)
    if (!l.kind.empty() && !l.target.empty()) links.push_back(std::move(l));
  return std::move(*this);
}
IndexNode IndexNode::with_nodes(std::vector<IndexNode> children) && {
  nodes = std::move(children);
  return std::move(*this);
}

// ---- walks ----

namespace {

// Depth-first pre-order over a node list without recursion (stored trees can be deep). `f` gets
// the node, its pre-order index and the path from its top-level ancestor down to it; returning
// true stops the walk. `List` is a const or mutable node vector.
template <class List, class F>
void walk_preorder(List& roots, F&& f) {
  using Node = std::remove_reference_t<decltype(roots[0])>;
  struct Frame {
    List* list;
    size_t next;
  };
  // The stack holds the list of roots and then one list of children for each node on `path`, so it
  // is one longer than `path` at the top of the loop. For roots A (with child B) and C, `f` sees A
  // as 0, B as 1 with the path A, B, and C as 2.
  std::vector<Frame> stack{{&roots, 0}};
  std::vector<Node*> path;
  size_t index = 0;
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.list->size()) {
      stack.pop_back();
      // The exhausted list belonged to the last node of the path; the list of roots belongs to
      // none, hence the check.
      if (!path.empty()) path.pop_back();
      continue;
    }
    Node& n = (*top.list)[top.next++];
    path.push_back(&n);
    if (f(n, index++, std::span<Node* const>(path))) return;
    // This may move the frames, so `top` must not be used after it. The frames point into the
    // tree's own vectors, so `f` must not resize a list the walk is still in.
    stack.push_back({&n.nodes, 0});
  }
}

std::optional<size_t> legacy_number(std::string_view id) {
  if (!is_legacy_id(id)) return std::nullopt;
  size_t n = 0;
  // Four digits at most, so this cannot overflow: "0012" gives 12.
  for (char c : id) n = n * 10 + static_cast<size_t>(c - '0');
  return n;
}

std::vector<std::string> titles_of(std::span<const IndexNode* const> path) {
  std::vector<std::string> out;
  out.reserve(path.size());
  for (const IndexNode* n : path) out.push_back(n->title);
  return out;
}

// One piece of identity text, such as "parent=Intro|". `IdentityHash::segment` has to feed exactly
// the same bytes.
void append_identity_segment(std::string& out, std::string_view name, std::string_view value) {
  out += name;
  out += '=';
  out += value;
  out += '|';
}

}  // namespace

// These spellings go into the hashed identity of a node, apart from the lower-case names used in
// stored records. Changing one changes the id of every node of that kind.
std::string_view corpus_kind_id_name(DocTreeCorpusKind kind) {
  static constexpr std::string_view names[] = {"Markdown", "Text", "Code", "Documentation", "Feature", "Corpus"};
  return names[static_cast<size_t>(kind)];
}

std::string node_id_candidate(std::string_view identity_text) { return "node-" + hash::fnv1a64_hex(identity_text); }

// Exactly four ASCII digits: "0042" is one, "42" and "00042" are not.
bool is_legacy_id(std::string_view id) {
  return id.size() == 4 && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

DocTreeDocument DocTreeDocument::make(std::string_view doc_id, std::string_view doc_name, DocTreeCorpusKind kind,
                                      std::vector<IndexNode> structure) {
  DocTreeDocument d;
  d.doc_id = std::string(doc_id);
  d.doc_name = std::string(doc_name);
  d.kind = kind;
  d.structure = std::move(structure);
  // Comes last because it walks `structure`; ids the nodes brought along are replaced where they
  // differ.
  d.assign_node_ids();
  return d;
}

namespace {

void release_spare_text(std::string& s) { s.shrink_to_fit(); }
void release_spare_text(std::optional<std::string>& s) {
  if (s) s->shrink_to_fit();
}

}  // namespace

// A node's own texts and links, and its list of children (whose own are done already).
void release_node_spare_capacity(IndexNode& n) {
  release_spare_text(n.title);
  release_spare_text(n.node_id);
  release_spare_text(n.source_path);
  release_spare_text(n.summary);
  release_spare_text(n.prefix_summary);
  release_spare_text(n.text);
  for (auto& entry : n.metadata) release_spare_text(entry.second);
  for (DocTreeLink& link : n.links) {
    release_spare_text(link.kind);
    release_spare_text(link.target);
    release_spare_text(link.target_node_id);
    release_spare_text(link.label);
    if (link.provenance) {
      release_spare_text(link.provenance->analyzer);
      release_spare_text(link.provenance->file_path);
      release_spare_text(link.provenance->confidence);
      release_spare_text(link.provenance->detail);
    }
  }
  n.links.shrink_to_fit();
  // Shrinking may move the children to new memory, which ends the validity of pointers to them.
  // That is why the callers finish a node's children first.
  n.nodes.shrink_to_fit();
}

// Children before their parent, iteratively: a list is shrunk (its nodes moved) only once every
// node in it is done.
void release_subtree_spare_capacity(IndexNode& top) {
  struct Frame {
    IndexNode* node;
    std::size_t next;
  };
  std::vector<Frame> stack{{&top, 0}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next < f.node->nodes.size()) {
      // The child's address is taken before the push, which may move the frames and leave `f`
      // dangling.
      IndexNode* child = &f.node->nodes[f.next++];
      stack.push_back({child, 0});
      continue;
    }
    // Copied out because `f` refers to the frame that is popped next.
    IndexNode* done = f.node;
    stack.pop_back();
    release_node_spare_capacity(*done);
  }
}

void release_spare_capacity(std::vector<IndexNode>& roots) {
  // The tree is cut where it is wide enough to share out; the few nodes above the cut are done
  // after it, deepest first.
  constexpr std::size_t kSubtrees = 1024;
  std::vector<IndexNode*> above;  // level by level
  std::vector<IndexNode*> cut;
  for (IndexNode& r : roots) cut.push_back(&r);
  // Goes down one whole level at a time until a level has at least `kSubtrees` nodes or has no
  // children below it. With 3 roots of 500 children each, the roots go to `above` and the 1500
  // children become the cut.
  while (cut.size() < kSubtrees) {
    std::vector<IndexNode*> next;
    for (IndexNode* n : cut)
      for (IndexNode& c : n->nodes) next.push_back(&c);
    if (next.empty()) break;
    above.insert(above.end(), cut.begin(), cut.end());
    cut = std::move(next);
  }
  // The nodes of the cut are on one level, so their subtrees are disjoint and no two tasks touch
  // the same node.
  os::parallel_for(cut.size(), 0, [&](std::size_t i) { release_subtree_spare_capacity(*cut[i]); });
  // Backwards means deepest level first: shrinking a node's list may move its children, and those
  // must not be needed through `above` or `cut` any more. The list of roots is shrunk last for the
  // same reason.
  for (auto it = above.rbegin(); it != above.rend(); ++it) release_node_spare_capacity(**it);
  roots.shrink_to_fit();
}

// Without a source path, a line or a start index, equal titles under different parents would hash
// alike, so the ancestors' titles are added. An end line or end index alone does not count as a
// position.
bool node_identity_needs_parents(const IndexNode& n) { return !n.source_path && !n.line_num && !n.start_index; }

void append_parent_identity(std::string& parents, std::string_view title) {
  append_identity_segment(parents, "parent", title);
}

namespace {

// The identity text fed to FNV-1a 64 a piece at a time, which hashes as the whole text would.
class IdentityHash {
 public:
  void segment(std::string_view name, std::string_view value) {
    h_.update(name);
    h_.update_byte('=');
    h_.update(value);
    h_.update_byte('|');
  }
  void segment(std::string_view name, uint64_t value) {
    // Twenty digits hold the largest 64-bit value, 18446744073709551615.
    char digits[20];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    segment(name, std::string_view(digits, static_cast<size_t>(end - digits)));
  }
  // For text already made of whole segments, so no name or separator is added.
  void raw(std::string_view text) { h_.update(text); }
  uint64_t value() const { return h_.value(); }

 private:
  hash::Fnv1a64 h_;
};

}  // namespace

uint64_t node_identity_hash(const IndexNode& n, std::string_view parents) {
  IdentityHash h;
  if (n.kind) h.segment("kind", corpus_kind_id_name(*n.kind));
  if (n.source_path) h.segment("source", *n.source_path);
  if (n.line_num) h.segment("line", *n.line_num);
  if (n.end_line) h.segment("end", *n.end_line);
  if (n.start_index) h.segment("start_index", *n.start_index);
  if (n.end_index) h.segment("end_index", *n.end_index);
  if (node_identity_needs_parents(n)) h.raw(parents);
  h.segment("title", n.title);
  return h.value();
}

// Whether a candidate ("node-" and 16 hex digits) is taken depends on the nodes before it; it can
// only equal an earlier candidate, never an id with its index appended, so the hashes alone tell,
// in pre-order. The hashes are shared out by their top bits, so that equal hashes meet in one
// shard: each shard goes through the hashes in order and keeps its own in an open-addressed
// table at most half full, the shards side by side.
std::vector<char> repeated_node_hashes(std::span<const uint64_t> hashes) {
  // One char per node and not `vector<bool>`: the shards write different elements at the same
  // time, and packed bits would share memory between them.
  std::vector<char> repeated(hashes.size(), 0);
  constexpr size_t kShards = 16;
  constexpr int kShardShift = 60;
  static_assert(kShards == size_t{1} << (64 - kShardShift));
  os::parallel_for(kShards, 0, [&](size_t shard) {
    size_t own = 0;
    for (const uint64_t h : hashes) own += (h >> kShardShift) == shard;
    // A power of two, so that `mask` can wrap the probe, and at least twice the shard's count, so
    // that a free slot always ends it: 20 hashes give 64 slots.
    size_t capacity = 16;
    while (capacity < 2 * own) capacity *= 2;
    const size_t mask = capacity - 1;
    std::vector<uint64_t> table(capacity);
    // Kept apart from the table because 0 is a possible hash and cannot mark a free slot.
    std::vector<char> used(capacity, 0);
    for (size_t i = 0; i < hashes.size(); ++i) {
      if ((hashes[i] >> kShardShift) != shard) continue;
      // Picks a start slot, then steps forward past other hashes to the same hash or a free slot.
      // As `i` rises in pre-order, the first holder of a hash takes the slot and each later one is
      // marked as repeated.
      size_t at = static_cast<size_t>((hashes[i] * 0x9E3779B97F4A7C15ull) >> 20) & mask;
      while (used[at] && table[at] != hashes[i]) at = (at + 1) & mask;
      if (used[at]) {
        repeated[i] = 1;
      } else {
        used[at] = 1;
        table[at] = hashes[i];
      }
    }
  });
  return repeated;
}

// Writes the id without a terminating zero and returns its length. A first holder gets 21
// characters; a repeat at index 7 also gets "-0007", and an index over 9999 takes as many digits
// as it needs, so `out` must have room for up to 42 characters.
size_t write_node_id(char* out, uint64_t hash, bool repeated, size_t index) {
  std::memcpy(out, "node-", 5);
  hash::write_hex16(hash, out + 5);
  size_t size = 5 + 16;
  if (repeated) size = static_cast<size_t>(fmt::format_to(out + size, "-{:04}", index) - out);
  return size;
}

void set_node_id(std::string& id, std::string_view text) {
  // Made at its final size: the ids are kept to the end of the build, and spare room would only
  // be given back, a copy at a time, when the tree's spare capacity is released. A node taken
  // from an earlier tree mostly has its id already: that one is left as it is.
  if (id == text) return;
  std::string made(text.size(), '-');
  std::memcpy(made.data(), text.data(), text.size());
  // Moved in and not assigned from `text`, which could keep an older, larger buffer.
  id = std::move(made);
}

void DocTreeDocument::assign_node_ids() {
  // A node's candidate hashes its own facts (and, without a source or position, its ancestors'
  // titles): those are worked out on the pool, one slot per node in pre-order.
  struct Slot {
    IndexNode* node;
    std::string parents;  // the ancestors' identity segments when they count
  };
  std::vector<Slot> slots;
  walk_preorder(structure, [&](IndexNode& n, size_t, std::span<IndexNode* const> path) {
    Slot slot{&n, {}};
    if (node_identity_needs_parents(n))
      for (size_t i = 0; i + 1 < path.size(); ++i) append_parent_identity(slot.parents, path[i]->title);
    slots.push_back(std::move(slot));
    return false;
  });
  std::vector<uint64_t> hashes(slots.size());
  constexpr size_t kBlock = 1024;
  // Blocks of 1024 nodes keep the tasks worth sharing out: 2500 nodes make 3 blocks, the last from
  // 2048 to 2499. Each task writes only its own range of `hashes`.
  os::parallel_for((slots.size() + kBlock - 1) / kBlock, 0, [&](size_t block) {
    const size_t end = std::min(slots.size(), (block + 1) * kBlock);
    for (size_t i = block * kBlock; i < end; ++i) hashes[i] = node_identity_hash(*slots[i].node, slots[i].parents);
  });
  // Needs every hash, so it stands between the two parallel passes.
  const std::vector<char> repeated = repeated_node_hashes(hashes);
  os::parallel_for((slots.size() + kBlock - 1) / kBlock, 0, [&](size_t block) {
    const size_t end = std::min(slots.size(), (block + 1) * kBlock);
    char text[kMaxNodeIdSize];
    // `i` is the pre-order index, so the ids do not depend on how the blocks are scheduled. Equal
    // nodes at 4, 7 and 9 get the plain id, then the suffixes "-0007" and "-0009".
    for (size_t i = block * kBlock; i < end; ++i)
      set_node_id(slots[i].node->node_id, std::string_view(text, write_node_id(text, hashes[i], repeated[i] != 0, i)));
  });
}

DocTreeHeader DocTreeDocument::header() const {
  return DocTreeHeader{doc_id, doc_name, doc_description, kind, source_path, line_count};
}

// The pointers lead into this document's tree and hold only until its lists change. A node's place
// in the result is its pre-order index.
std::vector<const IndexNode*> DocTreeDocument::preorder_nodes() const {
  std::vector<const IndexNode*> out;
  walk_preorder(structure, [&](const IndexNode& n, size_t, std::span<const IndexNode* const>) {
    out.push_back(&n);
    return false;
  });
  return out;
}

// A node whose id equals `id` wins and ends the walk. The number is a fallback: "0002" gives the
// third node in pre-order if no node has that very id. Null when neither matches.
const IndexNode* DocTreeDocument::find_node(std::string_view id) const {
  const IndexNode* by_id = nullptr;
  const IndexNode* by_number = nullptr;
  auto number = legacy_number(id);
  walk_preorder(structure, [&](const IndexNode& n, size_t index, std::span<const IndexNode* const>) {
    if (number && index == *number) by_number = &n;
    if (n.node_id == id) by_id = &n;
    return by_id != nullptr;
  });
  return by_id ? by_id : by_number;
}

// Titles from the top-level ancestor down to the node itself. Here the number comes first: for a
// four-digit id the walk goes on past an equal id, whose path is used only when the tree has no
// node at that index.
std::optional<std::vector<std::string>> DocTreeDocument::breadcrumb_titles(std::string_view id) const {
  std::optional<std::vector<std::string>> by_id;
  std::optional<std::vector<std::string>> by_number;
  auto number = legacy_number(id);
  walk_preorder(structure, [&](const IndexNode& n, size_t index, std::span<const IndexNode* const> path) {
    if (number && index == *number) {
      by_number = titles_of(path);
      return true;  // the legacy number wins, nothing later can change the answer
    }
    if (!by_id && n.node_id == id) {
      by_id = titles_of(path);
      if (!number) return true;
    }
    return false;
  });
  return by_number ? by_number : by_id;
}

std::string DocTreeDocument::render_outline_text(const OutlineTextOptions& options) const {
  std::string out = "# " + doc_name + "\n";
  if (!doc_description.empty()) out += doc_description + "\n";
  out += "\n";
  // At least one node is printed, even when `max_items` is 0.
  const uint64_t limit = std::max<uint64_t>(options.max_items, 1);
  uint64_t written = 0;
  walk_preorder(structure, [&](const IndexNode& n, size_t, std::span<const IndexNode* const> path) {
    // The path includes the node itself, so a top-level node gets no indent and one at the third
    // level gets four spaces.
    out.append(2 * (path.size() - 1), ' ');
    out += "- [" + n.node_id + "] " + text::escape_control_characters(n.title);
    if (options.include_lines && n.line_num) {
      uint64_t end = n.end_line.value_or(*n.line_num);
      if (n.source_path && !n.source_path->empty())
        out += fmt::format(" ({}:{}-{})", *n.source_path, *n.line_num, end);
      else
        out += fmt::format(" (lines {}-{})", *n.line_num, end);
    }
    if (options.include_summaries && n.summary && !n.summary->empty())
      out += " - " + text::escape_control_characters(*n.summary);
    out += '\n';
    // Ends the whole walk at the limit, so the nodes shown are the first ones in pre-order and no
    // mark tells that others follow.
    return ++written >= limit;
  });
  return out;
}

}  // namespace vellix::doc_tree
