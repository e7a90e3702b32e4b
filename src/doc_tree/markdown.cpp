/*
 * Turns Markdown text into a tree of section nodes and wraps the tree in a DocTreeDocument.
 * Control enters at from_markdown, which normalises the source path and has build_section_tree
 * scan the headings and nest the sections by level. It then folds small sections and drops their
 * text, as the options ask. Folding has to come before dropping, because it measures and moves
 * that text. During the scan, lines are views into the caller's text, while the finished nodes own
 * copies of what they keep.
 */
#include "doc_tree/markdown.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace vellix::doc_tree::markdown {

std::string_view cut_title(std::string_view title) {
  if (title.size() <= kMaxTitleBytes) return title;
  // The cut can land just after a space, which would otherwise stay at the end of the title.
  return text::trim_end(text::truncate_bytes(title, kMaxTitleBytes));
}

namespace {

struct Heading {
  std::string title;
  size_t level;
  uint64_t line;  // from 1
};

bool starts_fence(std::string_view s) { return s.starts_with("```") || s.starts_with("~~~"); }

// The heading a line opens, if any. `s` is the line without its leading whitespace.
std::optional<std::pair<std::string, size_t>> parse_heading(std::string_view s) {
  size_t hashes = 0;
  while (hashes < s.size() && s[hashes] == '#') ++hashes;
  // Seven or more hashes make plain text. The comparison with the size also guards the decode
  // below, which needs a character after the hashes, so a bare "##" stops here.
  if (hashes == 0 || hashes > 6 || hashes == s.size()) return std::nullopt;
  if (!text::is_whitespace(text::decode_utf8(s, hashes).cp)) return std::nullopt;
  std::string_view title = text::trim(s.substr(hashes));
  while (!title.empty() && title.back() == '#') title.remove_suffix(1);
  title = text::trim(title);
  // "## ##" loses its closing hashes, ends up empty and so opens no section.
  if (title.empty()) return std::nullopt;
  return std::pair{std::string(cut_title(title)), hashes};
}

std::vector<Heading> scan_headings(const std::vector<std::string_view>& lines) {
  std::vector<Heading> out;
  bool in_fence = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view s = text::trim_start(lines[i]);
    if (starts_fence(s)) {
      // Without the toggle, a "# install" comment in a shell block would open a section. A fence
      // left open hides the headings after it until another fence line comes.
      in_fence = !in_fence;
      continue;
    }
    if (in_fence) continue;
    if (auto h = parse_heading(s)) out.push_back({std::move(h->first), h->second, i + 1});
  }
  return out;
}

// Both indices count from 0 and `last` is included, so it must be below lines.size().
std::string join_lines(const std::vector<std::string_view>& lines, size_t first, size_t last) {
  std::string out;
  for (size_t i = first; i <= last; ++i) {
    if (i > first) out += '\n';
    out += lines[i];
  }
  return out;
}

// Follows child indices down from `roots`; `path` needs at least one entry. The reference holds
// only until one of the vectors on the way grows.
IndexNode& node_at(std::vector<IndexNode>& roots, const std::vector<size_t>& path) {
  IndexNode* n = &roots[path[0]];
  for (size_t i = 1; i < path.size(); ++i) n = &n->nodes[path[i]];
  return *n;
}

}  // namespace

std::string section_summary(std::string_view text, uint64_t limit) {
  auto ls = text::lines(text);
  std::string summary;
  bool found = false;
  for (auto l : ls) {
    auto t = text::trim(l);
    // A section's text starts with its own heading line, so this passes over it to the first
    // prose: "## Setup", a blank line and "Run make." give "Run make."
    if (!t.empty() && t.front() != '#') {
      summary = std::string(t);
      found = true;
      break;
    }
  }
  if (!found) {
    // Reached only when each non-empty line starts with "#". A lone "## Setup" then gives "Setup".
    for (auto l : ls) {
      auto t = text::trim(l);
      if (t.empty()) continue;
      while (!t.empty() && t.front() == '#') t.remove_prefix(1);
      summary = std::string(text::trim(t));
      break;
    }
  }
  if (text::scalar_count(summary) > limit) {
    // The dots count towards the limit: with 10, a 12-character line keeps 7 and gains "...".
    // Below 3 the unsigned subtraction would wrap around, hence the 0.
    size_t keep = limit >= 3 ? static_cast<size_t>(limit - 3) : 0;
    summary = std::string(text::first_scalars(summary, keep)) + "...";
  }
  return summary;
}

