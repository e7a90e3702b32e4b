// analyze::adapters — the workspace adapter run (one file of the adapters module; see adapters.hpp).
#include "vellix_core/analyze/adapters/adapters.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <functional>

#include <fmt/format.h>

#include "base/os/fs.hpp"
#include "base/os/walk.hpp"
#include "base/os/work_pool.hpp"
#include "base/text.hpp"
#include "fulltext/codec.hpp"
#include "vellix_core/analyze/file_memo.hpp"
#include "vellix_core/analyze/source_chunks.hpp"
#include "vellix_core/analyze/workspace_ignore.hpp"

namespace vellix::analyze::adapters {
namespace {

constexpr std::uint8_t kOutputFormat = 1;

// A file's output and what the memo keeps of it: the key it was looked up under (none: not
// memoised), and either the earlier stored bytes or the new ones.
struct Slot {
  AdapterOutput output;
  std::optional<file_memo::Key> key;
  std::optional<std::string_view> earlier;
  std::string computed;
  std::optional<TreeDeclarationLines> declaration_lines;
};

Slot analyze_one(const AdapterList& adapters, const AdapterContext& context, const AdapterInput& input,
                 const file_memo::FileMemo* memo) {
  Slot slot;
  for (const auto& adapter : adapters) {
    if (!adapter->supports(input)) continue;
    const auto* code = dynamic_cast<const FileTextAdapter*>(adapter.get());
    if (code == nullptr) {
      slot.output = adapter->analyze(context, input);
      return slot;
    }
    // The text is read here, once, so that the key holds the very bytes the output is made from.
    std::optional<std::string> text = code->read_text(input);
    if (!text) {
      slot.output = code->unreadable_output(input);
      return slot;
    }
    if (memo == nullptr) {
      slot.output = code->analyze_text(input, *text, slot.declaration_lines);
      return slot;
    }
    const file_memo::Key key = file_memo::KeyBuilder(memo->program(), "code-adapter")
                                   .part(code->id())
                                   .part(input.relative_path)
                                   .part(input.extension)
                                   .part(*text)
                                   .finish();
    slot.key = key;
    if (std::optional<std::string_view> earlier = memo->find(key)) {
      if (std::optional<AdapterOutput> decoded = decode_adapter_output(*earlier)) {
        slot.output = std::move(*decoded);
        slot.earlier = earlier;
        return slot;
      }
    }
    slot.output = code->analyze_text(input, *text, slot.declaration_lines);
    slot.computed = encode_adapter_output(slot.output);
    return slot;
  }
  return slot;
}

}  // namespace

std::string encode_adapter_output(const AdapterOutput& output) {
  fulltext::codec::ByteWriter out;
  out.u8(kOutputFormat);
  out.text(file_memo::encode_entities_and_relations(output.entities, output.relations));
  out.varint(output.diagnostics.size());
  for (const AdapterDiagnostic& d : output.diagnostics) {
    out.text(d.adapter);
    out.text(d.path);
    out.text(d.message);
  }
  out.varint(output.id_collisions.size());
  for (const IdCollision& c : output.id_collisions) {
    out.text(c.id);
    for (const EntityPlace* place : {&c.kept, &c.dropped}) {
      out.u8(static_cast<std::uint8_t>(place->kind));
      out.text(place->file_path);
      out.varint(place->line);
    }
  }
  return out.take();
}

std::optional<AdapterOutput> decode_adapter_output(std::string_view bytes) {
  fulltext::codec::ByteReader in(bytes);
  if (in.u8() != kOutputFormat) return std::nullopt;
  AdapterOutput output;
  if (in.failed() || !file_memo::decode_entities_and_relations(in.text(), output.entities, output.relations))
    return std::nullopt;
  // Each item takes at least one byte: a count beyond the bytes left is a fault.
  std::uint64_t n = in.varint();
  if (in.failed() || n > in.remaining()) return std::nullopt;
  output.diagnostics.resize(static_cast<std::size_t>(n));
  for (AdapterDiagnostic& d : output.diagnostics) {
    d.adapter = in.text();
    d.path = in.text();
    d.message = in.text();
  }
  n = in.varint();
  if (in.failed() || n > in.remaining()) return std::nullopt;
  output.id_collisions.resize(static_cast<std::size_t>(n));
  for (IdCollision& c : output.id_collisions) {
    c.id = in.text();
    for (EntityPlace* place : {&c.kept, &c.dropped}) {
      const std::uint8_t kind = in.u8();
      if (kind >= graph::model::kEntityKindCount) return std::nullopt;
      place->kind = static_cast<EntityKind>(kind);
      place->file_path = in.text();
      place->line = in.varint();
    }
  }
  if (in.failed() || !in.at_end()) return std::nullopt;
  return output;
}

std::string path_extension(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string_view ext = name.substr(dot + 1);
  if (!text::is_valid_utf8(ext)) return {};
  return text::ascii_lower(ext);
}

namespace {

// The files of a walk that `kept` lets through and no other rule drops, as the sorted work list;
// with `offered_to`, only those one of its adapters supports (the others would give nothing, and
// most files of a large tree are such: sorting and freeing them was most of a run's own cost).
template <class Kept>
std::vector<AdapterInput> work_list(const std::vector<os::WalkedFile>& files, const Kept& kept,
                                    const AdapterList* offered_to = nullptr) {
  // Tens of thousands of paths on a large tree: they are tested and made into inputs on the pool,
  // in blocks, then gathered in listing order, so the list is the one a single pass would make.
  constexpr std::size_t kBlock = 1024;
  const std::size_t blocks = (files.size() + kBlock - 1) / kBlock;
  std::vector<std::vector<AdapterInput>> made(blocks);
  os::parallel_for(blocks, os::pool_size(0, blocks), [&](std::size_t b) {
    for (std::size_t i = b * kBlock; i < std::min(files.size(), (b + 1) * kBlock); ++i) {
      const os::WalkedFile& file = files[i];
      if (!kept(file) || source_chunks::is_excluded_source_path(file.rel)) continue;
      if (std::find(std::begin(kGeneratedDocuments), std::end(kGeneratedDocuments), file.rel) !=
          std::end(kGeneratedDocuments))
        continue;
      AdapterInput input{std::filesystem::path(file.path), file.rel, path_extension(file.disk_rel)};
      if (offered_to != nullptr && std::none_of(offered_to->begin(), offered_to->end(),
                                                [&](const auto& adapter) { return adapter->supports(input); }))
        continue;
      made[b].push_back(std::move(input));
    }
  });
  std::size_t total = 0;
  for (const std::vector<AdapterInput>& block : made) total += block.size();
  std::vector<AdapterInput> work;
  work.reserve(total);
  for (std::vector<AdapterInput>& block : made) std::move(block.begin(), block.end(), std::back_inserter(work));
  std::sort(work.begin(), work.end(),
            [](const AdapterInput& a, const AdapterInput& b) { return a.relative_path < b.relative_path; });
  return work;
}

// The order in which the work pool takes the inputs: those an adapter reads, largest first (the
// order of the list among equals), then the rest. A size is only a guess at the work a file
// makes, asked without noting it in the access log: the outputs do not depend on it.
std::vector<std::size_t> largest_first(const std::vector<AdapterInput>& work, const AdapterList& adapters,
                                       std::size_t threads) {
  constexpr std::uint64_t kNotRead = 0;
  std::vector<std::uint64_t> weight(work.size(), kNotRead);
  os::parallel_for(work.size(), os::pool_size(threads, work.size()), [&](std::size_t i) {
    const bool read =
        std::any_of(adapters.begin(), adapters.end(), [&](const auto& adapter) { return adapter->supports(work[i]); });
    if (!read) return;
    auto info = os::stat_unnoted(work[i].path.native());
    // One more than the size, so that an empty or unreadable file still goes before the rest.
    weight[i] = 1 + (info.ok() ? info->size : 0);
  });
  std::vector<std::size_t> order(work.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return weight[a] > weight[b]; });
  return order;
}

}  // namespace

