// analyze::features — the `@feature` tag scan: which lines may carry a tag, which files are
// read, where each tag lands and the relation helpers the scan and the inference share (see
// features.hpp).
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "base/os/fs.hpp"
#include "base/os/work_pool.hpp"
#include "base/text.hpp"
#include "fulltext/codec.hpp"
#include "vellix_core/analyze/features.hpp"
#include "vellix_core/analyze/file_memo.hpp"
#include "vellix_core/analyze/source_chunks.hpp"
#include "vellix_core/analyze/workspace_ignore.hpp"

namespace vellix::analyze::features {

using graph::model::Entity;
using graph::model::EntityKind;
using graph::model::Relation;
using graph::model::RelationKind;

namespace {

// The whole-text prefilter, the comment-line test and the tag parser all search for this one
// string, so the cheap checks cannot drop text that the parser would accept.
constexpr std::string_view kTagOpener = "@feature(";

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// Tag names are ASCII letters, digits and '-'. Any other character, such as '_', '.' or a space,
// ends the name and so makes find_line_tags refuse the tag.
bool is_tag_char(char c) { return text::is_ascii_alphanumeric(c) || c == '-'; }

// The comment openers of the file's extension; empty for an extension without a family.
std::span<const std::string_view> comment_openers(std::string_view path) {
  // The lone "*" admits the continuation lines of a block comment. Each line is judged by its own
  // start, and no block comment state is carried from line to line.
  static constexpr std::array<std::string_view, 3> kC = {"//", "/*", "*"};
  static constexpr std::array<std::string_view, 5> kScript = {"//", "/*", "*", "{/*", "<!--"};
  static constexpr std::array<std::string_view, 2> kStyle = {"/*", "*"};
  static constexpr std::array<std::string_view, 1> kHash = {"#"};
  static constexpr std::array<std::string_view, 1> kLisp = {";"};
  static constexpr std::array<std::string_view, 3> kSql = {"--", "/*", "*"};
  static constexpr std::array<std::string_view, 1> kHtml = {"<!--"};
  struct Family {
    std::string_view ext;
    std::span<const std::string_view> openers;
  };
  // The returned spans point at these static arrays, so they stay valid after the call. A
  // function-local array without static would leave them dangling.
  static constexpr Family kFamilies[] = {
      {"c", kC},        {"h", kC},        {"rs", kC},          {"go", kC},       {"cc", kC},         {"hh", kC},
      {"cpp", kC},      {"cxx", kC},      {"hpp", kC},         {"hxx", kC},      {"zig", kC},        {"java", kC},
      {"proto", kC},    {"ts", kScript},  {"js", kScript},     {"tsx", kScript}, {"jsx", kScript},   {"mjs", kScript},
      {"cjs", kScript}, {"vue", kScript}, {"svelte", kScript}, {"css", kStyle},  {"scss", kStyle},   {"py", kHash},
      {"pyw", kHash},   {"yml", kHash},   {"yaml", kHash},     {"toml", kHash},  {"graphql", kHash}, {"clj", kLisp},
      {"cljs", kLisp},  {"cljc", kLisp},  {"bb", kLisp},       {"sql", kSql},    {"html", kHtml},
  };
  // The last dot of the whole path counts: "x.test.ts" gives "ts", while "a.b/Makefile" gives
  // "b/Makefile", which matches no family. The comparison is case-sensitive.
  const size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return {};
  const std::string_view ext = path.substr(dot + 1);
  for (const Family& f : kFamilies)
    if (f.ext == ext) return f.openers;
  return {};
}

bool is_markdown_path(std::string_view path) { return path.ends_with(".md"); }

// A directory below which every path is excluded (the directory rules of
// is_excluded_from_tag_scan are plain prefix and substring tests, so they hold for every path
// that starts with the directory's).
bool is_excluded_directory(std::string_view rel) {
  // The added slash lets the directory's own name match the rules for paths below it: "a/target"
  // becomes "a/target/" and is excluded, while "target2" becomes "target2/" and is not. The
  // listing branch of the scan does not call this function, so a rule added here must also hold
  // for files in is_excluded_from_tag_scan, or the two branches would pick different files.
  const std::string dir = fmt::format("{}/", rel);
  const std::string_view d = dir;
  if (d.starts_with("target/") || contains(d, "/target/") || contains(d, "node_modules/")) return true;
  if (d.starts_with(".git/") || contains(d, "/.git/") || d.starts_with(".vellix/")) return true;
  for (std::string_view part : {"/.vellix/", "/dist/", "/coverage/"})
    if (contains(d, part)) return true;
  return false;
}

// Lines split at LF with one CR before it removed.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  size_t pos = 0;
  uint64_t number = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    f(line, ++number);
    pos = end + 1;
  }
}

}  // namespace

