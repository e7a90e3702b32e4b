#include "vellix_core/corpus/code_root.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <future>
#include <iterator>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "base/os/work_pool.hpp"
#include "base/text.hpp"
#include "vellix_core/analyze/source_chunks.hpp"
#include "vellix_core/corpus/chunks.hpp"
#include "vellix_core/corpus/entity_node.hpp"
#include "vellix_core/corpus/file_node_memo.hpp"
#include "vellix_core/corpus/input_status_memo.hpp"
#include "vellix_core/corpus/walk.hpp"

namespace vellix::doc_tree {

using graph::model::Entity;
using graph::model::EntityKind;

namespace {

bool is_symbol_kind(EntityKind k) {
  switch (k) {
    case EntityKind::Trait:
    case EntityKind::Struct:
    case EntityKind::Enum:
    case EntityKind::Function:
    case EntityKind::TypeAlias:
    case EntityKind::Constant:
    case EntityKind::ReExport:
    case EntityKind::TraitImpl:
    case EntityKind::TestFunction:
    case EntityKind::ApiEndpoint:
    case EntityKind::FrontendSurface:
    case EntityKind::ConfigKey:
    case EntityKind::CliCommand:
    case EntityKind::EnvVar:
    case EntityKind::PellanQLClause:
    case EntityKind::SchemaField: return true;
    default: return false;
  }
}

bool is_container_kind(EntityKind k) {
  return k == EntityKind::Trait || k == EntityKind::Struct || k == EntityKind::Enum || k == EntityKind::TraitImpl;
}

uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// The range a symbol or chunk node stands for: max(line, 1) to its end line when not below that.
std::optional<LineRange> node_range(const IndexNode& n) {
  if (!n.line_num) return std::nullopt;
  uint64_t start = std::max<uint64_t>(*n.line_num, 1);
  uint64_t end = n.end_line && *n.end_line >= start ? *n.end_line : start;
  return LineRange{start, end};
}

bool has_role(const IndexNode& n, std::string_view role) {
  auto it = n.metadata.find("chunk_role");
  return it != n.metadata.end() && it->second == role;
}

IndexNode code_node(std::string title) {
  IndexNode n;
  n.title = std::move(title);
  n.kind = DocTreeCorpusKind::Code;
  return n;
}

// Removes the covered source chunks of one sibling list (its children already done).
void prune_one_list(std::vector<IndexNode>& nodes) {
  std::vector<LineRange> symbols;
  for (const IndexNode& n : nodes)
    if (has_role(n, "symbol"))
      if (auto r = node_range(n)) symbols.push_back(*r);
  if (symbols.empty()) return;
  std::erase_if(nodes, [&](const IndexNode& n) {
    if (!has_role(n, "source_chunk")) return false;
    auto r = node_range(n);
    return r && range_mostly_covered(r->start, r->end, symbols);
  });
}

std::string crate_of(std::string_view path) { return crate_name_from_path(path).value_or("workspace"); }

}  // namespace

std::optional<std::string> crate_name_from_path(std::string_view path) {
  size_t slash = path.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view first = path.substr(0, slash);
  if (first != "crates" && first != "apps" && first != "tools") return std::nullopt;
  std::string_view rest = path.substr(slash + 1);
  return std::string(rest.substr(0, rest.find('/')));
}

std::vector<std::string> list_corpus_source_files(std::span<const Entity> entities, const std::filesystem::path& root,
                                                  const workspace_ignore::WorkspaceIgnore& ignore,
                                                  const std::vector<std::string>* walked) {
  std::vector<std::string> listed = walked ? *walked : source_chunks::list_workspace_source_files(root, ignore);
  // A walked path is in the list whatever its entities say, so only the others are weighed.
  std::unordered_set<std::string_view> in_walk;
  in_walk.reserve(listed.size());
  for (const std::string& p : listed) in_walk.insert(p);
  std::vector<std::string> named;
  // A file's entities come one after another: its path is weighed once for the run.
  const std::string* last = nullptr;
  for (const Entity& e : entities) {
    const std::string& p = e.file_path;
    if (last && *last == p) continue;
    last = &p;
    if (!p.empty() && !in_walk.contains(p) && source_chunks::has_source_extension(p) &&
        !source_chunks::is_excluded_source_path(p) && !ignore.is_ignored(p, false))
      named.push_back(p);
  }
  in_walk = {};
  if (!std::is_sorted(listed.begin(), listed.end())) std::sort(listed.begin(), listed.end());
  std::sort(named.begin(), named.end());
  std::vector<std::string> out;
  out.reserve(listed.size() + named.size());
  std::merge(std::make_move_iterator(listed.begin()), std::make_move_iterator(listed.end()),
             std::make_move_iterator(named.begin()), std::make_move_iterator(named.end()), std::back_inserter(out));
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

namespace {

// The parent choice over the positions of the file's container spans only: a file has few
// containers next to many members, so this keeps the choice linear in the members.
std::optional<size_t> choose_parent_among(std::span<const EntitySpan> spans, std::span<const size_t> containers,
                                          size_t member) {
  const EntitySpan& m = spans[member];
  if (is_container_kind(m.entity->kind)) return std::nullopt;
  std::optional<size_t> best;
  bool best_prefix = false;
  for (size_t i : containers) {
    const EntitySpan& c = spans[i];
    if (i == member || c.start >= m.start || c.end < m.end) continue;
    const std::string& cid = c.entity->id;
    const bool prefix = m.entity->id.starts_with(cid) && std::string_view(m.entity->id).substr(cid.size(), 2) == "::";
    if (best) {
      const EntitySpan& b = spans[*best];
      const uint64_t width = c.end - c.start;
      const uint64_t best_width = b.end - b.start;
      if (width != best_width) {
        if (width > best_width) continue;
      } else if (prefix != best_prefix) {
        if (!prefix) continue;
      } else if (cid >= b.entity->id) {
        continue;  // a larger id, or a full tie: the earlier span stays
      }
    }
    best = i;
    best_prefix = prefix;
  }
  return best;
}

std::vector<size_t> container_positions(std::span<const EntitySpan> spans) {
  std::vector<size_t> out;
  for (size_t i = 0; i < spans.size(); ++i)
    if (is_container_kind(spans[i].entity->kind)) out.push_back(i);
  return out;
}

}  // namespace

std::optional<size_t> choose_parent_container(std::span<const EntitySpan> spans, size_t member) {
  return choose_parent_among(spans, container_positions(spans), member);
}

void prune_covered_source_chunks(std::vector<IndexNode>& nodes) {
  // Every sibling list of the tree in pre-order; pruned in reverse, so children come before their
  // parents and no list is touched after its own nodes moved.
  std::vector<std::vector<IndexNode>*> lists{&nodes};
  for (size_t i = 0; i < lists.size(); ++i)
    for (IndexNode& n : *lists[i])
      if (!n.nodes.empty()) lists.push_back(&n.nodes);
  for (auto it = lists.rbegin(); it != lists.rend(); ++it) prune_one_list(**it);
}

namespace {

struct FileBuild {
  const std::filesystem::path& root;
  const EntityLinkMap& links;
  const FileFeatureLinkMap& file_links;
  FileNodeReuse* reuse;
  const analyze::syntax::DeclarationLineTable* known;
  const analyze::TreeDeclarationLineTable* tree_known;
  // The bytes of inputs as the last fingerprint read them, by status.
  const InputStatusMemo* statuses = nullptr;
};

// The file's bytes as read_workspace_text reads them, before their UTF-8 check.
std::optional<std::string> read_workspace_bytes(const std::filesystem::path& root, std::string_view path) {
  auto confined = os::confine(root.native(), path);
  if (!confined) return std::nullopt;
  auto content = os::read_file(confined.value(), kSourceFileByteLimit);
  if (!content) return std::nullopt;
  return std::move(content).value();
}

std::vector<IndexNode> residual_chunks(const FileBuild& ctx, const std::string& path, FileChunker& file,
                                       std::span<const EntitySpan> spans) {
  const uint64_t line_count = std::max<uint64_t>(file.line_count(), 1);
  std::vector<LineRange> ranges;
  ranges.reserve(spans.size());
  for (const EntitySpan& s : spans) ranges.push_back({s.start, s.end});
  std::vector<LineRange> gaps;
  uint64_t next = 1;
  for (const LineRange& r : source_chunks::merge_line_ranges(std::move(ranges), line_count)) {
    if (next < r.start) gaps.push_back({next, r.start - 1});
    next = std::max(next, saturating_add(r.end, 1));
  }
  if (next <= line_count) gaps.push_back({next, line_count});
  if (!spans.empty()) std::erase_if(gaps, [](const LineRange& g) { return g.end - g.start + 1 < 3; });

  std::vector<IndexNode> out;
  for (const LineRange& gap : gaps) {
    for (const LineRange& r : file.chunk_line_ranges(gap.start, gap.end, {})) {
      std::string chunk_text = file.line_range_text(r.start, r.end);
      if (text::trim(chunk_text).empty()) continue;
      const uint64_t s = std::max<uint64_t>(r.start, 1);
      const uint64_t t = std::max(r.end, s);
      std::vector<DocTreeLink> chunk_links = finish_link_list(overlapping_file_links(ctx.file_links, path, s, t));
      auto pairs = feature_link_metadata_pairs(chunk_links);
      IndexNode n = code_node(fmt::format("{} residual lines {}-{}", path, r.start, r.end));
      n.source_path = path;
      n = std::move(n)
              .with_line_range(r.start, r.end)
              .with_summary(fmt::format("Residual source lines {}-{}", r.start, r.end))
              .with_metadata("file_path", path)
              .with_metadata("chunk_role", "residual_source")
              .with_metadata_pairs(pairs)
              .with_links(std::move(chunk_links));
      n.text = std::move(chunk_text);
      out.push_back(std::move(n));
    }
  }
  return out;
}

// The file's node from its text, or none when it gets no children.
std::optional<IndexNode> file_node_of(const FileBuild& ctx, const std::string& path,
                                      std::vector<const Entity*> entities, const std::optional<std::string>& content) {
  std::stable_sort(entities.begin(), entities.end(), [](const Entity* a, const Entity* b) {
    if (a->line != b->line) return a->line < b->line;
    return a->id < b->id;
  });

  std::optional<FileChunker> file;
  if (content) file.emplace(path, *content, ctx.known, ctx.tree_known);
  const uint64_t line_count = std::max<uint64_t>(file ? file->line_count() : entities.size(), 1);

  std::vector<EntitySpan> spans;
  spans.reserve(entities.size());
  for (size_t i = 0; i < entities.size(); ++i) {
    const Entity& e = *entities[i];
    uint64_t start = e.line == 0 ? 1 : e.line;
    uint64_t candidate = e.end_line                ? *e.end_line
                         : i + 1 < entities.size() ? (entities[i + 1]->line == 0 ? 0 : entities[i + 1]->line - 1)
                                                   : e.line;
    uint64_t end = std::min(std::max(line_count, start), std::max(candidate, start));
    spans.push_back({start, end, &e});
  }

  std::vector<uint64_t> boundaries;
  boundaries.reserve(spans.size() * 2);
  for (const EntitySpan& s : spans) {
    boundaries.push_back(s.start);
    boundaries.push_back(std::min(saturating_add(s.end, 1), saturating_add(line_count, 1)));
  }
  std::sort(boundaries.begin(), boundaries.end());
  boundaries.erase(std::unique(boundaries.begin(), boundaries.end()), boundaries.end());

  std::unordered_map<std::string_view, std::vector<size_t>> members_of;
  std::unordered_set<std::string_view> members;
  const std::vector<size_t> containers = container_positions(spans);
  for (size_t i = 0; i < spans.size(); ++i) {
    if (auto parent = choose_parent_among(spans, containers, i)) {
      members.insert(spans[i].entity->id);
      members_of[spans[parent.value()].entity->id].push_back(i);
    }
  }

  FileChunker* chunker = file ? &*file : nullptr;
  auto entity_node = [&](const EntitySpan& s) {
    return build_entity_node(chunker, *s.entity, s.start, s.end, boundaries, ctx.links, ctx.file_links);
  };
  std::vector<IndexNode> children;
  for (const EntitySpan& s : spans) {
    if (members.count(s.entity->id)) continue;
    IndexNode node = entity_node(s);
    auto it = members_of.find(s.entity->id);
    if (it != members_of.end()) {
      std::vector<size_t> order = it->second;
      std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const EntitySpan& x = spans[a];
        const EntitySpan& y = spans[b];
        if (x.start != y.start) return x.start < y.start;
        if (int c = x.entity->id.compare(y.entity->id)) return c < 0;
        return x.end < y.end;
      });
      std::vector<IndexNode> nested;
      nested.reserve(order.size() + node.nodes.size());
      for (size_t m : order) nested.push_back(entity_node(spans[m]));
      for (IndexNode& own : node.nodes) nested.push_back(std::move(own));
      prune_covered_source_chunks(nested);
      node.nodes = std::move(nested);
    }
    children.push_back(std::move(node));
  }
  if (file)
    for (IndexNode& r : residual_chunks(ctx, path, *file, spans)) children.push_back(std::move(r));
  if (children.empty()) return std::nullopt;

  IndexNode n = code_node(path);
  n.source_path = path;
  const size_t count = children.size();
  return std::move(n)
      .with_line_range(1, line_count)
      .with_summary(fmt::format("{} indexed symbols and source chunks", count))
      .with_metadata("file_path", path)
      .with_metadata("chunk_role", "file")
      .with_nodes(std::move(children));
}

// The file's node, or none when it gets no children: the earlier build's when that was made from
// the same inputs. With reuse, `key` receives this build's key of the file and `taken` whether
// the node is the earlier one.
std::optional<IndexNode> build_file_node(const FileBuild& ctx, const std::string& path,
                                         std::vector<const Entity*> entities, FileNodeKey* key, char* taken,
                                         const os::FileInfo* status) {
  if (!ctx.reuse) return file_node_of(ctx, path, std::move(entities), read_workspace_text(ctx.root, path));
  key->path = path;
  // A file whose status is the one the memo recorded holds the bytes recorded there: its earlier
  // node is taken without reading it. Any other file is read, and keyed by what was read.
  if (ctx.reuse->earlier && ctx.statuses && status)
    if (const InputStatusEntry* recorded = ctx.statuses->find(path); recorded && recorded->info == *status) {
      const FileBytesIdentity bytes{true, recorded->info.size, recorded->own};
      const uint64_t digest = file_node_digest(path, bytes, entities, ctx.links, ctx.file_links);
      if (auto earlier = ctx.reuse->earlier->take(path, digest)) {
        key->digest = digest;
        key->produced = earlier->has_value();
        *taken = 1;
        return std::move(*earlier);
      }
    }
  std::optional<std::string> content = read_workspace_bytes(ctx.root, path);
  key->digest = file_node_digest(path, file_bytes_identity(content), entities, ctx.links, ctx.file_links);
  if (content && !text::is_valid_utf8(*content)) content.reset();
  std::optional<IndexNode> node;
  if (auto earlier = ctx.reuse->earlier ? ctx.reuse->earlier->take(path, key->digest) : std::nullopt) {
    node = std::move(*earlier);
    *taken = 1;
  } else {
    node = file_node_of(ctx, path, std::move(entities), content);
  }
  key->produced = node.has_value();
  return node;
}

}  // namespace