std::vector<AdapterInput> collect_adapter_inputs(const std::filesystem::path& workspace_root) {
  // The rules live for the walk only.
  return collect_adapter_inputs(workspace_root, workspace_ignore::WorkspaceIgnore::load(workspace_root));
}

std::vector<AdapterInput> collect_adapter_inputs(const std::filesystem::path& workspace_root,
                                                 const workspace_ignore::WorkspaceIgnore& ignore,
                                                 std::vector<std::string>* names_not_utf8) {
  // The walk asks about each path as it is on disk, and again about its text form when the
  // name had to be converted (a backslash).
  os::FileWalkOptions walk{.ignored = std::bind_front(&workspace_ignore::WorkspaceIgnore::is_ignored, &ignore),
                           .recheck_text_form = true};
  if (names_not_utf8 != nullptr)
    walk.not_utf8 = [names_not_utf8](std::string_view rel) { names_not_utf8->emplace_back(rel); };
  std::vector<os::WalkedFile> files = os::walk_files(workspace_root.native(), walk);
  return work_list(files, [](const os::WalkedFile&) { return true; });
}

std::vector<AdapterInput> collect_adapter_inputs(const workspace_ignore::WorkspaceIgnore& ignore,
                                                 const WorkspaceFiles& listing) {
  return work_list(listing.files, [&](const os::WalkedFile& file) { return text_form_kept(file, ignore); });
}

