// feature_catalog — the declared feature registry: shared helpers, load and save, the edits and
// the check (see feature_catalog.hpp).
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "base/json/write.hpp"
#include "base/os/fs.hpp"
#include "base/text.hpp"
#include "vellix_core/registries/feature_catalog.hpp"
#include "vellix_core/registries/manage/registry_io.hpp"
#include "vellix_core/registries/manage/registry_io_features.hpp"

namespace vellix::feature_catalog {

namespace fs = std::filesystem;

// ---- Pretty JSON --------------------------------------------------------------------------------

void write_feature_catalog_json(std::string& out, const FeatureCatalog& c) {
  // Each writer in this group goes through the record's JSON value, so which fields appear is
  // settled in the matching to_json_value function and a new field needs no change here.
  json::write_pretty(out, feature_catalog_to_json_value(c));
}
void write_feature_catalog_feature_json(std::string& out, const FeatureCatalogFeature& f) {
  json::write_pretty(out, feature_catalog_feature_to_json_value(f));
}
void write_feature_catalog_phase_json(std::string& out, const FeatureCatalogPhase& p) {
  json::write_pretty(out, feature_catalog_phase_to_json_value(p));
}
void write_feature_catalog_tag_json(std::string& out, const FeatureCatalogTag& t) {
  json::write_pretty(out, feature_catalog_tag_to_json_value(t));
}
void write_declared_feature_catalog_json(std::string& out, const DeclaredFeatureCatalog& c) {
  json::write_pretty(out, declared_feature_catalog_to_json_value(c));
}
void write_declared_feature_json(std::string& out, const DeclaredFeature& f) {
  json::write_pretty(out, declared_feature_to_json_value(f));
}

// ---- Shared helpers -----------------------------------------------------------------------------

std::vector<std::string> sorted_unique_strings(std::vector<std::string> texts) {
  // std::unique drops only neighbouring repeats, so the sort must come first: {b, a, b} becomes
  // {a, b, b}, then {a, b}. Callers also depend on the order, because they run std::binary_search
  // over the result.
  std::sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
  return texts;
}

// Collects every tag the feature answers to, the primary one and its aliases, sorted and without
// repeats. The duplicate checks in add_declared_feature, tag_feature and check_declared_catalog
// all compare these lists, so an alias collides with a primary tag just as two primary tags do.
std::vector<std::string> declared_feature_tags(const DeclaredFeature& f) {
  std::vector<std::string> tags = f.aliases;
  tags.push_back(f.tag);
  return sorted_unique_strings(std::move(tags));
}

// An explicit phase wins, even an empty one. Otherwise the phase is the part of the tag before the
// first `::`, so `core::io` gives `core`, and a tag without a separator is its own phase.
std::string declared_feature_phase(const DeclaredFeature& f) {
  if (f.phase) return *f.phase;
  const size_t sep = f.tag.find("::");
  return sep == std::string::npos ? f.tag : f.tag.substr(0, sep);
}

std::string forward_slash_path(std::string_view path) {
  // The text is made valid UTF-8 before the replacement. A backslash byte in UTF-8 is a whole
  // character, so swapping single bytes cannot damage a multi-byte one.
  std::string out = text::from_utf8_lossy(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// Accepts one non-empty prefix and one non-empty slug around the first `::`. For `core::x-1` the
// separator is at 4, the prefix is `core` and the slug `x-1`. For `core::` the size is 6, equal to
// 4 + 2, so the slug is empty and the tag is refused.
Status<std::string> validate_feature_tag(std::string_view tag) {
  const size_t sep = tag.find("::");
  if (sep == std::string_view::npos || sep == 0 || sep + 2 == tag.size())
    return Err(fmt::format("tag `{}` must use `prefix::slug` syntax", tag));
  auto allowed = [](char c) { return text::is_ascii_alphanumeric(c) || c == '-'; };
  const std::string_view prefix = tag.substr(0, sep), slug = tag.substr(sep + 2);
  // Colons are outside the allowed set, which is what refuses a second separator: `a::b::c` splits
  // into `a` and `b::c`, and the slug fails here.
  if (!std::all_of(prefix.begin(), prefix.end(), allowed) || !std::all_of(slug.begin(), slug.end(), allowed))
    return Err(fmt::format("tag `{}` may only contain ASCII letters, numbers, and hyphens", tag));
  return ok_unit();
}

// ---- Load and save ------------------------------------------------------------------------------

namespace {

bool has_vx_extension(const std::string& path) { return fs::path(path).extension() == ".vx"; }

// A schema version of 0 is taken as "not stated" and becomes the current one. Any other number is
// kept, so check_declared_catalog can still report a mismatch.
DeclaredFeatureCatalog with_current_schema(DeclaredFeatureCatalog c) {
  if (c.schema_version == 0) c.schema_version = kDeclaredCatalogSchemaVersion;
  return c;
}

// The legacy file beside `.vellix` when `path` is `<dir>/.vellix/registries/features.vx`.
std::optional<std::string> legacy_fallback_path(const std::string& path) {
  // The match is on the last three path components by name, without touching the disk.
  // `/w/.vellix/registries/features.vx` leads to `/w/vellix.features.toml`; a registry path of any
  // other shape has no fallback.
  const fs::path p(path);
  const fs::path registries = p.parent_path();
  const fs::path dot_vellix = registries.parent_path();
  if (p.filename() != "features.vx" || registries.filename() != "registries" || dot_vellix.filename() != ".vellix")
    return std::nullopt;
  return (dot_vellix.parent_path() / "vellix.features.toml").string();
}

}  // namespace

Result<DeclaredFeatureCatalog, os::Error> read_declared_catalog_toml(const std::string& path) {
  // The read is bounded by kMaxLegacyRegistryBytes. A read failure keeps its own os::Error, while
  // a parse failure becomes invalid_data below, so callers can tell the two apart.
  auto text = os::read_file(path, kMaxLegacyRegistryBytes);
  if (!text) return Err(std::move(text).error());
  auto catalog = deserialize_declared_feature_catalog_from_toml_str(*text);
  if (!catalog) {
    // Trailing line breaks are cut from the parser's message so that it can be placed inside a
    // longer line of text.
    std::string message = catalog.error().to_string();
    while (!message.empty() && message.back() == '\n') message.pop_back();
    return Err(os::invalid_data(std::move(message)));
  }
  return std::move(*catalog);
}

// Tells which file load_declared_catalog would read, so both must keep the same order of
// preference: the given path first, then the legacy file. When neither exists the given path
// itself is returned, not an empty string.
std::string declared_catalog_source(const std::string& path) {
  if (os::exists(path)) return path;
  const auto legacy_path = legacy_fallback_path(path);
  return legacy_path && os::exists(*legacy_path) ? *legacy_path : path;
}

// An empty optional means that there is no catalog, which is not an error; errors are kept for a
// file that exists but cannot be read or parsed. The legacy file is consulted only when `path`
// does not exist, so a broken registry is reported rather than hidden by older data.
Result<std::optional<DeclaredFeatureCatalog>, os::Error> load_declared_catalog(const std::string& path) {
  if (os::exists(path)) {
    // The extension picks the format: `.vx` goes to the managed reader, anything else is parsed as
    // plain TOML.
    if (has_vx_extension(path)) {
      auto managed = manage::registry_io::read_managed_feature_registry(path);
      if (!managed) return Err(os::invalid_data(std::move(managed).error()));
      if (!*managed) return std::optional<DeclaredFeatureCatalog>();
      // Two dereferences are needed: the first opens the Result, the second the optional inside
      // it.
      return std::optional(with_current_schema(std::move(**managed)));
    }
    auto legacy = read_declared_catalog_toml(path);
    if (!legacy) return Err(std::move(legacy).error());
    return std::optional(with_current_schema(std::move(*legacy)));
  }
  const auto legacy_path = legacy_fallback_path(path);
  if (!legacy_path || !os::exists(*legacy_path)) return std::optional<DeclaredFeatureCatalog>();
  auto legacy = read_declared_catalog_toml(*legacy_path);
  if (!legacy) return Err(std::move(legacy).error());
  return std::optional(with_current_schema(std::move(*legacy)));
}

Status<os::Error> save_declared_catalog(const std::string& path, const DeclaredFeatureCatalog& catalog) {
  // Loading accepts TOML but saving does not. A catalog loaded through the legacy fallback is
  // therefore written to the `.vx` path, and from then on load_declared_catalog finds that file
  // first.
  if (!has_vx_extension(path))
    return Err(os::refusal(os::Error::Kind::InvalidInput,
                           fmt::format("managed feature registry writes require a .vx path, got {}", path)));
  auto written = manage::registry_io::write_managed_feature_registry(path, catalog);
  if (!written) return Err(os::invalid_data(std::move(written).error()));
  return ok_unit();
}

// ---- Edits and check ----------------------------------------------------------------------------

namespace {

std::string already_declared(std::string_view tag) { return fmt::format("tag `{}` is already declared", tag); }
std::string not_declared(std::string_view tag) { return fmt::format("feature `{}` is not declared", tag); }

// A name made only of whitespace counts as empty. Adding, updating and checking share this test,
// so they agree on what a missing name is.
bool blank(std::string_view s) { return text::trim(s).empty(); }

// Looks at primary tags only; an alias does not find its feature. The pointer goes into the
// features vector, so it must not be kept across an insertion or a sort.
DeclaredFeature* find_primary(DeclaredFeatureCatalog& catalog, std::string_view tag) {
  for (DeclaredFeature& f : catalog.features)
    if (f.tag == tag) return &f;
  return nullptr;
}

}  // namespace

Status<std::string> add_declared_feature(DeclaredFeatureCatalog& catalog, DeclaredFeature feature) {
  // Every check runs before the push_back, so a refused feature leaves the catalog as it was.
  if (auto st = validate_feature_tag(feature.tag); !st) return st;
  for (const std::string& alias : feature.aliases)
    if (auto st = validate_feature_tag(alias); !st) return st;
  if (blank(feature.name)) return Err(std::string("feature name cannot be empty"));
  if (text::has_control_character(feature.name))
    return Err(std::string("feature name cannot contain control characters"));
  const std::vector<std::string> new_tags = declared_feature_tags(feature);
  // new_tags is sorted, as binary_search requires. Aliases count on both sides: a new primary tag
  // `a::x` is refused when some existing feature already has `a::x` as an alias.
  for (const DeclaredFeature& existing : catalog.features)
    for (const std::string& tag : declared_feature_tags(existing))
      if (std::binary_search(new_tags.begin(), new_tags.end(), tag)) return Err(already_declared(tag));
  catalog.features.push_back(std::move(feature));
  // Features are ordered by the key of their effective phase, then by tag bytes within equal keys.
  // The whole list is sorted again after the insertion, which also puts a catalog that was loaded
  // out of order into this order.
  std::stable_sort(catalog.features.begin(), catalog.features.end(),
                   [](const DeclaredFeature& a, const DeclaredFeature& b) {
                     const uint32_t ka = phase_order_key(declared_feature_phase(a));
                     const uint32_t kb = phase_order_key(declared_feature_phase(b));
                     return ka != kb ? ka < kb : a.tag < b.tag;
                   });
  return ok_unit();
}

Status<std::string> update_declared_feature(DeclaredFeatureCatalog& catalog, std::string_view tag,
                                            std::optional<std::string> name, std::optional<std::string> phase,
                                            std::optional<std::string> status, std::optional<std::string> description,
                                            const std::vector<std::string>& crates) {
  // An absent optional leaves its field alone. The tag and the name are checked before the first
  // assignment, so an error never leaves a half-updated feature.
  DeclaredFeature* f = find_primary(catalog, tag);
  if (!f) return Err(not_declared(tag));
  if (name && blank(*name)) return Err(std::string("feature name cannot be empty"));
  if (name && text::has_control_character(*name))
    return Err(std::string("feature name cannot contain control characters"));
  if (name) f->name = std::move(*name);
  if (phase) f->phase = std::move(*phase);
  if (status) f->status = std::move(*status);
  if (description) f->description = std::move(*description);
  // An empty list means "no change", so this function replaces the crates but cannot clear them.
  if (!crates.empty()) f->crates = sorted_unique_strings(crates);
  return ok_unit();
}

Status<std::string> tag_feature(DeclaredFeatureCatalog& catalog, std::string_view feature_tag, std::string_view alias) {
  if (auto st = validate_feature_tag(alias); !st) return st;
  // The alias must be new to the whole catalog, the target feature included, so giving a feature
  // the same alias twice is an error. This runs before the lookup of the target, so a taken alias
  // is reported even when the feature is unknown too.
  for (const DeclaredFeature& f : catalog.features) {
    const std::vector<std::string> tags = declared_feature_tags(f);
    if (std::binary_search(tags.begin(), tags.end(), alias)) return Err(already_declared(alias));
  }
  DeclaredFeature* f = find_primary(catalog, feature_tag);
  if (!f) return Err(not_declared(feature_tag));
  f->aliases.emplace_back(alias);
  f->aliases = sorted_unique_strings(std::move(f->aliases));
  return ok_unit();
}

Status<std::string> untag_feature(DeclaredFeatureCatalog& catalog, std::string_view feature_tag,
                                  std::string_view alias) {
  DeclaredFeature* f = find_primary(catalog, feature_tag);
  if (!f) return Err(not_declared(feature_tag));
  // Only the aliases are searched, so the primary tag is not removed by this call. std::erase
  // returns the number of removed entries, and 0 is how a missing alias is noticed.
  const auto removed = std::erase(f->aliases, alias);
  if (removed == 0) return Err(fmt::format("feature `{}` has no alias tag `{}`", feature_tag, alias));
  return ok_unit();
}

// Gathers problems instead of stopping at the first one; an empty list means that the catalog
// passed.
std::vector<std::string> check_declared_catalog(const DeclaredFeatureCatalog& catalog) {
  std::vector<std::string> problems;
  if (catalog.schema_version != kDeclaredCatalogSchemaVersion)
    problems.push_back(fmt::format("schema_version {} does not match expected {}", catalog.schema_version,
                                   kDeclaredCatalogSchemaVersion));
  std::set<std::string, std::less<>> seen;
  for (const DeclaredFeature& f : catalog.features) {
    if (blank(f.name)) problems.push_back(fmt::format("feature `{}` has an empty name", f.tag));
    for (const std::string& tag : declared_feature_tags(f)) {
      if (auto st = validate_feature_tag(tag); !st) problems.push_back(std::move(st).error());
      // Tags come without repeats within one feature, so a second insertion means that an earlier
      // entry in the list used the tag. A malformed tag is recorded as well, and can be reported
      // for both reasons.
      if (!seen.insert(tag).second) problems.push_back(fmt::format("tag `{}` is declared more than once", tag));
    }
  }
  return problems;
}

}  // namespace vellix::feature_catalog
