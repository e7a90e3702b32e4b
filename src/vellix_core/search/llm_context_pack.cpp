// llm — the context pack builder (see llm.hpp): entry entities, direct dependencies, the
// accumulated impact, source excerpts, and the invariants, landmines, decision records and public
// contracts linked to the entries.
//
// Only what the cut keeps is materialised: dependencies are found as (relation, neighbour, edge)
// triples and summarised for the first L; every source file is streamed once per pack, its UTF-8
// checked over the whole file while only the lines of the windows around its entities are kept,
// and excerpt text is built only while fewer than L snippets are known. Source files are read
// below the workspace root only (no absolute paths, no "..", no links leading out, regular files
// only), since a graph artifact from elsewhere can name any path.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <set>
#include <unordered_set>

#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "base/substring_set.hpp"
#include "base/text.hpp"
#include "vellix_core/graph/impact.hpp"
#include "vellix_core/registries/manage/invariants.hpp"
#include "vellix_core/registries/manage/landmines.hpp"
#include "vellix_core/search/llm.hpp"

namespace vellix::llm {

namespace {

using graph::EdgeIndex;
using graph::EntityGraph;
using graph::NodeIndex;
using graph::model::Entity;
using graph::model::EntityKind;
using graph::query::EdgeDirection;

constexpr std::size_t kSnippetMaxBytes = 1200;
constexpr uint64_t kLinkedCapLimit = uint64_t{1} << 62;  // below it the linked sets keep 4 x L
constexpr std::size_t kReadBuffer = 64 * 1024;

LimitedList<std::string> cut_set(const std::set<std::string>& set, uint64_t limit) {
  std::vector<std::string> items;
  items.reserve(std::min<uint64_t>(set.size(), limit));
  for (const std::string& s : set) {
    if (items.size() == limit) break;
    items.push_back(s);
  }
  LimitedList<std::string> out;
  out.total = set.size();
  out.shown = items.size();
  out.items = std::move(items);
  return out;
}

// ---- Dependencies -------------------------------------------------------------------------------

struct DependencyEdge {
  NodeIndex entry;
  NodeIndex neighbour;
  EdgeIndex edge;
};

// The (relation, neighbour) pairs of the entries' edges, first found first, stably sorted by the
// neighbour's id: what collect_dependencies lists, before anything is copied out of the graph.
std::vector<DependencyEdge> dependency_edges(const EntityGraph& graph, const std::vector<std::string>& entry_ids,
                                             EdgeDirection direction) {
  std::vector<DependencyEdge> found;
  std::unordered_set<uint64_t> taken;
  for (const std::string& id : entry_ids) {
    const std::optional<NodeIndex> entry = graph.node_index(id);
    if (!entry) continue;
    for (const EdgeIndex edge : graph::query::edges_of(graph, *entry, direction)) {
      const EntityGraph::EdgeView view = graph.edge(edge);
      const NodeIndex neighbour = graph::query::far_end(view, direction);
      const uint64_t key = (uint64_t{static_cast<uint8_t>(view.kind)} << 32) | neighbour;
      if (taken.insert(key).second) found.push_back({*entry, neighbour, edge});
    }
  }
  std::stable_sort(found.begin(), found.end(), [&](const DependencyEdge& a, const DependencyEdge& b) {
    return a.neighbour != b.neighbour && graph.entity(a.neighbour).id < graph.entity(b.neighbour).id;
  });
  return found;
}

RelatedEntity related_entity(const EntityGraph& graph, const DependencyEdge& d, EdgeDirection direction) {
  const EntityGraph::EdgeView view = graph.edge(d.edge);
  const bool outgoing = direction == EdgeDirection::Outgoing;
  const Entity& entry = graph.entity(d.entry);
  const Entity& neighbour = graph.entity(d.neighbour);
  RelatedEntity r;
  r.relation = view.kind;
  r.provenance = outgoing ? graph.relation_provenance(entry.id, neighbour.id, view.kind)
                          : graph.relation_provenance(neighbour.id, entry.id, view.kind);
  r.entity = context_entity_from_entity(neighbour);
  r.explanation = SelectionExplanation{outgoing ? "direct_dependencies" : "direct_reverse_dependencies",
                                       selection_reason(view.kind, outgoing, r.provenance.has_value()), r.provenance};
  return r;
}

LimitedList<RelatedEntity> limited_dependencies(const EntityGraph& graph, const std::vector<std::string>& entry_ids,
                                                EdgeDirection direction, uint64_t limit) {
  const std::vector<DependencyEdge> edges = dependency_edges(graph, entry_ids, direction);
  LimitedList<RelatedEntity> out;
  out.total = edges.size();
  for (std::size_t i = 0; i < edges.size() && i < limit; ++i)
    out.items.push_back(related_entity(graph, edges[i], direction));
  out.shown = out.items.size();
  return out;
}

// ---- Source files -------------------------------------------------------------------------------

// The length of the UTF-8 sequence a byte starts: 1 for ASCII and for bytes no sequence starts
// with (a check of the sequence rejects those).
std::size_t utf8_sequence_length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}

// Checks UTF-8 over a text that arrives in pieces: a sequence split between two pieces is held
// back until it is complete.
class Utf8Check {
 public:
  void feed(std::string_view piece) {
    if (!valid_) return;
    std::size_t i = 0;
    if (!carry_.empty()) {
      const std::size_t need = utf8_sequence_length(static_cast<unsigned char>(carry_[0]));
      while (carry_.size() < need && i < piece.size()) carry_.push_back(piece[i++]);
      if (carry_.size() < need) return;
      if (!text::is_valid_utf8(carry_)) {
        valid_ = false;
        return;
      }
      carry_.clear();
    }
    piece.remove_prefix(i);
    std::size_t held = 0;
    for (std::size_t back = 1; back <= 3 && back <= piece.size(); ++back) {
      const auto c = static_cast<unsigned char>(piece[piece.size() - back]);
      if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
      if (utf8_sequence_length(c) > back) held = back;
      break;
    }
    if (!text::is_valid_utf8(piece.substr(0, piece.size() - held))) {
      valid_ = false;
      return;
    }
    carry_.assign(piece.substr(piece.size() - held));
  }
  bool valid() const { return valid_ && carry_.empty(); }

