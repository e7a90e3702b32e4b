/*
 * Loads and saves the layer policy and builds starter layers from crates grouped by level or by
 * name prefix. A load takes the managed registry if there is one and otherwise converts the legacy
 * TOML tables. Loading and saving both pass through `normalize_layers`, so code that works on a
 * loaded list can rely on its order. The two builders do not normalise; their lists get that form
 * when they are saved.
 */
#include "vellix_core/checks/manage/layers.hpp"

#include <algorithm>
#include <stdexcept>
#include <tuple>

#include "vellix_core/registries/manage/registry_io.hpp"

namespace vellix::manage::layers {

namespace r = records::read;

// All four fields are required, whereas the legacy reader below fills in a missing level or list
// itself.
const r::Table& record_table(const LayerSpec*) {
  using R = LayerSpec;
  static const r::Table t("LayerSpec", {
                                           r::required<&R::name, r::Str>("name"),
                                           r::required<&R::level, r::I64>("level"),
                                           r::required<&R::crates, r::List<r::Str>>("crates"),
                                           r::required<&R::allowed_deps, r::List<r::Str>>("allowed_deps"),
                                       });
  return t;
}

// Both fields are registered as defaulted, unlike those of `LayerSpec`: the registry may omit its
// layer list, but a layer in it may not omit a field.
const r::Table& record_table(const LayerRegistry*) {
  using R = LayerRegistry;
  static const r::Table t("LayerRegistry", {
                                               r::defaulted<&R::schema_version, r::U32>("schema_version"),
                                               r::defaulted<&R::layer, r::List<r::Rec<LayerSpec>>>("layer"),
                                           });
  return t;
}

std::map<int64_t, std::string> layer_names_by_level(const CratesByLevel& levels) {
  std::map<int64_t, std::string> out;
  // The name comes from the level, not the position, so levels 0 and 2 give "layer-0" and
  // "layer-2" with no renumbering.
  for (const auto& [level, crates] : levels) out.emplace(level, "layer-" + std::to_string(level));
  return out;
}

std::vector<LayerSpec> layer_specs_from_levels(const CratesByLevel& levels,
                                               const std::map<int64_t, std::string>& names) {
  std::vector<LayerSpec> out;
  for (const auto& [level, crates] : levels) {
    // `at` throws `std::out_of_range` if `names` lacks the level.
    LayerSpec spec{names.at(level), level, crates, {}};
    // The map ascends by level, so the walk can stop at the first level that is not lower. For
    // levels -1, 0 and 2, the layer at 2 gets "layer--1" and "layer-0". The names come out in
    // level order, not byte order: "layer-2" precedes "layer-10" until the list is normalised.
    for (auto it = names.begin(); it != names.end() && it->first < level; ++it) spec.allowed_deps.push_back(it->second);
    out.push_back(std::move(spec));
  }
  return out;
}

// With `start` 0 and the prefixes "app" and "core", "app" gets level 0 and no dependencies, and
// "core" gets level 1 and may depend on "app". The map is taken by value so that its crate lists
// can be moved into the layers.
std::vector<LayerSpec> layer_specs_from_prefixes(CratesByPrefix crates, std::span<const std::string> prefixes,
                                                 size_t start) {
  std::vector<LayerSpec> out;
  size_t i = start;
  for (auto& [prefix, names] : crates) {
    LayerSpec spec{prefix, static_cast<int64_t>(i), std::move(names), {}};
    // Must come before the `assign`, since an iterator past the end would be undefined behaviour.
    // An index equal to the size is fine and takes every prefix.
    if (i > prefixes.size()) throw std::out_of_range("layer_specs_from_prefixes: fewer prefixes than layers");
    spec.allowed_deps.assign(prefixes.begin(), prefixes.begin() + static_cast<std::ptrdiff_t>(i));
    out.push_back(std::move(spec));
    ++i;
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// The registry

namespace {

constexpr std::string_view kLegacyFile = "vellix.toml";

// `std::unique` drops only adjacent repeats, so the sort has to come first.
void sort_unique(std::vector<std::string>& texts) {
  std::sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
}

// The string elements of an array node, in order; nothing for any other node.
std::vector<std::string> string_elements(const toml::Node* node) {
  std::vector<std::string> out;
  if (node == nullptr || !node->is_array()) return out;
  for (const toml::Node* item : node->items())
    if (auto text = item->as_string()) out.emplace_back(*text);
  return out;
}

}  // namespace

void normalize_layers(std::vector<LayerSpec>& layers) {
  for (LayerSpec& layer : layers) {
    sort_unique(layer.crates);
    sort_unique(layer.allowed_deps);
  }
  // Layers with the same level and name keep their incoming order. Since the first claim on a
  // crate wins in the policy check, this order also gives a crate listed twice to the layer with
  // the lower level.
  std::stable_sort(layers.begin(), layers.end(), [](const LayerSpec& a, const LayerSpec& b) {
    return std::tie(a.level, a.name) < std::tie(b.level, b.name);
  });
}

Result<toml::Document, std::string> read_legacy_layer_config(const std::filesystem::path& root) {
  const std::string shown = (root / kLegacyFile).string();
  auto text = registry_io::read_legacy_text(root, kLegacyFile);
  if (!text.ok()) return Err("read " + shown + ": " + text.error().message);
  // Absent text is parsed as an empty string, so callers get a document without a `layer` key
  // instead of a special case.
  auto parsed = toml::parse(text->has_value() ? std::string_view(**text) : std::string_view());
  if (!parsed.ok()) return Err("parse " + shown + ": " + parsed.error().to_string());
  return std::move(parsed).value();
}

std::vector<LayerSpec> layers_from_legacy_config(const toml::Document& document) {
  std::vector<LayerSpec> out;
  const toml::Node* tables = document.root().get("layer");
  if (tables == nullptr || tables->kind() != toml::Kind::ArrayOfTables) return out;
  for (const toml::Node* table : tables->items()) {
    const toml::Node* name = table->get("name");
    const std::optional<std::string_view> text = name == nullptr ? std::nullopt : name->as_string();
    // Only this table is skipped; the ones after it are still read.
    if (!text || text->empty()) continue;
    const toml::Node* level = table->get("level");
    LayerSpec spec;
    spec.name = std::string(*text);
    spec.level = level == nullptr ? 0 : level->as_integer().value_or(0);
    // A missing key needs no test here, because `string_elements` turns a null node into an empty
    // list.
    spec.crates = string_elements(table->get("crates"));
    spec.allowed_deps = string_elements(table->get("allowed_deps"));
    out.push_back(std::move(spec));
  }
  return out;
}

Result<std::vector<LayerSpec>, std::string> load_layer_registry(const std::filesystem::path& root) {
  auto managed = registry_io::read_managed_layer_registry(root);
  if (!managed.ok()) return Err(std::move(managed).error());
  std::vector<LayerSpec> layers;
  // This asks whether there is a managed registry, not whether it has layers. Falling back on an
  // empty one would bring back legacy layers after the last managed layer was removed.
  if (managed->has_value()) {
    layers = std::move((*managed)->layer);
  } else {
    auto document = read_legacy_layer_config(root);
    if (!document.ok()) return Err(std::move(document).error());
    layers = layers_from_legacy_config(*document);
  }
  // Applied to both sources, as either file may list layers, crates or dependencies in any order.
  normalize_layers(layers);
  return layers;
}

Result<registry_io::RegistryWritePreview, std::string> save_layer_registry(const std::filesystem::path& root,
                                                                           std::vector<LayerSpec> layers,
                                                                           bool dry_run) {
  // Sorts the function's own copy; the caller's list keeps its order.
  normalize_layers(layers);
  // The schema version is always written as 1, whatever a loaded registry held; the struct's own
  // default is 0.
  return registry_io::write_managed_layer_registry(root, LayerRegistry{1, std::move(layers)}, dry_run);
}

// A load error and an empty policy look the same to the caller, and a count of 0 is never
// returned.
std::optional<uint64_t> count_layer_records(const std::filesystem::path& root) {
  auto loaded = load_layer_registry(root);
  if (!loaded.ok() || loaded->empty()) return std::nullopt;
  return loaded->size();
}

}  // namespace vellix::manage::layers