// The comment opener must be the first thing on the line after leading blanks, so a tag in a
// comment that trails code is not taken. A true result says only that the line may carry a tag;
// find_line_tags still checks its form. The in_fence flag matters for Markdown alone.
bool is_tag_comment_line(std::string_view path, std::string_view line, bool in_fence) {
  if (!contains(line, kTagOpener)) return false;
  const std::string_view t = text::trim_start(line);
  // In Markdown the comment must begin the line and also close on it, so a tag inside a comment
  // that spans several lines is ignored.
  if (is_markdown_path(path)) return !in_fence && t.starts_with("<!--") && contains(t, "-->");
  for (std::string_view opener : comment_openers(path))
    if (t.starts_with(opener)) return true;
  return false;
}

bool is_excluded_from_tag_scan(std::string_view path) {
  if (path.starts_with("target/") || contains(path, "/target/") || contains(path, "node_modules/")) return true;
  // These two are compared as whole paths, so a file of the same name in another directory is
  // still scanned.
  if (path == "docs/adr-index.md" || path == "docs/feature-index.md") return true;
  return source_chunks::is_excluded_source_path(path);
}

// Appends to out without clearing it. Each result is the text between the parentheses:
// "@feature(auth::log-in)" yields "auth::log-in". Repeated tags are kept as often as they occur.
void find_line_tags(std::string_view line, std::vector<std::string>& out) {
  size_t from = 0;
  while (true) {
    const size_t at = line.find(kTagOpener, from);
    if (at == std::string_view::npos) return;
    size_t i = at + kTagOpener.size();
    const size_t ns_start = i;
    while (i < line.size() && is_tag_char(line[i])) ++i;
    // i never exceeds the line's size here, so substr is valid even at the end of the line, where
    // it gives an empty view and the tag is refused.
    bool ok = i > ns_start && line.substr(i, 2) == "::";
    if (ok) {
      i += 2;
      const size_t name_start = i;
      while (i < line.size() && is_tag_char(line[i])) ++i;
      // The name must be non-empty and the closing parenthesis must follow it directly, so
      // "@feature(a::)" and "@feature(a::b )" are both refused.
      ok = i > name_start && i < line.size() && line[i] == ')';
    }
    if (!ok) {
      // A failed attempt resumes one character after its '@', not after the text it has read, so a
      // tag that starts inside the failed one is still found: "@feature(@feature(a::b)" yields
      // "a::b".
      from = at + 1;
      continue;
    }
    out.emplace_back(line.substr(ns_start, i - ns_start));
    from = i + 1;
  }
}

// False proves that scan_text_for_tags would find nothing; true promises no well-formed tag.
bool text_may_hold_tags(std::string_view text) { return contains(text, kTagOpener); }

// Appends one occurrence per tag, in text order, with line numbers counted from 1. The caller is
// expected to have checked the path and the encoding, since neither is tested here.
void scan_text_for_tags(std::string_view path, std::string_view text, std::vector<FeatureTagOccurrence>& out) {
  const bool markdown = is_markdown_path(path);
  bool in_fence = false;
  std::vector<std::string> tags;
  for_each_line(text, [&](std::string_view line, uint64_t number) {
    // A fence marker line flips the state and is itself never scanned. A fence left open therefore
    // hides all tags up to the end of the file.
    if (markdown && code_fence_marker(line)) {
      in_fence = !in_fence;
      return;
    }
    if (!is_tag_comment_line(path, line, in_fence)) return;
    // The vector is reused between lines and find_line_tags only appends, so without this the tags
    // of earlier lines would be reported again.
    tags.clear();
    find_line_tags(line, tags);
    const bool file_level = number <= 10 && text::trim_start(line).starts_with("//!");
    for (std::string& tag : tags) out.push_back({std::move(tag), std::string(path), number, file_level});
  });
}