IndexNode build_code_root(std::span<const Entity> entities, const std::filesystem::path& root,
                          const EntityLinkMap& links, const FileFeatureLinkMap& file_links, DocTreeStats& stats) {
  const auto ignore = workspace_ignore::WorkspaceIgnore::load(root);
  const std::vector<std::string> files = list_corpus_source_files(entities, root, ignore);
  return build_code_root(entities, root, ignore, files, links, file_links, stats, nullptr);
}

struct CodeRootPlan::Impl {
  struct FileGroup {
    std::vector<const Entity*> entities;
  };
  using Grouping = std::map<std::string, std::map<std::string, FileGroup>>;
  Grouping grouping;
  // One per file in grouping order, once the source files are in.
  std::vector<FileGroup*> jobs;
  std::vector<const std::string*> job_paths;
  // The input status memo, read beside the grouping and the links until the code root is built.
  std::future<std::optional<InputStatusMemo>> reading_memo;
  std::optional<InputStatusMemo> statuses;
};

namespace {
using FileGroup = CodeRootPlan::Impl::FileGroup;
using Grouping = CodeRootPlan::Impl::Grouping;
}  // namespace

CodeRootPlan::CodeRootPlan() : impl_(std::make_unique<Impl>()) {}
CodeRootPlan::CodeRootPlan(CodeRootPlan&&) noexcept = default;
CodeRootPlan& CodeRootPlan::operator=(CodeRootPlan&&) noexcept = default;
CodeRootPlan::~CodeRootPlan() = default;

