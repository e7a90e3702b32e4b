#include "vellix_core/corpus/search.hpp"

#include <fmt/format.h>
#include <string.h>

#include <algorithm>
#include <unordered_map>

#include "base/text.hpp"
#include "vellix_core/corpus/entity_text.hpp"
#include "vellix_core/corpus/walk.hpp"

namespace vellix::doc_tree {

namespace {

bool is_term_char(char c) { return text::is_ascii_alphanumeric(c) || c == '_' || c == '-' || c == ':' || c == '/'; }

// memmem: glibc's two-way search, linear and fast on long texts. The needle is never empty.
const char* find_in(std::string_view hay, size_t from, std::string_view needle) {
  if (from >= hay.size() || hay.size() - from < needle.size()) return nullptr;
  return static_cast<const char*>(memmem(hay.data() + from, hay.size() - from, needle.data(), needle.size()));
}

bool contains(std::string_view hay, std::string_view needle) { return find_in(hay, 0, needle) != nullptr; }

// ASCII lower-casing without a branch per byte, so that it vectorises over long texts.
void lower_in_place(std::string& buf) {
  char* p = buf.data();
  const size_t n = buf.size();
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(p[i]);
    p[i] = static_cast<char>(c | ((static_cast<unsigned char>(c - 'A') < 26u) << 5));
  }
}

void assign_lower(std::string& buf, std::string_view s) {
  buf.assign(s);
  lower_in_place(buf);
}

void append_link_match_text(std::string& out, const DocTreeLink& l) {
  out += l.kind;
  out += ' ';
  out += l.target;
  if (l.label) {
    out += ' ';
    out += *l.label;
  }
  if (l.target_node_id) {
    out += ' ';
    out += *l.target_node_id;
  }
  if (l.provenance) {
    out += ' ';
    out += l.provenance->analyzer;
    out += ' ';
    out += l.provenance->confidence;
    if (!l.provenance->file_path.empty()) {
      out += ' ';
      out += l.provenance->file_path;
    }
  }
}

const std::optional<std::string>& summary_or_prefix(const IndexNode& n) {
  return n.summary ? n.summary : n.prefix_summary;
}

// One line of a lower-cased text that holds a term, with the term's occurrences in it (at most 4
// counted).
struct TermLine {
  size_t start = 0;
  size_t length = 0;  // without the line break (and a "\r" before it)
  uint32_t count = 0;
};

// Every non-overlapping occurrence of the term, from the start: appends one entry per line that
// holds it and returns the number of occurrences. Occurrences never cross a line break, so the
// count per line is the count from that line's start. Linear: each byte is searched once and
// looked at at most twice more for the line bounds.
uint64_t scan_term(std::string_view lower, std::string_view term, std::vector<TermLine>& out) {
  uint64_t total = 0;
  size_t from = 0;
  size_t floor = 0;  // the start of the line after the last one entered
  size_t line_end = 0;
  bool in_line = false;
  const char* data = lower.data();
  while (const char* p = find_in(lower, from, term)) {
    const size_t at = static_cast<size_t>(p - data);
    ++total;
    from = at + term.size();
    if (in_line && at < line_end) {
      if (out.back().count < 4) ++out.back().count;
      continue;
    }
    const void* nl_before = memrchr(data + floor, '\n', at - floor);
    const size_t start = nl_before ? static_cast<size_t>(static_cast<const char*>(nl_before) - data) + 1 : floor;
    const void* nl_after = memchr(data + at, '\n', lower.size() - at);
    line_end = nl_after ? static_cast<size_t>(static_cast<const char*>(nl_after) - data) : lower.size();
    size_t length = line_end - start;
    if (nl_after && length > 0 && data[line_end - 1] == '\r') --length;
    out.push_back({start, length, 1});
    in_line = true;
    floor = nl_after ? line_end + 1 : lower.size();
  }
  return total;
}

// What the terms give in a lower-cased body text: each term's occurrence count and the best line.
struct BodyMatch {
  std::vector<uint64_t> counts;  // per term
  std::optional<TermLine> best;  // the best line; its count is the number of terms it holds
};

void match_body(std::string_view lower, std::span<const std::string> terms, std::vector<TermLine>& hits,
                BodyMatch& out) {
  out.counts.assign(terms.size(), 0);
  out.best.reset();
  hits.clear();
  for (size_t i = 0; i < terms.size(); ++i)
    if (!terms[i].empty()) out.counts[i] = scan_term(lower, terms[i], hits);
  if (hits.empty()) return;
  // Only lines that hold a term can be the answer (blank lines hold none), so only those are
  // ranked: by terms held, then occurrences, then fewest bytes; the last of equal lines wins.
  std::stable_sort(hits.begin(), hits.end(), [](const TermLine& a, const TermLine& b) { return a.start < b.start; });
  uint64_t best_occurrences = 0;
  for (size_t i = 0; i < hits.size();) {
    size_t j = i;
    uint32_t present = 0;
    uint64_t occurrences = 0;
    for (; j < hits.size() && hits[j].start == hits[i].start; ++j) {
      ++present;
      occurrences += hits[j].count;
    }
    const TermLine& line = hits[i];
    const TermLine* best = out.best ? &*out.best : nullptr;
    bool better = !best || present > best->count ||
                  (present == best->count && (occurrences > best_occurrences ||
                                              (occurrences == best_occurrences && line.length <= best->length)));
    if (better) {
      out.best = TermLine{line.start, line.length, present};
      best_occurrences = occurrences;
    }
    i = j;
  }
}

// A scored node, before the hit is written out: only the hits that are kept get their
// breadcrumb and snippet made.
struct Candidate {
  uint64_t score = 0;
  size_t index = 0;                           // pre-order position of the node
  size_t crumb_depth = 0;                     // entries of its breadcrumb
  std::optional<std::string_view> best_line;  // into the node's text
};

std::string snippet_of(const IndexNode& n, std::optional<std::string_view> best_line) {
  if (best_line) return truncate_with_ellipsis(text::trim(*best_line), 260);
  if (const auto& s = summary_or_prefix(n)) return truncate_with_ellipsis(text::trim(*s), 220);
  return {};
}

}  // namespace