std::vector<FeatureTagOccurrence> scan_feature_tags(const std::string& root,
                                                    const workspace_ignore::WorkspaceIgnore& ignore) {
  // A null listing makes the scan walk the tree itself.
  return scan_feature_tags(root, ignore, nullptr);
}

std::vector<FeatureTagOccurrence> scan_feature_tags(const std::string& root,
                                                    const workspace_ignore::WorkspaceIgnore& ignore,
                                                    const WorkspaceFiles* listing) {
  // A null memo makes the scan read its files afresh and record nothing.
  return scan_feature_tags(root, ignore, listing, nullptr);
}

namespace {

constexpr std::string_view kTagScanWork = "tag-scan";

// What the scan of one file found, and where a memo keeps it.
struct TagScanSlot {
  std::vector<FeatureTagOccurrence> found;
  // Set only when the result can be stored; the merge loop leaves the memo alone for a slot
  // without a key.
  std::optional<file_memo::Key> key;
  // A view, not a copy: the bytes behind it must stay alive until the merge loop hands them to
  // keep_earlier.
  std::optional<std::string_view> earlier;
  // Filled only for a file that was read in this run and got a key.
  std::string computed;
};

}  // namespace

// decode_tag_occurrences reads the same fields in the same order, so the two must change together.
std::string encode_tag_occurrences(const std::vector<FeatureTagOccurrence>& occurrences) {
  fulltext::codec::ByteWriter out;
  out.varint(occurrences.size());
  for (const FeatureTagOccurrence& o : occurrences) {
    out.text(o.tag);
    out.text(o.path);
    out.varint(o.line);
    out.u8(o.file_level ? 1 : 0);
  }
  return out.take();
}

// Decodes into a local vector and moves it to out only after every check has passed, so on false
// out is unchanged.
bool decode_tag_occurrences(std::string_view bytes, std::vector<FeatureTagOccurrence>& out) {
  fulltext::codec::ByteReader in(bytes);
  const std::uint64_t count = in.varint();
  // Each occurrence takes at least four bytes: a claimed count cannot outgrow the input.
  if (in.failed() || count > in.remaining() / 4) return false;
  std::vector<FeatureTagOccurrence> decoded;
  // The check above bounds this reservation, so damaged bytes cannot ask for a huge one: with 10
  // bytes left, a count of 3 is refused because 10 / 4 is 2.
  decoded.reserve(count);
  for (std::uint64_t i = 0; i < count && !in.failed(); ++i) {
    FeatureTagOccurrence o;
    o.tag = std::string(in.text());
    o.path = std::string(in.text());
    o.line = in.varint();
    const std::uint8_t file_level = in.u8();
    if (file_level > 1) return false;
    o.file_level = file_level == 1;
    decoded.push_back(std::move(o));
  }
  // The loop may stop early on a failed read with a half-read occurrence already pushed, so
  // failure is tested again here. Left-over bytes also make the result invalid.
  if (in.failed() || !in.at_end()) return false;
  out = std::move(decoded);
  return true;
}