 private:
  bool valid_ = true;
  std::string carry_;
};

// The excerpt of one entity: lines start_line..end_line as "{n}: {text}" joined by "\n", cut at
// kSnippetMaxBytes on a character boundary. Bytes are appended only up to a few past the cut, so
// a 10 MB line costs no more than a short one.
struct Excerpt {
  std::size_t candidate = 0;  // index into the file's candidates
  uint64_t start_line = 0;
  uint64_t end_line = 0;
  bool build_text = true;
  bool done = false;
  std::string text;

  void begin_line(uint64_t number) {
    if (!text.empty()) text.push_back('\n');
    fmt::format_to(std::back_inserter(text), "{}: ", number);
    check(false);
  }
  void append(std::string_view bytes) {
    const std::size_t room = kSnippetMaxBytes + 4 - std::min(text.size(), kSnippetMaxBytes + 4);
    text.append(bytes.substr(0, room));
    check(false);
  }
  void end_line_here() { check(true); }

 private:
  // Past byte 1,199 the excerpt is final; the bytes after byte 1,200 are only kept to see
  // whether a character crosses it, so the cut waits for them or for the line's end.
  void check(bool line_ended) {
    if (text.size() < kSnippetMaxBytes) return;
    if (!line_ended && text.size() < kSnippetMaxBytes + 4) return;
    text.resize(text::floor_char_boundary(text, kSnippetMaxBytes));
    done = true;
  }
};

// One pass over the ADR citations of a line: the first "ADR-", exactly four ASCII digits, optional
// Unicode white space, then ":".
class AdrScan {
 public:
  void feed(std::string_view bytes) {
    for (const char c : bytes) {
      if (state_ == State::Finished) return;
      step(static_cast<unsigned char>(c));
    }
  }
  // The id cited by the line just ended, if any; resets for the next line.
  std::optional<std::string> end_line() {
    std::optional<std::string> found = std::move(found_);
    *this = AdrScan{};
    return found;
  }

 private:
  enum class State { Seek, Digits, Blank, Finished };
  static constexpr std::string_view kPrefix = "ADR-";

  void step(unsigned char c) {
    switch (state_) {
      case State::Seek:
        if (c == static_cast<unsigned char>(kPrefix[matched_])) {
          if (++matched_ == kPrefix.size()) state_ = State::Digits;
        } else {
          matched_ = c == 'A' ? 1 : 0;
        }
        return;
      case State::Digits:
        if (c >= '0' && c <= '9') {
          if (digits_.size() == 4) {
            state_ = State::Finished;  // five digits or more
            return;
          }
          digits_.push_back(static_cast<char>(c));
          return;
        }
        if (digits_.size() != 4) {
          state_ = State::Finished;
          return;
        }
        state_ = State::Blank;
        step(c);
        return;
      case State::Blank: blank(c); return;
      case State::Finished: return;
    }
  }