WorkspaceAdapterResult run_workspace_adapters(const std::filesystem::path& workspace_root,
                                              std::span<const Entity> entities) {
  AdapterList adapters = builtin_adapters();
  return run_workspace_adapters(workspace_root, entities, adapters, RunOptions{});
}

WorkspaceAdapterResult run_workspace_adapters(const std::filesystem::path& workspace_root,
                                              std::span<const Entity> entities, const AdapterList& adapters,
                                              const RunOptions& options) {
  WorkspaceAdapterResult result;
  std::vector<AdapterInput> work;
  if (options.ignore && options.listing) {
    const workspace_ignore::WorkspaceIgnore& ignore = *options.ignore;
    work = work_list(
        options.listing->files, [&](const os::WalkedFile& file) { return text_form_kept(file, ignore); }, &adapters);
    result.names_not_utf8 = options.listing->names_not_utf8;
  } else {
    work = options.ignore
               ? collect_adapter_inputs(workspace_root, *options.ignore, &result.names_not_utf8)
               : collect_adapter_inputs(workspace_root, workspace_ignore::WorkspaceIgnore::load(workspace_root),
                                        &result.names_not_utf8);
  }
  AdapterContext context{workspace_root, entities};
  // An exception escaping an adapter is a broken invariant: the pool rethrows it on this thread
  // (the first one in work-list order), where the program's panic handling sees it as if the
  // run had been serial.
  file_memo::FileMemo* memo = options.memo != nullptr && options.memo->enabled() ? options.memo : nullptr;
  // Files are taken largest first, so that a large file met late in path order does not leave
  // the other workers idle while it is parsed. Each output still goes to its file's slot.
  const std::vector<std::size_t> order = largest_first(work, adapters, options.threads);
  std::vector<Slot> slots(work.size());
  std::vector<std::exception_ptr> failures(work.size());
  os::parallel_for(order.size(), options.threads, [&](std::size_t k) {
    const std::size_t i = order[k];
    try {
      slots[i] = analyze_one(adapters, context, work[i], memo);
    } catch (...) {
      failures[i] = std::current_exception();
    }
  });
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
  if (memo != nullptr) {
    for (Slot& slot : slots) {
      if (!slot.key) continue;
      if (slot.earlier) {
        memo->keep_earlier(*slot.key, *slot.earlier);
      } else {
        memo->keep(*slot.key, std::move(slot.computed));
      }
    }
  }

  std::size_t entity_count = 0, relation_count = 0;
  for (const Slot& slot : slots) {
    entity_count += slot.output.entities.size();
    relation_count += slot.output.relations.size();
  }
  std::vector<Entity>& entities_out = options.entities_into != nullptr ? *options.entities_into : result.entities;
  std::vector<Relation>& relations_out = options.relations_into != nullptr ? *options.relations_into : result.relations;
  // A caller's list gets room for what its later steps append too, so that they do not move it
  // whole again; pages not written to are never made resident.
  // A caller's list that has the room already is left where it is: moving some hundred thousand
  // entries to a larger buffer costs more than the steps after would save.
  const auto make_room = [](auto& list, std::size_t added, bool callers) {
    const std::size_t needed = list.size() + added;
    if (list.capacity() >= needed) return;
    list.reserve(callers ? needed + needed / 2 : needed);
  };
  make_room(entities_out, entity_count, options.entities_into != nullptr);
  make_room(relations_out, relation_count, options.relations_into != nullptr);
  const WarningSink& warn = options.warn ? options.warn : warnings::standard_error();
  std::size_t warned = 0;
  for (size_t i = 0; i < slots.size(); ++i) {
    Slot& slot_with_key = slots[i];
    if (slot_with_key.declaration_lines)
      result.declaration_lines.insert_or_assign(work[i].relative_path, std::move(*slot_with_key.declaration_lines));
    AdapterOutput& slot = slot_with_key.output;
    std::move(slot.entities.begin(), slot.entities.end(), std::back_inserter(entities_out));
    std::move(slot.relations.begin(), slot.relations.end(), std::back_inserter(relations_out));
    std::move(slot.id_collisions.begin(), slot.id_collisions.end(), std::back_inserter(result.id_collisions));
    for (const auto& d : slot.diagnostics) {
      if (warned == kMaxAdapterWarnings) break;
      warn(fmt::format("vellix adapter warning [{}] {}: {}", d.adapter, d.path, d.message));
      ++warned;
    }
  }
  return result;
}

}  // namespace vellix::analyze::adapters