std::string join_titles(std::span<const std::string> titles) {
  std::string out;
  for (size_t i = 0; i < titles.size(); ++i) {
    if (i) out += " > ";
    out += titles[i];
  }
  return out;
}

std::vector<std::string> search_terms(std::string_view query) {
  std::vector<std::string> terms;
  std::string current;
  for (char c : query) {
    if (is_term_char(c)) {
      current += text::ascii_lower(c);
    } else if (!current.empty()) {
      terms.push_back(std::move(current));
      current.clear();
    }
  }
  if (!current.empty()) terms.push_back(std::move(current));
  std::sort(terms.begin(), terms.end());
  terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
  return terms;
}

std::optional<std::string> best_matching_line(const IndexNode& node, std::span<const std::string> terms) {
  if (!node.text) return std::nullopt;
  std::string lower;
  assign_lower(lower, *node.text);
  std::vector<TermLine> hits;
  BodyMatch match;
  match_body(lower, terms, hits, match);
  if (!match.best) return std::nullopt;
  return node.text->substr(match.best->start, match.best->length);
}

std::vector<std::string> link_match_texts(std::span<const DocTreeLink> links) {
  std::vector<std::string> out;
  out.reserve(links.size());
  for (const DocTreeLink& l : links) append_link_match_text(out.emplace_back(), l);
  return out;
}