  void blank(unsigned char c) {
    if (pending_.empty()) {
      if (c == ':') {
        found_ = "ADR-" + digits_;
        state_ = State::Finished;
        return;
      }
      if (c < 0x80) {
        if (!text::is_whitespace(c)) state_ = State::Finished;
        return;
      }
    }
    pending_.push_back(static_cast<char>(c));
    if (pending_.size() < utf8_sequence_length(static_cast<unsigned char>(pending_[0]))) return;
    const text::Decoded d = text::decode_utf8(pending_);
    if (!d.valid || !text::is_whitespace(d.cp)) state_ = State::Finished;
    pending_.clear();
  }

  State state_ = State::Seek;
  std::size_t matched_ = 0;
  std::string digits_;
  std::string pending_;  // a multi-byte character being read in the blank run
  std::optional<std::string> found_;
};

// What one pass over a file gives: whether it was readable UTF-8, its line count, and the
// excerpts and citations found in it (meaningful only when it was readable).
struct FileScan {
  std::vector<Excerpt> excerpts;  // by start line
  bool scan_adrs = false;
  bool readable = false;
  uint64_t line_count = 0;
  std::set<std::string> adrs;
};

// Feeds a file's bytes line by line to its excerpts and its ADR scan. A "\r" right before "\n"
// belongs to no line; a "\r" at the end of a piece waits to see what follows it.
class LineSplitter {
 public:
  explicit LineSplitter(FileScan& scan) : scan_(scan) {}

  void feed(std::string_view piece) {
    while (!piece.empty()) {
      const std::size_t nl = piece.find('\n');
      std::string_view bytes = piece.substr(0, nl);
      if (nl != std::string_view::npos && bytes.empty() && pending_cr_) {
        pending_cr_ = false;  // the held "\r" ended the line
      }
      if (!bytes.empty()) {
        if (pending_cr_) {
          pending_cr_ = false;
          emit("\r");
        }
        const bool ends_with_cr = bytes.back() == '\r';
        if (ends_with_cr) bytes.remove_suffix(1);
        if (!bytes.empty()) emit(bytes);
        if (ends_with_cr) {
          if (nl == std::string_view::npos) {
            open_line();
            pending_cr_ = true;
          }
        }
      }
      if (nl == std::string_view::npos) return;
      finish_line();
      piece.remove_prefix(nl + 1);
    }
  }

  void finish() {
    if (pending_cr_) {
      pending_cr_ = false;
      emit("\r");
    }
    if (line_open_) finish_line();
    scan_.line_count = number_ - 1;
  }

 private:
  void open_line() {
    if (line_open_) return;
    line_open_ = true;
    while (next_ < scan_.excerpts.size() && scan_.excerpts[next_].start_line <= number_) active_.push_back(next_++);
    std::erase_if(active_, [&](std::size_t i) {
      const Excerpt& e = scan_.excerpts[i];
      return e.done || e.end_line < number_;
    });
    for (const std::size_t i : active_)
      if (scan_.excerpts[i].build_text)
        scan_.excerpts[i].begin_line(number_);
      else
        scan_.excerpts[i].text = "-";  // only whether it is empty matters
  }
  void emit(std::string_view bytes) {
    open_line();
    for (const std::size_t i : active_) {
      Excerpt& e = scan_.excerpts[i];
      if (e.build_text && !e.done) e.append(bytes);
    }
    if (scan_.scan_adrs) adr_.feed(bytes);
  }
  void finish_line() {
    open_line();
    for (const std::size_t i : active_) {
      Excerpt& e = scan_.excerpts[i];
      if (e.build_text && !e.done) e.end_line_here();
      if (!e.build_text) e.done = true;
    }
    if (scan_.scan_adrs) {
      if (std::optional<std::string> id = adr_.end_line()) scan_.adrs.insert(std::move(*id));
    }
    line_open_ = false;
    ++number_;
  }