std::vector<IndexNode> build_section_tree(std::string_view markdown, std::optional<std::string_view> source_path,
                                          uint64_t summary_max_chars) {
  auto lines = text::lines(markdown);
  const uint64_t line_count = std::max<uint64_t>(lines.size(), 1);
  auto headings = scan_headings(lines);
  std::vector<IndexNode> roots;

  if (headings.empty()) {
    IndexNode n;
    n.title = "Document";
    n.kind = DocTreeCorpusKind::Markdown;
    n.line_num = 1;
    n.end_line = line_count;
    // The whole text as it is, line endings included: nothing was cut out of it.
    auto whole = text::trim(markdown);
    if (!whole.empty()) n.text = std::string(whole);
    auto summary = section_summary(markdown, summary_max_chars);
    if (!summary.empty()) n.summary = std::move(summary);
    roots.push_back(std::move(n));
    return roots;
  }

  // An ancestor that can still take children. It is kept as a path of indices, not a pointer,
  // because a push_back into any vector on the way may move the nodes.
  struct Open {
    size_t level;
    std::vector<size_t> path;
  };
  std::vector<Open> stack;
  // Headings of the same or a deeper level are closed first, so what remains on top of the stack
  // is the parent. For levels 1, 3, 2, the 3 goes under the 1, then is popped, and the 2 also goes
  // under the 1.
  for (size_t h = 0; h < headings.size(); ++h) {
    const Heading& head = headings[h];
    while (!stack.empty() && stack.back().level >= head.level) stack.pop_back();
    const uint64_t last = h + 1 < headings.size() ? headings[h + 1].line - 1 : lines.size();

    IndexNode n;
    n.title = head.title;
    n.kind = DocTreeCorpusKind::Markdown;
    if (source_path) n.source_path = std::string(*source_path);
    n.line_num = head.line;
    n.end_line = std::max(last, head.line);
    std::string joined = join_lines(lines, head.line - 1, std::max(last, head.line) - 1);
    auto section = text::trim(joined);
    if (!section.empty()) {
      auto summary = section_summary(section, summary_max_chars);
      if (!summary.empty()) n.summary = std::move(summary);
      n.text = std::string(section);
    }

    std::vector<size_t> path;
    if (stack.empty()) {
      path = {roots.size()};
      roots.push_back(std::move(n));
    } else {
      IndexNode& parent = node_at(roots, stack.back().path);
      path = stack.back().path;
      // The size before the push is the index the new node is about to get.
      path.push_back(parent.nodes.size());
      parent.nodes.push_back(std::move(n));
    }
    stack.push_back({head.level, std::move(path)});
  }
  return roots;
}

std::vector<IndexNode> merge_small_sections(std::vector<IndexNode> nodes, uint64_t min_chars) {
  std::vector<IndexNode> out;
  out.reserve(nodes.size());
  for (auto& n : nodes) {
    // Children are folded first, so the test below sees the child list as it will stay.
    n.nodes = merge_small_sections(std::move(n.nodes), min_chars);
    const uint64_t chars = n.text ? text::scalar_count(*n.text) : 0;
    // A small leaf stays, and so does a small section with no sibling before it to take its text.
    // With min_chars 200, a 40-character section with two children after a sibling gives that
    // sibling its text and both children.
    if (chars < min_chars && !n.nodes.empty() && !out.empty()) {
      IndexNode& p = out.back();
      if (n.text && !n.text->empty()) {
        if (!p.text || p.text->empty())
          p.text = std::move(n.text);
        else
          *p.text += "\n\n" + *n.text;
      }
      for (auto& c : n.nodes) p.nodes.push_back(std::move(c));
      continue;
    }
    out.push_back(std::move(n));
  }
  return out;
}

void strip_section_text(std::vector<IndexNode>& nodes) {
  for (auto& n : nodes) {
    n.text.reset();
    strip_section_text(n.nodes);
  }
}

}  // namespace vellix::doc_tree::markdown

namespace vellix::doc_tree {

Result<DocTreeDocument, DocTreeError> DocTreeDocument::from_markdown(std::string_view doc_id, std::string_view doc_name,
                                                                     std::optional<std::string_view> source_path,
                                                                     std::string_view markdown,
                                                                     const MarkdownTreeOptions& options) {
  if (markdown.empty()) return Err(DocTreeError::empty_document());
  const uint64_t line_count = std::max<uint64_t>(text::lines(markdown).size(), 1);
  std::optional<std::string> source;
  if (source_path) {
    source = std::string(*source_path);
    // Done before the tree is built, so that nodes and document spell the path alike: "a\b.md"
    // becomes "a/b.md".
    std::replace(source->begin(), source->end(), '\\', '/');
  }
  auto nodes = markdown::build_section_tree(markdown, source, options.summary_max_chars);
  if (options.min_section_chars) nodes = markdown::merge_small_sections(std::move(nodes), *options.min_section_chars);
  // Summaries were made while the text was there and survive this.
  if (!options.include_text) markdown::strip_section_text(nodes);
  DocTreeDocument doc = make(doc_id, doc_name, DocTreeCorpusKind::Markdown, std::move(nodes));
  doc.source_path = std::move(source);
  doc.line_count = line_count;
  return doc;
}

}  // namespace vellix::doc_tree
