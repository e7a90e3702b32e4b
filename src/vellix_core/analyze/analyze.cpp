#include "vellix_core/analyze/analyze.hpp"

#include <algorithm>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "base/hash.hpp"
#include "base/os/fs.hpp"
#include "base/os/work_pool.hpp"
#include "base/text.hpp"
#include "vellix_core/analyze/adapters/adapters.hpp"
#include "vellix_core/analyze/adapters/code_output.hpp"
#include "vellix_core/analyze/dispatch.hpp"
#include "vellix_core/analyze/docs.hpp"
#include "vellix_core/analyze/features.hpp"
#include "vellix_core/analyze/interfaces.hpp"
#include "vellix_core/analyze/querylang_docs.hpp"
#include "vellix_core/analyze/routes.hpp"
#include "vellix_core/analyze/schema_fields.hpp"
#include "vellix_core/analyze/source_chunks.hpp"
#include "vellix_core/analyze/syntax/driver.hpp"
#include "vellix_core/analyze/syntax/resolve.hpp"

namespace vellix::analyze {

using graph::model::Entity;
using graph::model::EntityKind;
using graph::model::Relation;
using graph::model::RelationKind;
using graph::model::Visibility;

namespace {

syntax::CrateSet crate_identifiers(const std::vector<cargo::WorkspaceCrate>& crates) {
  syntax::CrateSet out;
  for (const cargo::WorkspaceCrate& c : crates)
    if (!c.nested) out.insert(syntax::crate_identifier(c.name));
  return out;
}

// What the one parse keeps of a file: whether it was text, its line count, its own symbol table
// and its analysis with the calls still to settle. Not its tree (a worker holds one tree at a time)
// and not its text.
struct RustPassOne {
  std::optional<uint64_t> end_line;  // the line count of a text that was read; nullopt: unreadable
  syntax::ExtractedRustFile extracted;
  uint64_t text_size = 0;
  uint64_t text_digest = 0;  // FNV-1a 64 of the text, when it was parsed here
};

std::optional<std::string> read_rust_text(const RustSourceFile& f) {
  auto bytes = os::read_file(f.path, syntax::kMaxRustFileBytes);
  if (!bytes || !text::is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

// The file indices, largest file first (ties and unreadable files in file order).
std::vector<std::size_t> largest_first(const std::vector<RustSourceFile>& files, std::size_t threads) {
  std::vector<std::uint64_t> sizes(files.size());
  os::parallel_for(files.size(), threads, [&](std::size_t i) {
    if (auto info = os::stat(files[i].path, true)) sizes[i] = info->size;
  });
  std::vector<std::size_t> order(files.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });
  return order;
}

}  // namespace

namespace {

// The module of a library or binary root: every such root of a package has the crate's id, whether
// Cargo's layout (`src/lib.rs`, `src/main.rs`) or the manifest's `[lib]`/`[[bin]]` paths place it,
// so a crate-root module (an id of one segment) stands for both. A package's build script is a
// crate of its own (`C::build-script`); a `build.rs` that still has the crate's id is the script of
// a package the discovery left out, read as the enclosing package's, and is no such root either.
bool library_or_binary_root_module(const Entity& e) {
  if (e.kind != EntityKind::Module || !e.description.starts_with("Rust module `")) return false;
  if (e.id.find("::") != std::string::npos) return false;
  std::string_view path = e.file_path;
  return path.substr(path.rfind('/') + 1) != "build.rs";
}

}  // namespace

bool is_intended_repeat(const EntityPlace& kept, const EntityPlace& dropped) {
  return kept.kind == dropped.kind && kept.file_path == dropped.file_path;
}

bool is_intended_repeat(const Entity& kept, const Entity& dropped) {
  if (adapters::is_imported_module(dropped)) return true;
  if (library_or_binary_root_module(kept) && library_or_binary_root_module(dropped)) return true;
  return is_intended_repeat(EntityPlace{kept.kind, kept.file_path, kept.line},
                            EntityPlace{dropped.kind, dropped.file_path, dropped.line});
}

void analyze_rust_sources(const std::string& root, const std::vector<cargo::WorkspaceCrate>& crates,
                          const std::vector<RustSourceFile>& files, WorkspaceAnalysis& out, std::size_t threads,
                          file_memo::FileMemo* memo, RustPassShare* share,
                          const std::function<void(std::string_view)>* after_part) {
  const auto part_done = [after_part](std::string_view part) {
    if (after_part != nullptr && *after_part) (*after_part)(part);
  };
  // One crate set per package directory: the workspace crates plus what that package declares.
  const syntax::CrateSet workspace_crates = crate_identifiers(crates);
  std::map<std::string, syntax::CrateSet> crate_sets;
  for (const RustSourceFile& f : files) {
    auto [it, fresh] = crate_sets.try_emplace(f.crate_dir, workspace_crates);
    if (!fresh) continue;
    // A package nested in another is not among the workspace's crates, but sees its own name.
    if (!f.crate_name.empty()) it->second.insert(syntax::crate_identifier(f.crate_name));
    for (const std::string& dep : cargo::declared_dependency_names(f.crate_dir))
      it->second.declared_external.insert(syntax::crate_identifier(dep));
  }
  auto input = [&](const RustSourceFile& f) {
    return syntax::RustFileInput{f.path, root, f.crate_name, f.crate_dir, &crate_sets.at(f.crate_dir), f.layout.get()};
  };
  // The memo's context per package (its name and directory, its targets and its crate set).
  const bool memoised = memo != nullptr && memo->enabled();
  std::map<std::pair<std::string_view, const syntax::CrateLayout*>, std::string> contexts;
  if (memoised) {
    for (const RustSourceFile& f : files) {
      auto [it, fresh] = contexts.try_emplace({f.crate_dir, f.layout.get()});
      if (fresh)
        it->second = file_memo::rust_package_context(root, f.crate_name, f.crate_dir, crate_sets.at(f.crate_dir),
                                                     f.layout.get());
    }
  }
  struct MemoSlot {
    std::optional<file_memo::Key> key;
    std::optional<std::string_view> earlier;
    std::string computed;
  };
  std::vector<MemoSlot> memo_slots(memoised ? files.size() : 0);

  // Each file read and parsed once on the pool, one slot per file; the tables are merged in file
  // order, then the calls are settled against the complete table, again on the pool. The largest
  // files are taken first: a generated file of megabytes parsed last would leave every other
  // worker idle while it runs. The slots keep file order, so the order of work changes nothing.
  std::vector<RustPassOne> first(files.size());
  if (share != nullptr) {
    share->interface_scans.assign(files.size(), std::nullopt);
    share->text_notes.assign(files.size(), std::nullopt);
  }
  const std::vector<std::size_t> order = largest_first(files, threads);
  part_done("rust_setup");
  os::parallel_for(order.size(), threads, [&](std::size_t k) {
    const RustSourceFile& f = files[order[k]];
    RustPassOne& r = first[order[k]];
    std::optional<std::string> text = read_rust_text(f);
    if (!text) return;
    r.end_line = cargo::line_count_at_least_one(*text);
    r.text_size = text->size();
    if (share != nullptr) {
      share->text_notes[order[k]] =
          WorkspaceFiles::TextNote{.may_hold_tags = features::text_may_hold_tags(*text),
                                   .may_declare_fields = schema_fields::text_may_declare_fields(*text)};
      share->interface_scans[order[k]] = interfaces::scan_rust_text(f, *text, memo);
    }
    if (!memoised || file_memo::rust_parse_reads_other_files(*text)) {
      r.text_digest = hash::fnv1a64(*text);
      r.extracted = syntax::extract_rust_text(input(f), *text);
      return;
    }
    MemoSlot& slot = memo_slots[order[k]];
    const file_memo::Key key = file_memo::KeyBuilder(memo->program(), "rust-parse")
                                   .part(contexts.at({f.crate_dir, f.layout.get()}))
                                   .part(f.crate_name)
                                   .part(f.path)
                                   .part(*text)
                                   .finish();
    slot.key = key;
    if (std::optional<std::string_view> earlier = memo->find(key)) {
      if (std::optional<syntax::ExtractedRustFile> decoded = file_memo::decode_rust_file(*earlier)) {
        r.extracted = std::move(*decoded);
        slot.earlier = earlier;
        return;
      }
    }
    r.text_digest = hash::fnv1a64(*text);
    r.extracted = syntax::extract_rust_text(input(f), *text);
    slot.computed = file_memo::encode_rust_file(r.extracted);
  });
  part_done("rust_parse");
  for (MemoSlot& slot : memo_slots) {
    if (!slot.key) continue;
    if (slot.earlier) {
      memo->keep_earlier(*slot.key, *slot.earlier);
    } else {
      memo->keep(*slot.key, std::move(slot.computed));
    }
  }
  memo_slots.clear();
  syntax::SymbolTable symbols;
  std::size_t function_ids = 0, free_functions = 0;
  for (const RustPassOne& r : first) {
    function_ids += r.extracted.symbols.own_function_ids().size();
    free_functions += r.extracted.symbols.own_free_functions().size();
  }
  symbols.reserve(function_ids, free_functions);
  for (RustPassOne& r : first) symbols.merge(std::move(r.extracted.symbols));
  part_done("rust_symbols");
  // Settling the calls adds relations only: the entities' count is known now. Their list is made
  // that long as the first task of pass 2, beside the files (its default entries cost as much as
  // the moves that fill them, and this one list could not be made on the pool).
  const std::size_t entities_before = out.entities.size();
  std::size_t entity_count = entities_before;
  for (const RustPassOne& r : first) entity_count += 1 + r.extracted.analysis.entities.size();
  // Room for what the later steps append too (glob re-exports, the other analyzers): a vector
  // filled to the brim here would be moved whole by the first of them. Pages not written to are
  // never made resident.
  const auto make_entity_room = [&] {
    out.entities.reserve(entity_count + entity_count / 2);
    out.entities.resize(entity_count);
  };
  // Pass 2 on the pool: each file's calls settled, its `File` entity made and its definitions
  // linked to it, so that what is left for this thread is moving the slots out in file order.
  std::vector<Entity> file_entities(files.size());
  os::parallel_for(files.size() + 1, threads, [&](std::size_t k) {
    if (k == 0) {
      make_entity_room();
      return;
    }
    const std::size_t i = k - 1;
    syntax::settle_calls(first[i].extracted, symbols);
    const RustSourceFile& f = files[i];
    syntax::FileAnalysis& analysis = first[i].extracted.analysis;
    Entity& file = file_entities[i];
    file.id = "file::" + f.relative_path;
    file.kind = EntityKind::File;
    file.file_path = f.relative_path;
    file.line = 1;
    file.visibility = Visibility::Private;
    file.end_line = first[i].end_line;
    std::vector<Relation> defines;
    defines.reserve(analysis.entities.size() + analysis.relations.size());
    for (const Entity& e : analysis.entities) defines.push_back({file.id, e.id, RelationKind::FileDefines});
    std::move(analysis.relations.begin(), analysis.relations.end(), std::back_inserter(defines));
    analysis.relations = std::move(defines);
  });

  part_done("rust_settle");
  std::size_t relation_count = out.relations.size();
  for (const RustPassOne& r : first) relation_count += r.extracted.analysis.relations.size();
  out.relations.reserve(relation_count + relation_count / 2);
  // Where each file's share goes: its `File` entity and its entities, and its relations, in file
  // order. The counts and lines are taken here in that order; the shares are moved on the pool,
  // each into its own stretch of the lists.
  std::vector<std::size_t> entity_at(files.size()), relation_at(files.size());
  std::size_t entity_end = entities_before, relation_end = out.relations.size();
  for (std::size_t i = 0; i < files.size(); ++i) {
    syntax::FileAnalysis& analysis = first[i].extracted.analysis;
    RustParseSummary& summary = out.rust_parse;
    if (analysis.report.partly) ++summary.files_partly_analysed;
    summary.items_left_out += analysis.report.items_left_out;
    if (!analysis.report.parsed) {
      ++summary.files_not_parsed;
      summary.not_parsed.push_back({files[i].relative_path, analysis.report.reason.empty()
                                                                ? "not readable as UTF-8 text"
                                                                : analysis.report.reason});
    }
    if (first[i].extracted.declaration_lines)
      out.rust_declaration_lines.insert_or_assign(
          files[i].relative_path, syntax::KnownDeclarationLines{first[i].text_size, first[i].text_digest,
                                                                std::move(*first[i].extracted.declaration_lines)});
    entity_at[i] = entity_end;
    relation_at[i] = relation_end;
    entity_end += 1 + analysis.entities.size();
    relation_end += analysis.relations.size();
  }
  out.relations.resize(relation_end);
  os::parallel_for(files.size(), threads, [&](std::size_t i) {
    syntax::FileAnalysis& analysis = first[i].extracted.analysis;
    out.entities[entity_at[i]] = std::move(file_entities[i]);
    std::move(analysis.entities.begin(), analysis.entities.end(), out.entities.begin() + entity_at[i] + 1);
    std::move(analysis.relations.begin(), analysis.relations.end(), out.relations.begin() + relation_at[i]);
    first[i] = RustPassOne{};  // freed as it goes, so the moved-from slots do not outlive their use
    file_entities[i] = Entity{};
  });
}

namespace {

constexpr std::string_view kGlobSignature = "glob-reexport ";

bool reexportable(const Entity& e) {
  if (e.visibility == Visibility::Private) return false;
  switch (e.kind) {
    case EntityKind::Trait:
    case EntityKind::Struct:
    case EntityKind::Enum:
    case EntityKind::Function:
    case EntityKind::TypeAlias:
    case EntityKind::Constant:
    case EntityKind::ReExport: return true;
    default: return false;
  }
}

struct PairKey {
  std::string_view from, to;
  bool operator==(const PairKey&) const = default;
};
struct PairKeyHash {
  size_t operator()(const PairKey& k) const {
    size_t h = std::hash<std::string_view>{}(k.from);
    return h * 1000003u ^ std::hash<std::string_view>{}(k.to);
  }
};

// A test that every text of a set passes and most others fail, at the cost of reading a text's
// length and last byte: it spares hashing each of the many ids that a small set cannot hold.
class QuickFilter {
 public:
  void add(std::string_view text) { bits_[slot(text)] = true; }
  bool may_hold(std::string_view text) const { return bits_[slot(text)]; }