  FileScan& scan_;
  uint64_t number_ = 1;
  bool line_open_ = false;
  bool pending_cr_ = false;
  std::size_t next_ = 0;
  std::vector<std::size_t> active_;
  AdrScan adr_;
};

// Streams the file `rel` below the root into `scan`; anything that is not a readable, regular,
// valid UTF-8 file inside the root leaves it unreadable.
void scan_file(const os::RootDir* root, const std::string& rel, std::vector<char>& buffer, FileScan& scan) {
  scan.readable = false;
  if (root == nullptr || rel.empty() || !os::check_relative_path(rel).ok()) return;
  Utf8Check utf8;
  LineSplitter lines(scan);
  auto read = root->read_file_chunked(rel, buffer, [&](std::string_view piece) {
    utf8.feed(piece);
    lines.feed(piece);
  });
  if (!read.ok()) return;
  lines.finish();
  scan.readable = utf8.valid();
}

struct SnippetCandidate {
  const Entity* entity;
  uint64_t start_line;
  uint64_t end_line;
};

SnippetCandidate window_of(const Entity& e) {
  if (e.end_line) return {&e, e.line, std::max(*e.end_line, e.line)};
  const uint64_t start = e.line > 3 ? e.line - 3 : 1;
  const uint64_t end =
      e.line > std::numeric_limits<uint64_t>::max() - 3 ? std::numeric_limits<uint64_t>::max() : e.line + 3;
  return {&e, start, end};
}

// Scans every file once: the snippet candidates' files and the entry files (for citations).
// Snippets come out sorted by (file path, line), ties in candidate-id order.
struct SourceResults {
  LimitedList<ContextSnippet> snippets;
  std::set<std::string> adrs;
};

SourceResults scan_sources(const EntityGraph& graph, const std::string& root, const std::set<std::string>& candidates,
                           const std::set<std::string>& entry_files, uint64_t limit) {
  struct FileWork {
    std::vector<SnippetCandidate> candidates;  // by line, then id
    bool entry_file = false;
  };
  std::map<std::string, FileWork> files;
  for (const std::string& id : candidates) {
    const Entity* e = graph.find_entity(id);
    if (e == nullptr || e->file_path.empty() || e->line == 0) continue;
    files[e->file_path].candidates.push_back(window_of(*e));
  }
  for (const std::string& path : entry_files) files[path].entry_file = true;

  auto opened = os::RootDir::open(root);
  const os::RootDir* dir = opened.ok() ? &*opened : nullptr;
  std::vector<char> buffer(kReadBuffer);

  SourceResults out;
  std::vector<ContextSnippet> kept;
  for (auto& [path, work] : files) {
    if (path.empty()) continue;
    std::stable_sort(
        work.candidates.begin(), work.candidates.end(),
        [](const SnippetCandidate& a, const SnippetCandidate& b) { return a.entity->line < b.entity->line; });
    FileScan scan;
    scan.scan_adrs = work.entry_file;
    const bool build = kept.size() < limit;
    for (std::size_t i = 0; i < work.candidates.size(); ++i)
      scan.excerpts.push_back(Excerpt{i, work.candidates[i].start_line, work.candidates[i].end_line, build, false, {}});
    std::stable_sort(scan.excerpts.begin(), scan.excerpts.end(),
                     [](const Excerpt& a, const Excerpt& b) { return a.start_line < b.start_line; });
    scan_file(dir, path, buffer, scan);
    if (!scan.readable) continue;
    out.adrs.merge(scan.adrs);
    std::sort(scan.excerpts.begin(), scan.excerpts.end(),
              [](const Excerpt& a, const Excerpt& b) { return a.candidate < b.candidate; });
    for (Excerpt& e : scan.excerpts) {
      if (e.text.empty()) continue;
      ++out.snippets.total;
      if (kept.size() >= limit) continue;
      const Entity& entity = *work.candidates[e.candidate].entity;
      kept.push_back(ContextSnippet{entity.id, entity.kind, entity.file_path, entity.line, e.start_line, e.end_line,
                                    std::move(e.text)});
    }
  }
  out.snippets.shown = kept.size();
  out.snippets.items = std::move(kept);
  return out;
}

// ---- Linked records -----------------------------------------------------------------------------

std::set<std::string> linked_invariants(const std::string& root, const std::set<std::string>& files,
                                        const std::vector<const Entity*>& entries) {
  std::set<std::string> out;
  auto loaded = manage::invariants::load_invariant_registry(root);
  if (!loaded.ok() || !*loaded) return out;
  for (const manage::invariants::Invariant& inv : (*loaded)->invariant) {
    bool linked =
        std::any_of(inv.sites.begin(), inv.sites.end(), [&](const std::string& s) { return files.count(s) > 0; });
    if (!linked && !inv.tests.empty()) {
      const substring_set::SubstringSet tests(inv.tests);
      linked = std::any_of(entries.begin(), entries.end(), [&](const Entity* e) { return tests.contains_any(e->id); });
    }
    if (linked) out.insert(fmt::format("{}: {}", inv.id, inv.statement));
  }
  return out;
}

std::set<std::string> linked_landmines(const std::string& root, const std::set<std::string>& files,
                                       const std::set<std::string>& ids) {
  std::set<std::string> out;
  auto loaded = manage::landmines::load_landmine_registry(root);
  if (!loaded.ok() || !*loaded) return out;
  for (const manage::landmines::Landmine& m : (*loaded)->landmine) {
    const bool linked =
        std::any_of(m.paths.begin(), m.paths.end(), [&](const std::string& p) { return files.count(p) > 0; }) ||
        std::any_of(m.symbols.begin(), m.symbols.end(), [&](const std::string& s) { return ids.count(s) > 0; });
    if (linked) out.insert(fmt::format("{}: {} [{}]", m.id, m.title, m.severity));
  }
  return out;
}

std::optional<std::string_view> surface_word(EntityKind kind) {
  switch (kind) {
    case EntityKind::ApiEndpoint: return "api";
    case EntityKind::FrontendSurface: return "frontend";
    case EntityKind::ConfigKey: return "config";
    case EntityKind::CliCommand: return "cli";
    case EntityKind::EnvVar: return "env";
    case EntityKind::SchemaField: return "schema-field";
    default: return std::nullopt;
  }
}

// The linked sets keep their first 4 x L texts, so their totals stay bounded too.
LimitedList<std::string> linked_list(std::set<std::string> set, uint64_t max_items, uint64_t limit) {
  if (max_items < kLinkedCapLimit) {
    const uint64_t cap = 4 * limit;
    while (set.size() > cap) set.erase(std::prev(set.end()));
  }
  return cut_set(set, limit);
}

}  // namespace