std::vector<FeatureTagOccurrence> scan_feature_tags(const std::string& root,
                                                    const workspace_ignore::WorkspaceIgnore& ignore,
                                                    const WorkspaceFiles* listing, file_memo::FileMemo* memo) {
  // Whether the scan reads a regular file at the workspace-relative text path `rel`.
  auto scanned = [](const std::string& rel) {
    // Markdown has no entry in comment_openers, so it has to bypass both extension tests.
    const bool markdown = is_markdown_path(rel);
    if (!markdown && !source_chunks::has_source_extension(rel)) return false;
    // A file whose extension has no comment family can carry no tag: it is not read.
    if (!markdown && comment_openers(rel).empty()) return false;
    return !is_excluded_from_tag_scan(rel);
  };
  // The walk picks the files; reading and scanning them runs on the pool, one result slot per
  // file, so the occurrences come out in walk order for any number of threads. A pick points at
  // its path and text path in the listing, or in `walked`, rather than copying them.
  struct Picked {
    const std::string* path;
    const std::string* rel;
  };
  std::vector<Picked> files;
  std::vector<FeatureWalkEntry> walked;
  // A single name that is not UTF-8 sends the whole scan to the walk, though the listing's text
  // notes are still used when the files are read.
  if (listing && listing->names_not_utf8.empty()) {
    // With every name UTF-8 the listing holds what the walk below keeps, in the same order: both
    // walk depth first by name bytes, take regular files only and ask the same rules with the
    // on-disk relative path, and each text path is the lossy form with '\' as '/'. The
    // directories the walk does not enter only spare it work: every path below one is excluded
    // by the file test too. The test runs in blocks on the pool; the picks keep listing order.
    constexpr std::size_t kBlock = 4096;
    const std::vector<os::WalkedFile>& listed = listing->files;
    // One char per file rather than vector<bool>, whose packed bits would make workers on
    // neighbouring files write to the same byte.
    std::vector<char> picked(listed.size());
    // The division rounds up so that the last, partly filled block is covered: 5000 files give
    // 9095 / 4096 = 2 blocks, the second ending at 5000. No files give no blocks.
    os::parallel_for((listed.size() + kBlock - 1) / kBlock, 0, [&](std::size_t block) {
      const std::size_t end = std::min(listed.size(), (block + 1) * kBlock);
      for (std::size_t i = block * kBlock; i < end; ++i) picked[i] = scanned(listed[i].rel);
    });
    for (std::size_t i = 0; i < listed.size(); ++i)
      if (picked[i]) files.push_back({&listed[i].path, &listed[i].rel});
  } else {
    walk_feature_tree(
        root, root, ignore,
        [&](const FeatureWalkEntry& entry) {
          if (entry.kind == os::FileKind::File && scanned(entry.rel))
            walked.push_back({entry.path, entry.rel, {}, entry.kind});
        },
        [](const FeatureWalkEntry& dir) { return !is_excluded_directory(dir.rel); });
    // The addresses are taken only once the walk is done, because a later push_back could move the
    // entries and leave the pointers dangling.
    for (const FeatureWalkEntry& entry : walked) files.push_back({&entry.path, &entry.rel});
  }
  const bool memoised = memo != nullptr && memo->enabled();
  // Sized before the pool starts and never resized during it. Each worker writes only its own
  // slot, so the slots need no lock.
  std::vector<TagScanSlot> slots(files.size());
  os::parallel_for(files.size(), 0, [&](std::size_t i) {
    if (listing) {
      // A file without a note is still read. A note that rules tags out leaves the slot empty,
      // without a key, so the memo gets nothing for that file in this run.
      const WorkspaceFiles::TextNote* note = listing->note_of(*files[i].path);
      if (note && !note->may_hold_tags) return;
    }
    TagScanSlot& slot = slots[i];
    if (!memoised) {
      // A file that cannot be read, lacks the opener or is not valid UTF-8 counts as having no
      // tags and does not stop the scan. The opener search comes first so that most files skip the
      // validation.
      auto bytes = os::read_file(*files[i].path, kMaxTagScanFileBytes, {.follow_symlinks = false});
      if (!bytes || !contains(*bytes, kTagOpener) || !text::is_valid_utf8(*bytes)) return;
      scan_text_for_tags(*files[i].rel, *bytes, slot.found);
      return;
    }
    // Most files hold no tag and have not changed since the last scan: their status tells so.
    const file_memo::StatusEntry known = file_memo::find_by_status(*memo, kTagScanWork, *files[i].path, false);
    // A file without tags is stored as an encoded count of zero, which decodes successfully and is
    // a hit as well. Bytes that fail to decode fall through to a normal read.
    if (known.earlier && decode_tag_occurrences(known.result, slot.found)) {
      slot.key = known.key;
      slot.earlier = known.earlier;
      return;
    }
    slot.found.clear();
    auto read = os::read_file_known(*files[i].path, kMaxTagScanFileBytes, {.follow_symlinks = false});
    // Without a key nothing is recorded, so a failed read is not remembered as an empty result.
    if (!read) return;
    if (contains(read->bytes, kTagOpener) && text::is_valid_utf8(read->bytes))
      scan_text_for_tags(*files[i].rel, read->bytes, slot.found);
    // Made even when no tag was found, so that the next scan can skip the file. If no key comes
    // back, the tags found are still reported but not stored.
    slot.key = file_memo::status_key_of_read(*memo, kTagScanWork, *files[i].path, false, *read);
    if (slot.key) slot.computed = file_memo::encode_status_result(*read, encode_tag_occurrences(slot.found));
  });
  std::vector<FeatureTagOccurrence> out;
  // Runs on the calling thread after the pool has finished: going through the slots in order gives
  // walk order, and the memo's entries are stored from one thread. The encoding was made earlier
  // because the occurrences are moved out here.
  for (TagScanSlot& slot : slots) {
    if (slot.key) {
      if (slot.earlier) {
        memo->keep_earlier(*slot.key, *slot.earlier);
      } else {
        memo->keep(*slot.key, std::move(slot.computed));
      }
    }
    for (FeatureTagOccurrence& o : slot.found) out.push_back(std::move(o));
  }
  return out;
}