std::vector<DocTreeSearchHit> search_nodes(const DocTreeDocument& doc, std::string_view query, uint64_t limit) {
  const std::vector<std::string> terms = search_terms(query);
  if (terms.empty()) return {};
  std::string phrase;
  for (const std::string& t : terms) {
    if (!phrase.empty()) phrase += ' ';
    phrase += t;
  }

  // Per node: its place in the tree, so that breadcrumbs can be made for the kept hits only.
  std::vector<const IndexNode*> nodes;
  std::vector<size_t> parent;
  std::vector<size_t> depth;
  std::unordered_map<std::string_view, size_t> first_index;  // node id -> first pre-order position
  std::vector<size_t> path;
  constexpr size_t kNone = static_cast<size_t>(-1);

  std::string title, summary, source, body, meta, links;
  std::vector<TermLine> line_hits;
  BodyMatch body_match;
  std::vector<Candidate> candidates;

  walk_nodes(doc.structure, [&](const IndexNode& n, size_t d) {
    const size_t index = nodes.size();
    path.resize(d);
    nodes.push_back(&n);
    parent.push_back(d == 0 ? kNone : path.back());
    depth.push_back(d);
    path.push_back(index);
    first_index.emplace(n.node_id, index);

    assign_lower(title, n.title);
    const auto& s = summary_or_prefix(n);
    assign_lower(summary, s ? std::string_view(*s) : std::string_view());
    assign_lower(source, n.source_path ? std::string_view(*n.source_path) : std::string_view());
    assign_lower(body, n.text ? std::string_view(*n.text) : std::string_view());
    meta.clear();
    bool first_entry = true;
    for (const auto& [k, v] : n.metadata) {
      if (!first_entry) meta += '\n';
      first_entry = false;
      meta += k;
      meta += ' ';
      meta += v;
    }
    lower_in_place(meta);
    links.clear();
    for (size_t i = 0; i < n.links.size(); ++i) {
      if (i) links += '\n';
      append_link_match_text(links, n.links[i]);
    }
    lower_in_place(links);

    match_body(body, terms, line_hits, body_match);
    uint64_t score = 0;
    bool every_term_in_body = true;
    for (size_t i = 0; i < terms.size(); ++i) {
      const std::string& t = terms[i];
      if (title == t)
        score += 40;
      else if (contains(title, t))
        score += 12;
      if (contains(summary, t)) score += 6;
      if (contains(source, t)) score += 3;
      if (contains(meta, t)) score += 8;
      if (contains(links, t)) score += 7;
      score += std::min<uint64_t>(body_match.counts[i], 6);
      every_term_in_body &= body_match.counts[i] > 0;
    }
    if (contains(title, phrase)) score += 35;
    if (contains(summary, phrase)) score += 20;
    // The phrase holds every term, and a single term is its own phrase.
    if (every_term_in_body && (terms.size() == 1 || contains(body, phrase))) score += 14;
    if (contains(meta, phrase)) score += 16;
    if (contains(links, phrase)) score += 14;

    std::optional<std::string_view> best_line;
    if (body_match.best) {
      score += body_match.best->count == terms.size() ? 24 : 4 * body_match.best->count;
      best_line = std::string_view(*n.text).substr(body_match.best->start, body_match.best->length);
    }
    if (score > 0) candidates.push_back(Candidate{score, index, 0, best_line});
    return false;
  });

  // The breadcrumb is what breadcrumb_titles gives for the node's id: a four-digit id names the
  // node at that pre-order position when there is one, any other id the first node bearing it.
  auto crumb_source = [&](size_t index) {
    std::string_view id = nodes[index]->node_id;
    if (is_legacy_id(id)) {
      size_t number = static_cast<size_t>(std::stoul(std::string(id)));
      if (number < nodes.size()) return number;
    }
    return first_index.at(id);
  };
  for (Candidate& c : candidates) c.crumb_depth = depth[crumb_source(c.index)] + 1;

  std::stable_sort(candidates.begin(), candidates.end(), [&](const Candidate& a, const Candidate& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.crumb_depth != b.crumb_depth) return a.crumb_depth < b.crumb_depth;
    return nodes[a.index]->title < nodes[b.index]->title;
  });
  candidates.resize(std::min<size_t>(candidates.size(), std::max<uint64_t>(limit, 1)));

  std::vector<DocTreeSearchHit> hits;
  hits.reserve(candidates.size());
  for (const Candidate& c : candidates) {
    const IndexNode& n = *nodes[c.index];
    DocTreeSearchHit& h = hits.emplace_back();
    h.score = c.score;
    h.node_id = n.node_id;
    h.title = n.title;
    h.breadcrumb.resize(c.crumb_depth);
    for (size_t i = crumb_source(c.index), k = c.crumb_depth; i != kNone; i = parent[i])
      h.breadcrumb[--k] = nodes[i]->title;
    h.source_path = n.source_path;
    h.line = n.line_num;
    if (const auto& s = summary_or_prefix(n)) h.summary = *s;
    h.snippet = snippet_of(n, c.best_line);
  }
  return hits;
}

std::string render_search_hits_text(std::span<const DocTreeSearchHit> hits, std::string_view query) {
  std::string out = fmt::format("# {} DocTree hit(s) for: {}\n", hits.size(), query);
  for (size_t i = 0; i < hits.size(); ++i) {
    const DocTreeSearchHit& h = hits[i];
    out += fmt::format("{}. [{}] score={} {}\n", i + 1, h.node_id, h.score, text::escape_control_characters(h.title));
    if (!h.breadcrumb.empty()) out += "   path: " + text::escape_control_characters(join_titles(h.breadcrumb)) + "\n";
    if (h.source_path) {
      if (h.line)
        out += fmt::format("   {}:{}\n", *h.source_path, *h.line);
      else
        out += fmt::format("   {}\n", *h.source_path);
    }
    if (!h.snippet.empty())
      out += fmt::format("   {}\n", text::escape_control_characters(text::first_scalars(h.snippet, 260)));
    else if (!h.summary.empty())
      out += fmt::format("   {}\n", text::escape_control_characters(text::first_scalars(h.summary, 220)));
  }
  return out;
}

}  // namespace vellix::doc_tree