uint64_t pack_limit(uint64_t max_items) { return std::max<uint64_t>(max_items, 1); }

std::vector<RelatedEntity> collect_dependencies(const EntityGraph& graph, const std::vector<std::string>& entry_ids,
                                                EdgeDirection direction) {
  std::vector<RelatedEntity> out;
  for (const DependencyEdge& d : dependency_edges(graph, entry_ids, direction))
    out.push_back(related_entity(graph, d, direction));
  return out;
}

LimitedList<RelatedEntity> limit_dependencies(std::vector<RelatedEntity> dependencies, uint64_t max_items) {
  return reports::make_limited_list(std::move(dependencies), pack_limit(max_items));
}

namespace {

bool same_impact_place(const graph::query::ImpactPath& a, const graph::query::ImpactPath& b) {
  return a.category == b.category && a.distance == b.distance && a.entity_id == b.entity_id;
}

}  // namespace

// The report's paths are what an empty accumulator merges them into when they are in order and
// no two neighbours share a place (as every walk gives them); then they are taken as they are.
ContextPack build_context_pack(const EntityGraph& graph, ContextSubject subject,
                               const std::vector<std::string>& entry_ids, std::vector<search::SearchHit> search_hits,
                               std::vector<doc_tree::DocTreeSearchHit> doc_tree_hits,
                               graph::query::BlastRadiusReport report, const std::string& root, uint64_t max_items) {
  ImpactAccumulator acc;
  const std::vector<graph::query::ImpactPath>& paths = report.impact_paths;
  const bool merged = std::is_sorted(paths.begin(), paths.end(), graph::query::impact_order) &&
                      std::adjacent_find(paths.begin(), paths.end(), same_impact_place) == paths.end();
  if (!merged) {
    merge_blast_radius(acc, report);
    return build_context_pack(graph, std::move(subject), entry_ids, std::move(search_hits), std::move(doc_tree_hits),
                              acc, acc.impact_paths, report, root, max_items);
  }
  std::vector<graph::query::ImpactPath> kept = std::move(report.impact_paths);
  report.impact_paths.clear();
  merge_blast_radius(acc, report);  // the sets only
  report.impact_paths = std::move(kept);
  return build_context_pack(graph, std::move(subject), entry_ids, std::move(search_hits), std::move(doc_tree_hits), acc,
                            report.impact_paths, report, root, max_items);
}