CodeRootPlan plan_code_root(std::span<const Entity> entities, const std::filesystem::path& root,
                            const workspace_ignore::WorkspaceIgnore& ignore, bool with_statuses) {
  CodeRootPlan plan;
  CodeRootPlan::Impl& p = *plan.impl_;
  Grouping& grouping = p.grouping;
  // With earlier nodes to take, the input status memo is read beside the grouping; the files'
  // own statuses are asked where their nodes are built.
  if (with_statuses)
    p.reading_memo = std::async(std::launch::async, [dir = root.string()] { return read_input_status_memo(dir); });
  // A file's entities come one after another: its path is weighed and found once for the run.
  const std::string* last = nullptr;
  FileGroup* last_group = nullptr;
  for (const Entity& e : entities) {
    if (e.file_path.empty() || !is_symbol_kind(e.kind)) continue;
    if (!last || *last != e.file_path) {
      last = &e.file_path;
      last_group = ignore.is_ignored(e.file_path, false) ? nullptr : &grouping[crate_of(e.file_path)][e.file_path];
    }
    if (last_group) last_group->entities.push_back(&e);
  }
  return plan;
}

void add_code_root_files(CodeRootPlan& plan, std::span<const std::string> source_files) {
  CodeRootPlan::Impl& p = *plan.impl_;
  Grouping& grouping = p.grouping;
  if (std::is_sorted(source_files.begin(), source_files.end())) {
    // Each crate's paths come in order: the place of the next one is found by walking on from
    // the last, which crosses only the files named by entities alone.
    std::optional<std::string> crate;
    std::map<std::string, FileGroup>* files = nullptr;
    std::map<std::string, FileGroup>::iterator at;
    for (const std::string& path : source_files) {
      std::string own = crate_of(path);
      if (!crate || *crate != own) {
        files = &grouping[own];
        at = files->lower_bound(path);
        crate = std::move(own);
      }
      while (at != files->end() && at->first < path) ++at;
      if (at == files->end() || at->first != path) at = files->emplace_hint(at, path, FileGroup{});
    }
  } else {
    for (const std::string& path : source_files) grouping[crate_of(path)][path];
  }
  for (auto& [crate, files] : grouping)
    for (auto& [path, group] : files) {
      p.jobs.push_back(&group);
      p.job_paths.push_back(&path);
    }
}

