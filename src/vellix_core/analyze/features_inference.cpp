// analyze::features — inferred feature candidates: unknown tags, documentation sections,
// endpoint groups, interface surfaces and path clusters, merged by slug, reconciled with the
// known features in hybrid mode and emitted in key order (see features.hpp).
#include <fmt/format.h>

#include <algorithm>
#include <tuple>

#include "base/text.hpp"
#include "doc_tree/doc_tree.hpp"
#include "vellix_core/analyze/docs.hpp"
#include "vellix_core/analyze/features.hpp"

namespace vellix::analyze::features {

using graph::model::Entity;
using graph::model::EntityKind;
using graph::model::RelationKind;

namespace {

bool contains_part(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// Normalizes the display name before slugging it. Name comparisons go through here on both sides,
// in the slug index, in find_candidate_key and in the known-feature checks, so changing it for one
// side alone would make equal names stop matching.
std::string name_slug(std::string_view name) {
  return slugify_feature_name(graph::model::normalize_feature_display_name(name));
}

// Indexes the name table by the enum's numeric value, so the table has to follow the order of the
// enumerators.
std::string_view confidence_name(InferenceConfidence c) { return enum_names(c)[static_cast<size_t>(c)]; }

// Structural kinds and features themselves are left out, so a section that names a crate or file
// does not gain it as a mentioned member. The default is true: a newly added kind becomes
// mentionable unless it is listed here.
bool is_mention_kind(EntityKind kind) {
  switch (kind) {
    case EntityKind::Crate:
    case EntityKind::Module:
    case EntityKind::File:
    case EntityKind::EnumVariant:
    case EntityKind::DesignDoc:
    case EntityKind::DocSection:
    case EntityKind::Feature: return false;
    default: return true;
  }
}

// The crate of a member id: its entity's, else the crate a "file::" path names.
std::optional<std::string> crate_of_member(const InferenceInputs& in, std::string_view id) {
  // An indexed entity settles the answer: if crate_of_entity yields no crate, that empty result is
  // returned and the path is not tried.
  if (auto it = in.entity_index.find(id); it != in.entity_index.end())
    return crate_of_entity(*it->second, in.crate_name_map);
  if (id.starts_with("file::")) return crate_from_path(id.substr(6));
  return std::nullopt;
}

// A candidate's own slug: the name part of its tag, else the slug of its name.
std::string own_slug(const InferredFeatureCandidate& c) {
  // The tag wins over the name: "ui::login" gives "login", taken as written without slugging. A
  // tag with no "::" falls through to the name.
  if (c.tag)
    if (size_t sep = c.tag->find("::"); sep != std::string::npos) return c.tag->substr(sep + 2);
  return slugify_feature_name(c.name);
}

// The two slugs find_candidate_key compares, for every candidate of a map, so that a lookup
// costs two probes instead of a pass over the map. A candidate's name and tag never change once
// it is in the map (a merge keeps them), so the index only follows insertions and replacements.
class CandidateSlugIndex {
 public:
  explicit CandidateSlugIndex(const CandidateMap& map) {
    for (const auto& [key, c] : map) add(c);
  }
  void add(const InferredFeatureCandidate& c) {
    own_[own_slug(c)].insert(c.key);
    by_name_[name_slug(c.name)].insert(c.key);
  }
  // Both slugs are recomputed from the candidate's name and tag, so this needs the stored
  // candidate as it was when added, before it is overwritten. It may leave an empty key set
  // behind, which find has to tolerate.
  void remove(const InferredFeatureCandidate& c) {
    own_[own_slug(c)].erase(c.key);
    by_name_[name_slug(c.name)].erase(c.key);
  }
  // The first key in key order that find_candidate_key would return.
  std::optional<std::string> find(std::string_view slug, std::string_view name) const {
    // Points into one of the key sets to avoid copying until the end. Each set is sorted, so the
    // smaller of the two first keys is the one a pass over the map in key order would reach first.
    const std::string* best = nullptr;
    auto consider = [&](const std::unordered_map<std::string, std::set<std::string>>& index, const std::string& s) {
      auto it = index.find(s);
      // remove can leave a slug with no keys, and dereferencing begin() of an empty set would be
      // undefined.
      if (it == index.end() || it->second.empty()) return;
      if (!best || *it->second.begin() < *best) best = &*it->second.begin();
    };
    consider(own_, std::string(slug));
    consider(by_name_, name_slug(name));
    if (!best) return std::nullopt;
    return *best;
  }

 private:
  std::unordered_map<std::string, std::set<std::string>> own_;
  std::unordered_map<std::string, std::set<std::string>> by_name_;
};

// Folds a candidate into the entry that shares its slug or name, or stores it under its own key.
// The lookup uses the incoming name, not its tag. The entry already there keeps its key, name,
// tag, file and line, so whichever source ran first decides the identity.
void merge_into(CandidateMap& map, CandidateSlugIndex& index, InferredFeatureCandidate candidate) {
  if (auto key = index.find(slugify_feature_name(candidate.name), candidate.name)) {
    InferredFeatureCandidate& existing = map.at(*key);
    existing.confidence = std::max(existing.confidence, candidate.confidence);
    // The two counts are raised separately: 2/5 merged with 3/4 becomes 3/5. If done is at most
    // total in both inputs, that still holds afterwards.
    existing.done = std::max(existing.done, candidate.done);
    existing.total = std::max(existing.total, candidate.total);
    auto append = [](auto& to, auto& from) { std::move(from.begin(), from.end(), std::back_inserter(to)); };
    append(existing.evidence, candidate.evidence);
    append(existing.members, candidate.members);
    append(existing.documents, candidate.documents);
    append(existing.crates, candidate.crates);
    // Appending leaves the lists unsorted and possibly with repeats, so the order and uniqueness
    // are restored here.
    normalize_candidate(existing);
    return;
  }
  normalize_candidate(candidate);
  // The key can be taken although neither slug matched. The old candidate is about to be replaced,
  // so its slugs must leave the index first, or a later lookup could return this key for a name it
  // no longer has.
  if (auto old = map.find(candidate.key); old != map.end()) index.remove(old->second);
  index.add(candidate);
  // Copied out because the candidate that owns the key is moved in the same call.
  std::string key = candidate.key;
  map.insert_or_assign(std::move(key), std::move(candidate));
}

// Everything one call shares between its sources.
struct Inference {
  const InferenceInputs& in;
  // Must stay declared before slugs, whose initializer reads it: members are initialized in
  // declaration order. Code that inserts into the map directly must also add the candidate to
  // slugs, or later sources will not find it.
  CandidateMap map{};
  CandidateSlugIndex slugs{map};

  void unknown_tags(const std::set<std::string>& known_tags);
  void documents();
  void endpoint_groups();
  void interface_surfaces();
  void path_clusters();
};

// Groups occurrences by slugged tag, one candidate per key, and raises the confidence as
// occurrences arrive. It inserts straight into the map without asking the slug index, so two tags
// with the same short name but different namespaces stay separate.
void Inference::unknown_tags(const std::set<std::string>& known_tags) {
  std::unordered_map<std::string, bool> likely_typo;  // per distinct tag
  for (const FeatureTagOccurrence& occurrence : in.unknown_occurrences) {
    // The distance search against the known tags runs on the first sight of a tag, and repeats
    // reuse the stored answer. Tags close to a known one are skipped as misspellings and yield no
    // candidate.
    auto [typo, fresh] = likely_typo.try_emplace(occurrence.tag, false);
    if (fresh)
      typo->second = closest_known_tag(occurrence.tag, known_tags, in.settings.likely_typo_distance).has_value();
    if (typo->second) continue;
    const std::string_view tag = occurrence.tag;
    // Splits at the first "::", so "a::b::c" has namespace "a" and short name "b::c". Tags without
    // a separator are dropped.
    const size_t sep = tag.find("::");
    if (sep == std::string_view::npos) continue;
    const std::string_view ns = tag.substr(0, sep);
    const std::string_view short_name = tag.substr(sep + 2);
    const std::string key =
        fmt::format("feature::inferred::tag::{}::{}", slugify_feature_name(ns), slugify_feature_name(short_name));
    // Different spellings that slug to the same key share an entry, and the first occurrence
    // supplies its name, location and tag.
    auto [it, inserted] = map.try_emplace(key);
    InferredFeatureCandidate& c = it->second;
    if (inserted) {
      c.key = key;
      c.name = display_name_from_slug(short_name);
      c.file = occurrence.path;
      c.line = occurrence.line;
      c.tag = occurrence.tag;
      // Has to come after key, name and tag are set, since the index derives its slugs from them.
      slugs.add(c);
    }
    const std::vector<std::string> targets = tag_targets(occurrence, in.targets);
    c.evidence.push_back({occurrence.path, fmt::format("@feature({}) -> {}", tag, fmt::join(targets, ", ")),
                          occurrence.line, EvidenceKind::UnknownTag});
    for (const std::string& target : targets) {
      c.members.push_back(target);
      if (auto crate = crate_of_member(in, target)) c.crates.push_back(std::move(*crate));
    }
    // True once a member is something other than a "file::" id. Together with the evidence count
    // this gives the level: one occurrence on a file alone is Low, one on a symbol is Medium, and
    // a second occurrence makes it High whatever it targets.
    const bool names_code = std::any_of(c.members.begin(), c.members.end(),
                                        [](const std::string& m) { return m.size() < 6 || !m.starts_with("file::"); });
    c.confidence = c.evidence.size() > 1 ? InferenceConfidence::High
                   : names_code          ? InferenceConfidence::Medium
                                         : InferenceConfidence::Low;
  }
  // Once per candidate rather than per occurrence: the confidence only asks whether a second
  // item was ever added and whether any member names code, which sorting cannot change.
  for (auto& [key, c] : map) normalize_candidate(c);
}

// Checked and open task items of a section body.
std::pair<uint64_t, uint64_t> count_task_items(std::string_view body) {
  uint64_t done = 0, total = 0;
  size_t pos = 0;
  // The bound is inclusive so that an empty body or a trailing newline gives one last empty line.
  // After the last line pos becomes size + 1, which ends the loop.
  while (pos <= body.size()) {
    size_t end = body.find('\n', pos);
    if (end == std::string_view::npos) end = body.size();
    std::string_view line = body.substr(pos, end - pos);
    // A carriage return is dropped just from lines that ended in a newline, as part of the line
    // ending.
    if (end < body.size() && line.ends_with('\r')) line.remove_suffix(1);
    line = text::trim_start(line);
    if (line.size() >= 5) {
      // Indented items count because leading space is trimmed, but the bullet has to be a hyphen.
      // "- [x] a" followed by "- [ ] b" returns {1, 2}.
      if (line.starts_with("- [x]") || line.starts_with("- [X]")) {
        ++done;
        ++total;
      } else if (line.starts_with("- [ ]")) {
        ++total;
      }
    }
    pos = end + 1;
  }
  return {done, total};
}

// Plain substring tests for signs that the text points at something concrete: a link, a path in
// backticks, an HTTP route or a command-line flag.
bool has_reference_marker(std::string_view body) {
  for (std::string_view marker : {"](", "`crates/", "`apps/", "GET /", "POST /", "--"})
    if (contains_part(body, marker)) return true;
  return false;
}

// Turns Markdown sections into candidates. A section qualifies through task items or a feature
// word, then joins an existing candidate with a matching slug or starts a new one. Entries are
// updated in place rather than through merge_into, so new ones are added to the slug index here.
void Inference::documents() {
  constexpr size_t kMaxMentions = 24;
  // Holds pointers into in.entities, which must stay put while the mention index is in use.
  std::vector<const Entity*> mentionable;
  for (const Entity& e : in.entities)
    if (is_mention_kind(e.kind)) mentionable.push_back(&e);
  const MentionIndex mention_index(std::move(mentionable));

  // The section text is needed for task counting, feature words and mentions; a node without text
  // is treated as having an empty body.
  const doc_tree::MarkdownTreeOptions options{
      .min_section_chars = std::nullopt, .summary_max_chars = 240, .include_text = true};
  for (const docs::DocumentationFile& file : docs::load_documentation_files(in.root, options)) {
    std::string_view stem = file.path;
    while (stem.ends_with(".md")) stem.remove_suffix(3);
    const std::string path_slug = slugify_feature_name(stem);
    for (const doc_tree::IndexNode* node : file.document.preorder_nodes()) {
      const std::string title(text::trim(node->title));
      const std::string_view body = node->text ? std::string_view(*node->text) : std::string_view();
      const auto [done, total] = count_task_items(body);
      bool strong = has_feature_heading_word(title) || has_feature_heading_word(body);
      // Uses the first value of strong, before the reference check below lowers it. A section with
      // a feature word but no references therefore still becomes a candidate, with less
      // confidence.
      if (total == 0 && !strong) continue;
      const std::string title_slug = slugify_feature_name(title);
      if (title_slug.empty()) continue;
      const uint64_t line = node->line_num.value_or(1);
      const std::string name = graph::model::normalize_feature_display_name(title);

      std::vector<std::string> mentions = mention_index.mentioned_ids(fmt::format("{}\n{}", title, body));
      // Keeps the first 24 ids in the order the index returned them, which bounds the evidence and
      // members one section can add.
      if (mentions.size() > kMaxMentions) mentions.resize(kMaxMentions);

      // Looks for an existing candidate first, so a section titled like an unknown tag's short
      // name strengthens that candidate. The path slug in the fallback key comes from whichever
      // file introduced the title; a later file with the same title finds that entry.
      std::string key =
          slugs.find(title_slug, name).value_or(fmt::format("feature::inferred::docs::{}::{}", path_slug, title_slug));
      // A feature word alone is weak, so the section must also reference or mention something.
      // Tasks plus a strong section give High, either one alone gives Medium, and neither gives
      // Low.
      if (!has_reference_marker(body) && mentions.empty()) strong = false;
      const InferenceConfidence confidence = total > 0
                                                 ? (strong ? InferenceConfidence::High : InferenceConfidence::Medium)
                                                 : (strong ? InferenceConfidence::Medium : InferenceConfidence::Low);
      auto [it, inserted] = map.try_emplace(key);
      InferredFeatureCandidate& c = it->second;
      if (inserted) {
        c.key = key;
        c.name = name;
        c.file = file.path;
        c.line = line;
        c.done = done;
        c.total = total;
        c.confidence = confidence;
        slugs.add(c);
      } else {
        // An existing candidate keeps its name and location, and its confidence and counts can
        // rise but not fall.
        c.confidence = std::max(c.confidence, confidence);
        c.done = std::max(c.done, done);
        c.total = std::max(c.total, total);
      }
      // These two ids, for the file and the section, later become the sources of the
      // DocumentDescribes relations.
      c.documents.push_back(fmt::format("doc::{}", file.path));
      c.documents.push_back(fmt::format("doc-section::{}#{}", file.path, node->node_id));
      c.evidence.push_back({file.path, fmt::format("heading `{}`", title), line, EvidenceKind::MarkdownHeading});
      if (total > 0)
        c.evidence.push_back({file.path, fmt::format("{}/{} task-list items complete", done, total), line,
                              EvidenceKind::MarkdownTaskList});
      // The evidence text is formatted before the id is moved into members; the other way round it
      // would print a moved-from string.
      for (std::string& mention : mentions) {
        c.evidence.push_back(
            {file.path, fmt::format("mentions `{}`", mention), line, EvidenceKind::MarkdownSymbolMention});
        c.members.push_back(std::move(mention));
      }
      for (const std::string& crate : in.crate_names)
        if (contains_part(body, crate) || contains_part(title, crate)) c.crates.push_back(crate);
      normalize_candidate(c);
    }
  }
}

using Groups = std::map<std::string, std::vector<const Entity*>>;

// One candidate per group of at least `min_evidence` members, merged into the map.
template <class Evidence>
void add_group_candidates(Inference& inf, const Groups& groups, std::string_view key_prefix,
                          std::string_view name_suffix, EvidenceKind kind, Evidence&& evidence_text,
                          std::function<InferenceConfidence(size_t)> confidence) {
  for (const auto& [token, members] : groups) {
    // Groups below the threshold are dropped. Groups come into being through a push_back, so
    // members.front() exists even with a threshold of zero.
    if (members.size() < inf.in.settings.min_evidence) continue;
    InferredFeatureCandidate c;
    c.key = fmt::format("{}{}", key_prefix, slugify_feature_name(token));
    c.name = fmt::format("{} {}", display_name_from_slug(token), name_suffix);
    c.confidence = confidence(members.size());
    c.file = members.front()->file_path;
    c.line = members.front()->line;
    for (const Entity* m : members) {
      c.members.push_back(m->id);
      c.evidence.push_back({m->file_path, evidence_text(*m, token), m->line, kind});
      if (auto crate = crate_from_path(m->file_path)) c.crates.push_back(std::move(*crate));
    }
    normalize_candidate(c);
    // Goes through the slug index, so a group whose name matches an earlier candidate adds its
    // evidence there and its own key is not used.
    merge_into(inf.map, inf.slugs, std::move(c));
  }
}

// Accepts "v1" and "v12", but not a bare "v" or "v1beta", which stay eligible as group names.
bool is_version_piece(std::string_view piece) {
  return piece.size() >= 2 && piece.front() == 'v' &&
         std::all_of(piece.begin() + 1, piece.end(), [](char ch) { return text::is_ascii_digit(ch); });
}

void Inference::endpoint_groups() {
  Groups groups;
  for (const Entity& e : in.entities) {
    // An id such as "endpoint::GET /api/v1/users/{id}" loses its 10-character prefix, then the
    // method up to the space. Walking the route skips the empty piece, "api" and "v1", so the
    // endpoint lands in the group "users".
    if (e.kind != EntityKind::ApiEndpoint || e.id.size() < 10 || !e.id.starts_with("endpoint::")) continue;
    const std::string_view rest = std::string_view(e.id).substr(10);
    const size_t space = rest.find(' ');
    if (space == std::string_view::npos) continue;
    std::string_view route = rest.substr(space + 1);
    std::optional<std::string_view> first;
    size_t pos = 0;
    while (!first && pos <= route.size()) {
      size_t end = route.find('/', pos);
      if (end == std::string_view::npos) end = route.size();
      const std::string_view piece = route.substr(pos, end - pos);
      if (!piece.empty() && !piece.starts_with('{') && piece != "api" && !is_version_piece(piece)) first = piece;
      pos = end + 1;
    }
    // A route made up of prefixes and parameters, such as "/api/v1/{id}", has nothing to group by.
    if (!first) continue;
    groups[slugify_feature_name(*first)].push_back(&e);
  }
  // Sets the step to High: with min_evidence at 2, groups of two or three endpoints are Medium and
  // four or more are High.
  const uint64_t min = in.settings.min_evidence;
  add_group_candidates(
      *this, groups, "feature::inferred::endpoint::", "API", EvidenceKind::EndpointGroup,
      [](const Entity& m, std::string_view) { return m.description; },
      [min](size_t n) { return n >= min + 2 ? InferenceConfidence::High : InferenceConfidence::Medium; });
}

// The "::"-separated pieces of an id.
std::vector<std::string_view> split_pieces(std::string_view s) {
  // The result has at least one piece, even for an empty string, and the views borrow from the
  // argument's storage.
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (true) {
    size_t at = s.find("::", pos);
    if (at == std::string_view::npos) {
      out.push_back(s.substr(pos));
      return out;
    }
    out.push_back(s.substr(pos, at - pos));
    pos = at + 2;
  }
}

// Picks the grouping token for an interface entity, by a different rule for each kind; other kinds
// give nothing.
std::optional<std::string> surface_token(const Entity& e) {
  const std::string_view id = e.id;
  switch (e.kind) {
    case EntityKind::FrontendSurface: {
      std::string_view piece = e.file_path;
      if (size_t slash = piece.rfind('/'); slash != std::string_view::npos) piece.remove_prefix(slash + 1);
      // Cuts at the first dot, so "web/Checkout.page.tsx" yields "Checkout" before slugging. A
      // name that starts with a dot leaves nothing and is rejected.
      piece = piece.substr(0, piece.find('.'));
      if (piece.empty()) return std::nullopt;
      return slugify_feature_name(piece);
    }
    case EntityKind::ConfigKey: {
      const std::vector<std::string_view> pieces = split_pieces(id);
      if (pieces.size() < 2) return std::nullopt;
      // The piece before the last is the key's parent: "a::b::c" groups under "b".
      return slugify_feature_name(pieces[pieces.size() - 2]);
    }
    case EntityKind::CliCommand: {
      if (!id.starts_with("cli::")) return std::nullopt;
      const std::string_view rest = id.substr(5);
      // Needs a parent command: "cli::tool::run" groups under "tool", while "cli::tool" has none.
      // The check also guarantees two pieces, without which the index below would wrap around.
      if (!contains_part(rest, "::")) return std::nullopt;
      const std::vector<std::string_view> pieces = split_pieces(rest);
      return slugify_feature_name(pieces[pieces.size() - 2]);
    }
    case EntityKind::EnvVar: {
      if (!id.starts_with("env::")) return std::nullopt;
      // Leading underscores go first, otherwise the text before the first underscore would be
      // empty. "env::_APP_PORT" gives "APP", and a name with no underscore is used whole.
      std::string_view rest = id.substr(5);
      while (rest.starts_with('_')) rest.remove_prefix(1);
      return slugify_feature_name(rest.substr(0, rest.find('_')));
    }
    default: return std::nullopt;
  }
}

void Inference::interface_surfaces() {
  Groups groups;
  for (const Entity& e : in.entities) {
    std::optional<std::string> token = surface_token(e);
    if (!token || is_generic_path_token(*token)) continue;
    groups[*token].push_back(&e);
  }
  add_group_candidates(
      *this, groups, "feature::inferred::interface::", "Interface", EvidenceKind::InterfaceSurface,
      [](const Entity& m, std::string_view) { return m.description; },
      [](size_t) { return InferenceConfidence::Medium; });
}

// Groups modules and files by the first path piece that is neither dotted nor generic. The break
// after the push puts an entity in at most one cluster.
void Inference::path_clusters() {
  Groups groups;
  for (const Entity& e : in.entities) {
    if (e.kind != EntityKind::Module && e.kind != EntityKind::File) continue;
    const std::string_view path = e.file_path;
    size_t pos = 0;
    while (pos <= path.size()) {
      size_t end = path.find('/', pos);
      if (end == std::string_view::npos) end = path.size();
      const std::string_view piece = path.substr(pos, end - pos);
      // Advanced before the checks because both continue statements rely on it; moving it below
      // them would loop forever on a skipped piece.
      pos = end + 1;
      if (contains_part(piece, ".")) continue;
      std::string slug = slugify_feature_name(piece);
      if (is_generic_path_token(slug)) continue;
      groups[std::move(slug)].push_back(&e);
      break;
    }
  }
  add_group_candidates(
      *this, groups, "feature::inferred::path::", "Path Cluster", EvidenceKind::PathCluster,
      [](const Entity&, std::string_view token) { return fmt::format("path token `{}`", token); },
      [](size_t) { return InferenceConfidence::Low; });
}

}  // namespace

std::string_view evidence_kind_name(EvidenceKind kind) {
  // In the order of the EvidenceKind enumerators, since the value is used as an index. A new kind
  // needs its name added at the matching position.
  static constexpr std::string_view kNames[] = {
      "unknown_tag",    "markdown_heading",  "markdown_task_list", "markdown_symbol_mention",
      "endpoint_group", "interface_surface", "path_cluster"};
  return kNames[static_cast<size_t>(kind)];
}

// Matches substrings regardless of ASCII case, so "Features" counts as well as "feature".
bool has_feature_heading_word(std::string_view text) {
  const std::string lower = text::ascii_lower(text);
  for (std::string_view word : {"feature", "roadmap", "capability", "workflow", "requirement", "status", "milestone"})
    if (contains_part(lower, word)) return true;
  return false;
}

// Sorting on the full tuple puts identical items next to each other, which std::unique needs. The
// order also decides which evidence the description shows, since it prints the leading items.
void normalize_candidate(InferredFeatureCandidate& c) {
  auto order = [](const CandidateEvidence& e) { return std::tie(e.kind, e.file, e.line, e.text); };
  std::sort(c.evidence.begin(), c.evidence.end(),
            [&](const CandidateEvidence& a, const CandidateEvidence& b) { return order(a) < order(b); });
  c.evidence.erase(std::unique(c.evidence.begin(), c.evidence.end()), c.evidence.end());
  c.members = sorted_unique_names(std::move(c.members));
  c.documents = sorted_unique_names(std::move(c.documents));
  c.crates = sorted_unique_names(std::move(c.crates));
}

// The map-scanning form of CandidateSlugIndex::find. Both must apply the same rule, a match on own
// slug or on normalized name, with the first key winning.
std::optional<std::string> find_candidate_key(const CandidateMap& map, std::string_view slug, std::string_view name) {
  const std::string wanted = name_slug(name);
  for (const auto& [key, c] : map) {
    const std::string by_name = name_slug(c.name);
    if (own_slug(c) == slug || by_name == wanted) return key;
  }
  return std::nullopt;
}

// Builds a fresh index for a single merge, which costs a pass over the map. Code that merges
// repeatedly should keep one index, as Inference does.
void merge_candidate(CandidateMap& map, InferredFeatureCandidate candidate) {
  CandidateSlugIndex index(map);
  merge_into(map, index, std::move(candidate));
}

// A tag that equals or nearly equals a known tag is enough by itself; otherwise the normalized
// name must match a known slug.
bool duplicates_known_feature(const InferredFeatureCandidate& candidate, const std::set<std::string>& known_tags,
                              const NameMap& known_slug_index, uint64_t typo_distance) {
  if (candidate.tag &&
      (known_tags.contains(*candidate.tag) || closest_known_tag(*candidate.tag, known_tags, typo_distance)))
    return true;
  return known_slug_index.contains(name_slug(candidate.name));
}

std::string inferred_feature_description(const InferredFeatureCandidate& c) {
  std::vector<std::string> sources;
  for (const CandidateEvidence& e : c.evidence) sources.emplace_back(evidence_kind_name(e.kind));
  sources = sorted_unique_names(std::move(sources));
  const std::string tag_part = c.tag ? fmt::format(" tag={};", *c.tag) : std::string();
  const std::string tasks_part = c.total > 0 ? fmt::format(" tasks={}/{};", c.done, c.total) : std::string();
  std::vector<std::string> shown;
  // At most four items are printed, but evidence_count gives the full number: with six items the
  // text shows four and says 6.
  for (size_t i = 0; i < c.evidence.size() && i < 4; ++i)
    shown.push_back(fmt::format("{}:{} {}", c.evidence[i].file, c.evidence[i].line, c.evidence[i].text));
  return fmt::format("{} [inferred:{}:{}]{}{} evidence_count={}; evidence={}", c.name, confidence_name(c.confidence),
                     fmt::join(sources, "+"), tag_part, tasks_part, c.evidence.size(), fmt::join(shown, " | "));
}

CandidateMap build_feature_candidates(const InferenceInputs& in) {
  std::set<std::string> known_tags;
  for (const ChecklistFeature& r : in.feature_records) known_tags.insert(feature_record_tag(r));
  // The order of the sources matters. Unknown tags insert without a lookup, so they go first, and
  // the later sources then find and extend those candidates. Earlier sources also win the key,
  // name and location.
  Inference inf{in};
  const FeatureSettings& s = in.settings;
  if (s.infer_from_unknown_tags) inf.unknown_tags(known_tags);
  if (s.infer_from_docs) inf.documents();
  if (s.infer_from_interfaces) {
    inf.endpoint_groups();
    inf.interface_surfaces();
  }
  if (s.infer_from_paths) inf.path_clusters();
  // A member of a local is not moved implicitly, so without std::move the whole map would be
  // copied.
  return std::move(inf.map);
}

void infer_feature_candidates(const InferenceInputs& in, FeatureOutput& out) {
  std::set<std::string> known_tags;
  for (const ChecklistFeature& r : in.feature_records) known_tags.insert(feature_record_tag(r));
  const NameMap slug_index = explicit_feature_slug_index(in.feature_records);
  CandidateMap map = build_feature_candidates(in);
  const FeatureSettings& s = in.settings;

  if (s.recognition == FeatureRecognitionMode::Hybrid) {
    // Runs before the erase below: a candidate that matches a known feature by name hands its
    // documents to that feature, and they would be lost if it were removed first.
    for (const auto& [key, c] : map) {
      auto known = slug_index.find(name_slug(c.name));
      if (known == slug_index.end()) continue;
      for (const std::string& doc : c.documents)
        push_relation_once(out.relations, out.relation_triples, doc, known->second, RelationKind::DocumentDescribes);
    }
    std::erase_if(map, [&](const auto& entry) {
      return duplicates_known_feature(entry.second, known_tags, slug_index, s.likely_typo_distance);
    });
  }

  uint64_t emitted = 0;
  for (const auto& [key, c] : map) {
    // Candidates below the minimum do not use up the limit. Those that pass are taken in key
    // order, not by confidence, so the limit cuts off the later keys, and a limit of zero emits
    // nothing.
    if (c.confidence < s.min_inferred_confidence) continue;
    if (emitted == s.max_candidates) break;
    ++emitted;
    out.known_ids.insert(key);
    Entity feature;
    feature.id = key;
    feature.kind = EntityKind::Feature;
    feature.file_path = c.file;
    feature.line = c.line;
    feature.end_line = c.line;
    feature.description = inferred_feature_description(c);
    feature.visibility = graph::model::Visibility::Public;
    out.entities.push_back(std::move(feature));
    for (const std::string& member : sorted_unique_names(c.members)) {
      ensure_file_entity(member, in.entity_index, out.entities, out.known_ids);
      // The feature is the source and the member the target; in the document relations below the
      // document is the source and the feature the target.
      push_relation_once(out.relations, out.relation_triples, key, member, RelationKind::FeatureTaggedBy);
      // Crates are derived from the members again here, which also covers mentioned symbols whose
      // crate was not recorded in c.crates when the section was read.
      if (auto crate = crate_of_member(in, member))
        add_feature_crate_relation(out.relations, out.feature_crates, key, *crate);
    }
    for (const std::string& doc : sorted_unique_names(c.documents))
      push_relation_once(out.relations, out.relation_triples, doc, key, RelationKind::DocumentDescribes);
    for (const std::string& crate : sorted_unique_names(c.crates))
      add_feature_crate_relation(out.relations, out.feature_crates, key, crate);
  }
}

}  // namespace vellix::analyze::features