// ---- Attribution --------------------------------------------------------------------------------

bool is_taggable_kind(EntityKind kind) {
  // Kinds not listed, File among them, never enter TagTargetIndex. A tag above such an entity goes
  // to a taggable one in reach or to the file. A new kind is not taggable until it is added here.
  switch (kind) {
    case EntityKind::Trait:
    case EntityKind::Struct:
    case EntityKind::Enum:
    case EntityKind::Function:
    case EntityKind::TypeAlias:
    case EntityKind::Constant:
    case EntityKind::ReExport:
    case EntityKind::TraitImpl:
    case EntityKind::FrontendSurface:
    case EntityKind::ConfigKey:
    case EntityKind::CliCommand:
    case EntityKind::EnvVar: return true;
    default: return false;
  }
}

// Holds pointers into entities, so that vector must outlive the index and must not be resized.
// Entities of one file keep their input order, on which the tie rule in tag_targets depends.
TagTargetIndex::TagTargetIndex(const std::vector<Entity>& entities) {
  for (const Entity& e : entities)
    if (is_taggable_kind(e.kind)) by_file_[e.file_path].push_back(&e);
}

// Null means that the file has no taggable entity; a list that is returned is never empty.
const std::vector<const Entity*>* TagTargetIndex::of_file(std::string_view path) const {
  auto it = by_file_.find(path);
  return it == by_file_.end() ? nullptr : &it->second;
}

// Yields at least one id in every case, with the file itself as the last resort. The file-level
// case is decided before the Markdown one.
std::vector<std::string> tag_targets(const FeatureTagOccurrence& occurrence, const TagTargetIndex& index) {
  const std::vector<const Entity*>* in_file = index.of_file(occurrence.path);
  auto file_fallback = [&] { return std::vector<std::string>{fmt::format("file::{}", occurrence.path)}; };
  if (occurrence.file_level) {
    if (!in_file) return file_fallback();
    std::vector<std::string> ids;
    for (const Entity* e : *in_file) ids.push_back(e->id);
    return sorted_unique_names(std::move(ids));
  }
  if (is_markdown_path(occurrence.path)) return {fmt::format("doc::{}", occurrence.path)};
  if (!in_file) return file_fallback();
  const bool rust = occurrence.path.ends_with(".rs");
  const uint64_t last = occurrence.line + (rust ? 5 : 10);
  const Entity* best = nullptr;
  auto better = [&](const Entity& e) {
    if (!best) return true;
    if (!rust) {
      const bool surface = e.kind == EntityKind::FrontendSurface;
      const bool best_surface = best->kind == EntityKind::FrontendSurface;
      if (surface != best_surface) return surface;
    }
    return e.line < best->line;  // ties keep the earlier entity
  };
  for (const Entity* e : *in_file)
    if (e->line >= occurrence.line && e->line <= last && better(*e)) best = e;
  if (!best) return file_fallback();
  return {best->id};
}

std::vector<std::string> tag_targets(const FeatureTagOccurrence& occurrence, const std::vector<Entity>& entities) {
  // Builds an index of all entities for this one lookup; for many occurrences, build the index
  // once and use the other overload.
  return tag_targets(occurrence, TagTargetIndex(entities));
}

