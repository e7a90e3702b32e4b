// manage::invariants — the records, their JSON forms, storage and queries (first file of the module; see
// invariants.hpp).
#include "vellix_core/registries/manage/invariants.hpp"

#include <utility>

#include <fmt/format.h>

#include "base/json/write.hpp"
#include "base/text.hpp"
#include "vellix_core/registries/manage/registry_io.hpp"

namespace vellix::manage::invariants {

namespace r = records::read;

// Gives the stored form of an invariant, used by the loading, saving and JSON functions below.
// `id`, `statement`, `status` and `created_at` must be present; the optional strings and the lists
// may be missing, and are left out on writing when they hold nothing.
const r::Table& record_table(const Invariant*) {
  using R = Invariant;
  using Strings = r::List<r::Str>;
  static const r::Table t("Invariant", {
                                           r::required<&R::id, r::Str>("id"),
                                           r::required<&R::statement, r::Str>("statement"),
                                           r::defaulted<&R::module, r::Opt<r::Str>>("module", r::Omit::WhenAbsent),
                                           r::required<&R::status, r::Str>("status"),
                                           r::defaulted<&R::sites, Strings>("sites", r::Omit::WhenEmpty),
                                           r::defaulted<&R::symbols, Strings>("symbols", r::Omit::WhenEmpty),
                                           r::defaulted<&R::tests, Strings>("tests", r::Omit::WhenEmpty),
                                           r::defaulted<&R::related_adrs, Strings>("related_adrs", r::Omit::WhenEmpty),
                                           r::defaulted<&R::owner, r::Opt<r::Str>>("owner", r::Omit::WhenAbsent),
                                           r::required<&R::created_at, r::Str>("created_at"),
                                       });
  return t;
}

const r::Table& record_table(const InvariantRegistry*) {
  using R = InvariantRegistry;
  // As neither key is required, an empty registry reads without error, and a missing version is
  // settled by the normalisation after loading.
  static const r::Table t("InvariantRegistry", {
                                                   r::defaulted<&R::schema_version, r::U32>("schema_version"),
                                                   r::defaulted<&R::invariant, r::List<r::Rec<Invariant>>>("invariant"),
                                               });
  return t;
}

size_t invariant_field_index(std::string_view key) {
  const auto& t = record_table(static_cast<const Invariant*>(nullptr));
  // The lookup returns -1 for an unknown key, which is turned into the number of fields, one past
  // the last valid index. With the ten fields above an unknown key gives 10, so callers must
  // compare before indexing.
  int i = t.index_of(key, -1);
  return i < 0 ? t.fields.size() : static_cast<size_t>(i);
}

// ---------------------------------------------------------------------------------------------
// JSON forms

namespace {

void write_value(const JsonTextWriter& w, const json::Value& v) {
  // Compact text has no line breaks to indent, so the depth plays no part.
  if (!w.pretty) {
    json::write_compact(w.out, v);
    return;
  }
  // Pretty text has line feeds only between tokens (strings escape theirs), so nesting it is
  // indenting every line after the first.
  const std::string text = json::to_pretty(v);
  // Two spaces for each level. The first line gets none, as it continues the line the caller has
  // begun: at depth 1 the text "[\n]" becomes "[\n  ]".
  const std::string indent(2 * w.depth, ' ');
  for (char c : text) {
    w.out.push_back(c);
    if (c == '\n') w.out += indent;
  }
}

}  // namespace

void write_invariants_json(const JsonTextWriter& writer, std::span<const Invariant> records) {
  json::Array list;
  list.reserve(records.size());
  for (const Invariant& i : records) list.push_back(invariant_to_json_value(i));
  write_value(writer, json::Value(std::move(list)));
}

void write_payload_json(const JsonTextWriter& writer, std::string_view key, const InvariantRegistry& registry) {
  // Writes only the key and its value. The comma, line break and indentation before the key, and
  // the braces around it, are left to the caller.
  json::write_string(writer.out, key);
  writer.out += writer.pretty ? ": " : ":";
  // The value belongs to a member of the enclosing object, so its later lines sit one level
  // deeper: with a writer depth of 0 they start with two more spaces.
  write_value({writer.out, writer.pretty, writer.depth + 1}, invariant_registry_to_json_value(registry));
}

void payload_to_json_value(json::Object& object, std::string_view key, const InvariantRegistry& registry) {
  // Puts the registry into a JSON object under the key, the counterpart of write_payload_json,
  // which appends text.
  object.set(std::string(key), invariant_registry_to_json_value(registry));
}

r::ReadResult<InvariantRegistry> registry_from_json_value(json::Value value) {
  return deserialize_invariant_registry_from_json_value(std::move(value));
}

r::ReadResult<Invariant> invariant_from_json_value(json::Value value) {
  return deserialize_invariant_from_json_value(std::move(value));
}

// ---------------------------------------------------------------------------------------------
// Storage

Result<std::optional<InvariantRegistry>, std::string> load_invariant_registry(const std::filesystem::path& root) {
  // Invariants can also come from a legacy TOML file, so the TOML reader is passed along with its
  // path. Both sources then go through the same normalisation.
  auto loaded = registry_io::read_managed_or_legacy_toml<InvariantRegistry>(
      root, "invariants", kLegacyTomlFile, &deserialize_invariant_registry_from_toml_str);
  if (loaded.ok() && loaded->has_value())
    registry_io::normalise_registry(**loaded, &InvariantRegistry::invariant, false);
  return loaded;
}

Result<registry_io::RegistryWritePreview, std::string> save_invariant_registry(const std::filesystem::path& root,
                                                                               InvariantRegistry registry,
                                                                               bool dry_run) {
  // Works on the by-value parameter; the registry is sorted and its version set before the writer
  // sees it.
  registry_io::normalise_registry(registry, &InvariantRegistry::invariant, true);
  return registry_io::write_managed_invariant_registry(root, registry, dry_run);
}

// ---------------------------------------------------------------------------------------------
// Queries

bool managed_registry_present(const std::filesystem::path& root) {
  // Loads the whole registry to answer. One that fails to load counts as not present, and the
  // error is dropped.
  auto loaded = load_invariant_registry(root);
  return loaded.ok() && loaded->has_value();
}

std::optional<std::string> crate_dir_of(std::string_view site) {
  site = text::trim(site);
  while (!site.empty() && site.front() == '/') site.remove_prefix(1);
  std::string path(site);
  // Backslashes become slashes so that the search below also splits Windows paths:
  // `crates\core\a.cpp` is handled like `crates/core/a.cpp`.
  for (char& c : path)
    if (c == '\\') c = '/';
  // The first segment must be one of three directories and something must follow its slash.
  // "crates/core/src/a.cpp" and "crates/core" both give "core", while "crates" and "src/a.cpp"
  // give none.
  size_t first_end = path.find('/');
  if (first_end == std::string::npos) return std::nullopt;
  std::string_view first(path.data(), first_end);
  if (first != "crates" && first != "tools" && first != "apps") return std::nullopt;
  size_t second_end = path.find('/', first_end + 1);
  // Only the second segment is returned, so "crates/x" and "tools/x" end up under the same name.
  return path.substr(first_end + 1, second_end == std::string::npos ? std::string::npos : second_end - first_end - 1);
}

InvariantLinesByCrate group_invariants_by_crate_dir(const InvariantRegistry& registry) {
  InvariantLinesByCrate out;
  // Lines are added per site: an invariant with sites in two crates appears under both, and a site
  // outside the known directories adds nothing.
  for (const Invariant& inv : registry.invariant)
    for (const std::string& site : inv.sites)
      if (auto dir = crate_dir_of(site))
        out[std::move(*dir)].push_back(fmt::format("- `{}` \u2014 {}", inv.id, inv.statement));
  return out;
}

std::optional<InvariantLinesByCrate> invariants_by_crate_dir(const std::filesystem::path& root) {
  auto loaded = load_invariant_registry(root);
  // No value means that no registry could be loaded; an empty map means that one was loaded but
  // none of its sites lies in a known directory.
  if (!loaded.ok() || !loaded->has_value()) return std::nullopt;
  return group_invariants_by_crate_dir(**loaded);
}

}  // namespace vellix::manage::invariants