CodeRootPlan plan_code_root(std::span<const Entity> entities, const std::filesystem::path& root,
                            const workspace_ignore::WorkspaceIgnore& ignore, std::span<const std::string> source_files,
                            bool with_statuses) {
  CodeRootPlan plan = plan_code_root(entities, root, ignore, with_statuses);
  add_code_root_files(plan, source_files);
  return plan;
}

IndexNode build_code_root(std::span<const Entity> entities, const std::filesystem::path& root,
                          const workspace_ignore::WorkspaceIgnore& ignore, std::span<const std::string> source_files,
                          const EntityLinkMap& links, const FileFeatureLinkMap& file_links, DocTreeStats& stats,
                          FileNodeReuse* reuse, const analyze::syntax::DeclarationLineTable* known,
                          const analyze::TreeDeclarationLineTable* tree_known) {
  return build_code_root(plan_code_root(entities, root, ignore, source_files, reuse && reuse->earlier), root, links,
                         file_links, stats, reuse, known, tree_known);
}

IndexNode build_code_root(CodeRootPlan plan, const std::filesystem::path& root, const EntityLinkMap& links,
                          const FileFeatureLinkMap& file_links, DocTreeStats& stats, FileNodeReuse* reuse,
                          const analyze::syntax::DeclarationLineTable* known,
                          const analyze::TreeDeclarationLineTable* tree_known) {
  CodeRootPlan::Impl& p = *plan.impl_;
  Grouping& grouping = p.grouping;
  // The file nodes are built on the pool (each reads and chunks its own file), one slot per file
  // in grouping order, and put together in that order, so the tree is the same for any thread count.
  std::vector<FileGroup*>& jobs = p.jobs;
  std::vector<const std::string*>& job_paths = p.job_paths;
  // The memo is waited for only here, so that reading it overlaps the links as well.
  if (p.reading_memo.valid()) p.statuses = p.reading_memo.get();
  std::optional<InputStatusMemo>& statuses = p.statuses;
  if (!(reuse && reuse->earlier)) statuses.reset();
  const FileBuild ctx{root, links, file_links, reuse, known, tree_known, statuses ? &*statuses : nullptr};
  std::vector<std::optional<IndexNode>> built(jobs.size());
  std::vector<size_t> counted(jobs.size(), 0);
  std::vector<FileNodeKey> keys(reuse ? jobs.size() : 0);
  std::vector<char> taken(keys.size(), 0);
  // With the memo, a file's status is asked where its node is built: the jobs go in spans of
  // neighbouring paths, each span one status pass (most files of a span share a directory).
  std::optional<Result<os::BeneathDir, os::Error>> status_root;
  if (statuses) status_root.emplace(os::BeneathDir::open_root(root.string()));
  const std::string base = statuses ? root.string() : std::string();
  const size_t span = statuses ? 32 : 1;
  os::parallel_for((jobs.size() + span - 1) / span, 0, [&](size_t k) {
    std::optional<InputFileStatusPass> pass;
    if (statuses) pass.emplace(base, *status_root ? &**status_root : nullptr);
    for (size_t i = k * span; i < std::min(jobs.size(), (k + 1) * span); ++i) {
      std::optional<std::pair<std::string, os::FileInfo>> status;
      if (pass && statuses->find(*job_paths[i])) status = pass->status(*job_paths[i]);
      char reused = 0;
      built[i] = build_file_node(ctx, *job_paths[i], std::move(jobs[i]->entities), reuse ? &keys[i] : nullptr,
                                 reuse ? &taken[i] : &reused, status ? &status->second : nullptr);
      if (!built[i]) continue;
      // A node built here gives back the room its lists and texts grew into while it was filled;
      // one taken from an earlier tree was decoded at its size.
      if (!(reuse ? taken[i] : reused)) release_subtree_spare_capacity(*built[i]);
      counted[i] = 1 + count_nodes(built[i]->nodes);
    }
  });
  if (reuse) {
    reuse->keys = std::move(keys);
    reuse->reused = static_cast<size_t>(std::count(taken.begin(), taken.end(), 1));
  }

  std::vector<IndexNode> crates;
  size_t next = 0;
  for (auto& [crate, files] : grouping) {
    std::vector<IndexNode> file_nodes;
    file_nodes.reserve(files.size());
    for (size_t end = next + files.size(); next < end; ++next) {
      std::optional<IndexNode>& node = built[next];
      if (!node) continue;
      stats.code_nodes += counted[next];
      file_nodes.push_back(std::move(*node));
      node.reset();
    }
    file_nodes.shrink_to_fit();
    const std::string title = "crate::" + crate;
    const size_t count = file_nodes.size();
    crates.push_back(code_node(title)
                         .with_summary(fmt::format("{} indexed files", count))
                         .with_metadata("entity_id", title)
                         .with_metadata("entity_kind", "Crate")
                         .with_metadata("crate_name", crate)
                         .with_metadata("chunk_role", "crate")
                         .with_links(links_for_key(links, title))
                         .with_nodes(std::move(file_nodes)));
    release_node_spare_capacity(crates.back());
    stats.code_nodes += 1;
  }
  IndexNode code = code_node("Code")
                       .with_summary("Vellix code entities grouped by crate and file")
                       .with_metadata("schema_version", "4")
                       .with_metadata("chunk_role", "code_root")
                       .with_nodes(std::move(crates));
  release_node_spare_capacity(code);
  return code;
}

}  // namespace vellix::doc_tree