ContextPack build_context_pack(const EntityGraph& graph, ContextSubject subject,
                               const std::vector<std::string>& entry_ids, std::vector<search::SearchHit> search_hits,
                               std::vector<doc_tree::DocTreeSearchHit> doc_tree_hits, const ImpactAccumulator& acc,
                               const std::vector<graph::query::ImpactPath>& merged_paths,
                               const graph::query::BlastRadiusReport& report, const std::string& root,
                               uint64_t max_items) {
  const uint64_t limit = pack_limit(max_items);
  ContextPack pack;
  pack.subject = std::move(subject);

  std::vector<const Entity*> entries;
  for (const std::string& id : entry_ids)
    if (const Entity* e = graph.find_entity(id)) entries.push_back(e);
  {
    std::vector<EntitySummary> summaries;
    summaries.reserve(std::min<uint64_t>(entries.size(), limit));
    for (std::size_t i = 0; i < entries.size() && i < limit; ++i)
      summaries.push_back(context_entity_from_entity(*entries[i]));
    pack.entry_entities.total = entries.size();
    pack.entry_entities.shown = summaries.size();
    pack.entry_entities.items = std::move(summaries);
  }

  {
    std::vector<json::Value> hits;
    for (std::size_t i = 0; i < search_hits.size() && i < limit; ++i)
      hits.push_back(search::search_hit_to_json_value(search_hits[i]));
    pack.search_hits.total = search_hits.size();
    pack.search_hits.shown = hits.size();
    pack.search_hits.items = std::move(hits);
  }
  pack.doc_tree_hits = reports::make_limited_list(std::move(doc_tree_hits), limit);

  pack.direct_dependencies = limited_dependencies(graph, entry_ids, EdgeDirection::Outgoing, limit);
  pack.direct_reverse_dependencies = limited_dependencies(graph, entry_ids, EdgeDirection::Incoming, limit);

  pack.affected_crates = cut_set(acc.affected_crates, limit);
  {
    // Nearest first; a file's own tests are changed with it.
    graph::impact::TestSelector selector;
    if (pack.subject.kind == "file")
      for (const Entity* e : entries) {
        selector.add_defined(*e);
        if (e->kind != EntityKind::Module) continue;
        if (const auto node = graph.node_index(e->id)) selector.add_test_modules(graph, *node);
      }
    selector.add_reached(report);
    pack.affected_tests = reports::make_limited_list(selector.take().ids, limit);
  }
  pack.affected_endpoints = cut_set(acc.affected_endpoints, limit);
  pack.affected_features = cut_set(acc.affected_features, limit);
  pack.affected_docs = cut_set(acc.affected_docs, limit);
  pack.affected_interfaces = cut_set(acc.affected_interfaces, limit);
  pack.impact_paths.total = merged_paths.size();
  for (std::size_t i = 0; i < merged_paths.size() && i < limit; ++i)
    pack.impact_paths.items.push_back(graph::impact::impact_path_value(merged_paths[i]));
  pack.impact_paths.shown = pack.impact_paths.items.size();
  pack.total_affected = report.total_affected;

  std::set<std::string> candidates;
  for (const Entity* e : entries) candidates.insert(e->id);
  for (std::size_t i = 0; i < report.impact_paths.size() && i < limit; ++i)
    candidates.emplace(report.impact_paths[i].entity_id);

  std::set<std::string> files;
  std::set<std::string> ids;
  for (const Entity* e : entries) {
    files.insert(e->file_path);
    ids.insert(e->id);
  }
  SourceResults sources = scan_sources(graph, root, candidates, files, limit);
  pack.snippets = std::move(sources.snippets);

  std::set<std::string> contracts;
  for (const Entity* e : entries)
    if (const std::optional<std::string_view> word = surface_word(e->kind))
      contracts.insert(fmt::format("{} is a public {} surface", e->id, *word));

  pack.linked_invariants = linked_list(linked_invariants(root, files, entries), max_items, limit);
  pack.linked_adrs = linked_list(std::move(sources.adrs), max_items, limit);
  pack.linked_landmines = linked_list(linked_landmines(root, files, ids), max_items, limit);
  pack.public_contracts = linked_list(std::move(contracts), max_items, limit);
  return pack;
}

}  // namespace vellix::llm