 private:
  static size_t slot(std::string_view text) {
    return ((text.size() & 0xFFu) << 8) | (text.empty() ? 0u : static_cast<unsigned char>(text.back()));
  }
  std::vector<bool> bits_ = std::vector<bool>(size_t{1} << 16);
};

// A re-export one glob would add: its id, and the glob and member it comes from.
struct GlobCandidate {
  std::string id;
  size_t glob = 0;
  size_t member = 0;
};

// A glob re-export: its entity, the module it takes members from and the module it re-exports
// them into (none: its id has no "::*::", so it gives nothing, though its source still counts).
struct GlobReexport {
  size_t index = 0;
  std::string source;
  std::optional<std::string> module;
};

bool is_glob_reexport(const Entity& e) {
  return e.kind == EntityKind::ReExport && e.signature && e.signature->size() > 13 &&
         e.signature->starts_with(kGlobSignature);
}

// What body(i) picks out of [begin, end), in index order, with the range cut into blocks that
// the pool scans at once: the scans below look at every entity or relation for the few that
// matter, and the order of what they pick must not depend on the thread count.
template <typename T, typename Pick>
std::vector<T> picked_in_order(size_t begin, size_t end, const Pick& pick) {
  constexpr size_t kBlock = 16384;
  const size_t blocks = end > begin ? (end - begin + kBlock - 1) / kBlock : 0;
  std::vector<std::vector<T>> found(blocks);
  os::parallel_for(blocks, 0, [&](size_t b) {
    const size_t from = begin + b * kBlock, to = std::min(end, from + kBlock);
    for (size_t i = from; i < to; ++i) pick(i, found[b]);
  });
  std::vector<T> out;
  size_t total = 0;
  for (const std::vector<T>& f : found) total += f.size();
  out.reserve(total);
  for (std::vector<T>& f : found) std::move(f.begin(), f.end(), std::back_inserter(out));
  return out;
}

}  // namespace

int expand_glob_reexports(WorkspaceAnalysis& analysis) {
  int iterations = 0;
  // The globs are found once: the re-exports an iteration adds carry no signature, so no later
  // iteration can meet a glob the first did not.
  const auto glob_at = [&](size_t g, std::vector<GlobReexport>& out) {
    const Entity& glob = analysis.entities[g];
    if (!is_glob_reexport(glob)) return;
    GlobReexport r;
    r.index = g;
    r.source = glob.signature->substr(kGlobSignature.size());
    if (size_t star = glob.id.find("::*::"); star != std::string::npos) r.module = glob.id.substr(0, star);
    out.push_back(std::move(r));
  };
  const std::vector<GlobReexport> globs = picked_in_order<GlobReexport>(0, analysis.entities.size(), glob_at);
  std::unordered_set<std::string_view> sources;
  QuickFilter source_filter;
  for (const GlobReexport& g : globs) {
    sources.insert(g.source);
    source_filter.add(g.source);
  }
  // After the first iteration only the members the last one added can give anything new: every
  // other glob and member pair gave its re-export and its `Uses` then, and would only meet them.
  size_t first_member = 0;
  while (iterations < kMaxGlobExpansionIterations) {
    ++iterations;
    const size_t snapshot = analysis.entities.size();
    if (sources.empty()) break;
    // Direct members by parent path: an id P + "::" + tail (tail without "::") is filed under P.
    // With a run of three colons both splits are possible, so both parents get the entry.
    struct Filed {
      std::string_view parent;
      size_t member;
    };
    const std::vector<Filed> filed =
        picked_in_order<Filed>(first_member, snapshot, [&](size_t i, std::vector<Filed>& out) {
          const Entity& e = analysis.entities[i];
          if (!reexportable(e)) return;
          std::string_view id = e.id;
          size_t p = id.rfind("::");
          if (p == std::string_view::npos || p + 2 == id.size()) return;
          auto file_under = [&](std::string_view parent) {
            if (source_filter.may_hold(parent) && sources.contains(parent)) out.push_back({parent, i});
          };
          file_under(id.substr(0, p));
          if (p > 0 && id[p - 1] == ':') file_under(id.substr(0, p - 1));
        });
    std::unordered_map<std::string_view, std::vector<size_t>> by_parent;
    for (const Filed& f : filed) by_parent[f.parent].push_back(f.member);

    // The candidates in the order the globs and their members give them; then, in one pass each
    // over the entities and the relations, which of their ids and `Uses` pairs exist already (a
    // set of every id would be built anew from far more entities than there are candidates).
    std::vector<GlobCandidate> candidates;
    for (const GlobReexport& glob : globs) {
      if (!glob.module) continue;
      auto members = by_parent.find(std::string_view(glob.source));
      if (members == by_parent.end()) continue;
      for (size_t c : members->second) {
        const Entity& member = analysis.entities[c];
        std::string_view tail = std::string_view(member.id).substr(glob.source.size() + 2);
        if (tail.empty() || tail.find("::") != std::string_view::npos) continue;
        std::string new_id = *glob.module + "::" + std::string(tail);
        if (new_id == member.id) continue;
        candidates.push_back({std::move(new_id), glob.index, c});
      }
    }
    if (candidates.empty()) break;
    std::unordered_set<std::string_view> wanted;
    QuickFilter wanted_filter;
    for (const GlobCandidate& k : candidates) {
      wanted.insert(k.id);
      wanted_filter.add(k.id);
    }
    auto is_wanted = [&](std::string_view id) { return wanted_filter.may_hold(id) && wanted.contains(id); };
    const auto wanted_id = [&](size_t i, std::vector<std::string_view>& out) {
      if (is_wanted(analysis.entities[i].id)) out.push_back(analysis.entities[i].id);
    };
    const auto wanted_use = [&](size_t i, std::vector<PairKey>& out) {
      const Relation& r = analysis.relations[i];
      if (r.kind == RelationKind::Uses && is_wanted(r.from)) out.push_back({r.from, r.to});
    };
    std::unordered_set<std::string_view> ids;
    for (std::string_view id : picked_in_order<std::string_view>(0, analysis.entities.size(), wanted_id))
      ids.insert(id);
    std::unordered_set<PairKey, PairKeyHash> present;
    for (const PairKey& pair : picked_in_order<PairKey>(0, analysis.relations.size(), wanted_use)) present.insert(pair);

    std::vector<Entity> added;
    std::vector<Relation> added_relations;
    for (const GlobCandidate& k : candidates) {
      const Entity& glob = analysis.entities[k.glob];
      const Entity& member = analysis.entities[k.member];
      if (ids.insert(k.id).second) {
        Entity e;
        e.id = k.id;
        e.kind = EntityKind::ReExport;
        e.file_path = glob.file_path;
        e.line = glob.line;
        e.end_line = glob.end_line;
        e.visibility = glob.visibility;
        e.spec_ids = glob.spec_ids;
        e.description = "Glob re-export of `" + member.id + "`";
        added.push_back(std::move(e));
      }
      if (present.insert({k.id, member.id}).second) added_relations.push_back({k.id, member.id, RelationKind::Uses});
    }
    if (added.empty() && added_relations.empty()) break;
    first_member = snapshot;
    std::move(added.begin(), added.end(), std::back_inserter(analysis.entities));
    std::move(added_relations.begin(), added_relations.end(), std::back_inserter(analysis.relations));
  }
  return iterations;
}

std::optional<std::string> dispatch_warning(uint64_t count) {
  if (count < 1 || count > 89) return std::nullopt;
  return "warning: dispatch analyzer found only " + std::to_string(count) +
         " Statement arms (expected >=90); something in executor/mod.rs may have moved.";
}

void apply_dispatch_analysis(DispatchAnalysis dispatch, WorkspaceAnalysis& analysis,
                             const warnings::WarningSink& warn) {
  if (auto line = dispatch_warning(dispatch.statement_arm_count)) warnings::emit(warn, *line);
  if (!dispatch.read_fields_by_function.empty())
    for (Entity& e : analysis.entities)
      if (auto it = dispatch.read_fields_by_function.find(e.id); it != dispatch.read_fields_by_function.end())
        e.read_fields = it->second;  // replaced, not merged
  std::move(dispatch.relations.begin(), dispatch.relations.end(), std::back_inserter(analysis.relations));
}

namespace {

// What the steps share: found once per run, so that no step loads the ignore rules, discovers the
// crates or walks for the Rust files again.
struct StepInputs {
  const std::string& root;
  const workspace_ignore::WorkspaceIgnore& ignore;
  const std::vector<cargo::WorkspaceCrate>& crates;
  const std::vector<RustSourceFile>& rust_files;
  file_memo::FileMemo* memo;
  const WorkspaceFiles& listing;
  interfaces::RustFileScans* interface_scans;
};

// The analyzers after the Rust sources, in their fixed order. Each position is a named step.
struct LaterStep {
  std::string_view name;
  void (*run)(const StepInputs& in, WorkspaceAnalysis& analysis);
};

template <typename Result>
void append(Result&& result, WorkspaceAnalysis& analysis) {
  std::move(result.entities.begin(), result.entities.end(), std::back_inserter(analysis.entities));
  std::move(result.relations.begin(), result.relations.end(), std::back_inserter(analysis.relations));
}

void run_routes(const StepInputs& in, WorkspaceAnalysis& analysis) {
  append(routes::analyze_routes(in.root, in.rust_files), analysis);
}

void run_adapters(const StepInputs& in, WorkspaceAnalysis& analysis) {
  adapters::AdapterList list = adapters::builtin_adapters();
  // The outputs go straight to the analysis's lists, after what the steps before gave.
  adapters::WorkspaceAdapterResult result = adapters::run_workspace_adapters(in.root, analysis.entities, list,
                                                                             {.ignore = &in.ignore,
                                                                              .memo = in.memo,
                                                                              .listing = &in.listing,
                                                                              .entities_into = &analysis.entities,
                                                                              .relations_into = &analysis.relations});
  std::move(result.id_collisions.begin(), result.id_collisions.end(), std::back_inserter(analysis.id_collisions));
  analysis.names_not_utf8 = std::move(result.names_not_utf8);
  analysis.tree_declaration_lines = std::move(result.declaration_lines);
}

void run_interfaces(const StepInputs& in, WorkspaceAnalysis& analysis) {
  append(
      interfaces::analyze_interfaces(in.root, analysis.entities, in.ignore, in.rust_files, in.memo, in.interface_scans),
      analysis);
}

void run_design_docs(const StepInputs& in, WorkspaceAnalysis& analysis) {
  append(docs::analyze_design_docs(in.root, in.ignore, in.crates), analysis);
}

void run_clause_docs(const StepInputs& in, WorkspaceAnalysis& analysis) {
  append(querylang_docs::analyze_clause_docs(in.root, analysis.entities, in.ignore), analysis);
}

void run_schema_fields(const StepInputs& in, WorkspaceAnalysis& analysis) {
  append(schema_fields::analyze_schema_fields(in.ignore, in.listing), analysis);
}

void run_features(const StepInputs& in, WorkspaceAnalysis& analysis) {
  append(features::analyze_features(in.root, analysis.entities, in.ignore, in.crates, in.listing, in.memo), analysis);
}

void run_doc_references(const StepInputs& in, WorkspaceAnalysis& analysis) {
  auto relations = docs::analyze_doc_references(in.root, analysis.entities);
  std::move(relations.begin(), relations.end(), std::back_inserter(analysis.relations));
}

void run_dispatch(const StepInputs& in, WorkspaceAnalysis& analysis) {
  apply_dispatch_analysis(dispatch::analyze_dispatch(in.root, analysis.entities, in.ignore), analysis,
                          warnings::standard_error());
}

constexpr LaterStep kLaterSteps[] = {
    {"routes", run_routes},         {"design_docs", run_design_docs},    {"adapters", run_adapters},
    {"interfaces", run_interfaces}, {"querylang_docs", run_clause_docs}, {"schema_fields", run_schema_fields},
    {"features", run_features},     {"dispatch", run_dispatch},          {"doc_references", run_doc_references},
};

}  // namespace

WorkspaceAnalysis analyze_workspace(const std::string& root) {
  return analyze_workspace(root, [](std::string_view) {});
}

WorkspaceAnalysis analyze_workspace(const std::string& root, const std::function<void(std::string_view)>& after_step) {
  file_memo::FileMemo none;
  return analyze_workspace(root, none, after_step);
}

WorkspaceAnalysis analyze_workspace(const std::string& root, file_memo::FileMemo& memo,
                                    const std::function<void(std::string_view)>& after_step_or_none) {
  const std::function<void(std::string_view)> after_step =
      after_step_or_none ? after_step_or_none : [](std::string_view) {};
  WorkspaceAnalysis out;
  // The one load of the run: its warnings (an unreadable ignore file) go to standard error, as the
  // adapter step has always given them.
  // Its search for manifests and the run's listing walk one tree: the listings taken for the
  // first serve the second, which lists on the pool only what the first did not enter.
  os::DirectoryListings listings;
  workspace_ignore::WorkspaceIgnore ignore =
      workspace_ignore::WorkspaceIgnore::load(root, warnings::standard_error(), listings);
  after_step("ignore");

  cargo::CargoAnalysis cargo_result = cargo::analyze_cargo_workspace(root, ignore);
  out.entities = std::move(cargo_result.entities);
  out.relations = std::move(cargo_result.relations);
  out.packages = cargo_result.counts;
  std::vector<cargo::WorkspaceCrate> crates = std::move(cargo_result.crates);
  after_step("cargo");

  // The one walk of the tree that the Rust files, the adapters and the schema fields share.
  WorkspaceFiles listing = list_workspace_files(root, ignore, listings);
  listings = {};
  std::vector<RustSourceFile> files = collect_rust_source_files(crates, listing);
  after_step("rust_files");
  // The Rust pass reads each member file once for the later analyzers too: its interface scan is
  // made then, and the tag scan and the schema fields skip a file whose text lacks their word.
  RustPassShare share;
  analyze_rust_sources(root, crates, files, out, 0, &memo, &share, &after_step);
  for (std::size_t i = 0; i < files.size(); ++i)
    if (share.text_notes[i]) listing.text_notes.emplace(files[i].path, *share.text_notes[i]);
  share.text_notes = {};
  after_step("rust_sources");

  expand_glob_reexports(out);
  after_step("glob_reexports");

  const StepInputs inputs{root, ignore, crates, files, &memo, listing, &share.interface_scans};
  for (const LaterStep& step : kLaterSteps) {
    step.run(inputs, out);
    after_step(step.name);
  }
  return out;
}

bool is_rebuild_input_path(std::string_view rel) {
  const std::size_t dot = rel.rfind('.');
  const std::string_view extension = dot == std::string_view::npos ? rel : rel.substr(dot + 1);
  if (text::ascii_lower(extension) == "md") return docs::is_documentation_path(rel);
  return !source_chunks::is_excluded_source_path(rel);
}

}  // namespace vellix::analyze