// Returns true only the first time a triple is seen. The NUL separators keep pairs such as "ab",
// "c" and "a", "bc" from forming the same key.
bool RelationTripleSet::insert(std::string_view from, std::string_view to, RelationKind kind) {
  std::string key;
  key.reserve(from.size() + to.size() + 3);
  key.append(from).push_back('\0');
  key.append(to).push_back('\0');
  key.push_back(static_cast<char>(kind));
  return keys_.insert(std::move(key)).second;
}

EntityIndex index_entities_by_id(const std::vector<Entity>& entities) {
  EntityIndex index;
  index.reserve(entities.size());
  // emplace does not replace an entry, so the first entity with a given id wins. The index points
  // into entities, which must outlive it unchanged.
  for (const Entity& e : entities) index.emplace(e.id, &e);
  return index;
}

// Adds a File entity only for a "file::" target that is neither in the input nor already added.
void ensure_file_entity(std::string_view target, const EntityIndex& input, std::vector<Entity>& out,
                        KnownIdSet& known_ids) {
  if (!target.starts_with("file::") || input.contains(target)) return;
  // The insert is both the test and the record, so a second tag on the same file adds no
  // duplicate.
  if (!known_ids.insert(std::string(target)).second) return;
  Entity file;
  file.id = std::string(target);
  file.kind = EntityKind::File;
  // Six is the length of "file::", so "file::src/a.cpp" gives the path "src/a.cpp".
  file.file_path = std::string(target.substr(6));
  file.line = 0;
  file.visibility = graph::model::Visibility::Public;
  out.push_back(std::move(file));
}

// Relations keep the order of their first push. Duplicates are caught only if all pushes to this
// list share the same seen set.
void push_relation_once(std::vector<Relation>& relations, RelationTripleSet& seen, std::string_view from,
                        std::string_view to, RelationKind kind) {
  if (seen.insert(from, to, kind)) relations.push_back({std::string(from), std::string(to), kind});
}

std::optional<std::string> crate_of_entity(const Entity& entity, const NameMap& crate_name_map) {
  const std::string_view id = entity.id;
  // An id without "::" is looked up whole, since substr accepts npos as its length.
  const std::string_view head = id.substr(0, id.find("::"));
  if (auto it = crate_name_map.find(std::string(head)); it != crate_name_map.end()) return it->second;
  return crate_from_path(entity.file_path);
}

// Takes the second path component below one of three top directories: "crates/core/src/a.rs" gives
// "core", while "src/a.rs" gives nothing.
std::optional<std::string> crate_from_path(std::string_view path) {
  const size_t slash = path.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view first = path.substr(0, slash);
  if (first != "crates" && first != "apps" && first != "tools") return std::nullopt;
  std::string_view rest = path.substr(slash + 1);
  rest = rest.substr(0, rest.find('/'));
  if (rest.empty()) return std::nullopt;  // "crates/" names no package
  return std::string(rest);
}

// Occurrences whose tag is not in tags are returned in their original order; the rest become
// relations and File entities in out.
std::vector<FeatureTagOccurrence> attribute_feature_tags(const std::vector<FeatureTagOccurrence>& occurrences,
                                                         const NameMap& tags, const TagTargetIndex& targets,
                                                         const EntityIndex& input, const NameMap& crate_name_map,
                                                         FeatureOutput& out) {
  std::vector<FeatureTagOccurrence> unknown;
  for (const FeatureTagOccurrence& occurrence : occurrences) {
    auto mapped = tags.find(occurrence.tag);
    if (mapped == tags.end()) {
      unknown.push_back(occurrence);
      continue;
    }
    const std::string& feature = mapped->second;
    for (const std::string& target : tag_targets(occurrence, targets)) {
      ensure_file_entity(target, input, out.entities, out.known_ids);
      push_relation_once(out.relations, out.relation_triples, feature, target, RelationKind::FeatureTaggedBy);
      auto entity = input.find(target);
      // The lookup covers the input only, so a File entity just added to out is not found and its
      // crate comes from the occurrence's path.
      std::optional<std::string> crate =
          entity != input.end() ? crate_of_entity(*entity->second, crate_name_map) : crate_from_path(occurrence.path);
      // Without a crate the feature keeps its tag relation and only the crate relation is left
      // out.
      if (crate) add_feature_crate_relation(out.relations, out.feature_crates, feature, *crate);
    }
  }
  return unknown;
}

}  // namespace vellix::analyze::features
