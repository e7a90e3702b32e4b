// invariants — call sites, declarations and the legacy report (first file of the module; see invariants.hpp).
#include "vellix_core/registries/invariants.hpp"

#include <fmt/format.h>

#include <string.h>

#include <map>
#include <set>
#include <utility>

#include "base/regex.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/registries/adr.hpp"
#include "vellix_core/registries/manage/invariants.hpp"
#include "vellix_core/registries/manage/registry_io.hpp"

namespace vellix::invariants {

std::vector<CallSite> scan_call_sites(const std::filesystem::path& root) {
  // The id needs a capital first letter and at least one hyphenated part: "QDB-1" matches, "QDB"
  // does not. Whitespace may include line breaks, so a call whose id stands on the next line is
  // found too.
  static const regex::Regex call =
      regex::Regex::must_compile(R"re(debug_assert_invariant!\s*\(\s*"([A-Z][A-Z0-9]*(?:-[A-Z0-9]+)+)")re");
  static constexpr std::string_view kSkip[] = {"crates/qdb-core/src/invariants.rs",
                                               "crates/vellix_core/src/invariants.rs"};
  std::vector<CallSite> out;
  adr::scan_rust_sources(root, kSkip, "debug_assert_invariant!", [&](const std::string& rel, std::string_view text) {
    uint64_t line = 1;
    size_t counted = 0;  // line feeds before this offset are in `line`
    call.for_each_captures(text, [&](const regex::Captures& c) {
      size_t start = c.whole().start();
      // Matches come in text order, so counting goes on from the previous match and each byte is
      // looked at once per file. In "a\n\ndebug_assert_invariant!..." the match starts at 3, two
      // line feeds lie before it, and the line is 3.
      for (; counted < start; ++counted)
        if (text[counted] == '\n') ++line;
      out.push_back({std::string(c.str(1)), rel, line});
      return true;
    });
  });
  return out;
}

Result<std::vector<InvariantDecl>, std::string> load_invariant_decls(const std::filesystem::path& root) {
  auto registry = manage::invariants::load_invariant_registry(root);
  if (!registry.ok()) return Err(std::move(registry).error());
  std::vector<InvariantDecl> out;
  // A registry that exists settles the matter, even when it has no usable records; the design file
  // is then not read. The fields are moved out of the loaded registry, which is discarded on
  // return.
  if (registry->has_value()) {
    for (manage::invariants::Invariant& r : (*registry)->invariant)
      if (r.status != "deprecated")
        out.push_back(
            {std::move(r.id), std::move(r.module), std::move(r.statement), std::move(r.sites), std::move(r.tests)});
    return out;
  }
  // The full path is built only for the error messages; the read itself takes the root and the
  // relative name.
  const std::string shown = (root / kDesignFile).string();
  auto text = manage::registry_io::read_legacy_text(root, kDesignFile);
  if (!text.ok()) return Err("reading " + shown + ": " + text.error().message);
  if (!text->has_value()) return out;
  auto parsed = deserialize_registry_file_from_toml_str(**text);
  if (!parsed.ok()) return Err("parsing " + shown + ": " + parsed.error().to_string());
  return std::move(parsed->invariant);
}

// names_ holds views, so the strings behind them must outlive this object; joined_ owns its copy.
// The NUL on both sides of each name keeps neighbours apart: "ab" and "cd" do not produce a match
// for "bc".
TestNames::TestNames(std::span<const std::string_view> names) : names_(names.begin(), names.end()) {
  joined_.push_back('\0');
  for (std::string_view n : names) {
    joined_ += n;
    joined_.push_back('\0');
  }
}

bool TestNames::any_matches(std::span<const std::string> tests) const {
  // Without this check an empty entry would count as a match even when there are no names at all.
  if (names_.empty()) return false;
  for (const std::string& t : tests) {
    if (t.find('\0') == std::string::npos) {
      // No NUL in the entry, so a match cannot straddle two names.
      if (t.empty() || ::memmem(joined_.data(), joined_.size(), t.data(), t.size()) != nullptr) return true;
      continue;
    }
    // An entry that holds a NUL could match across the separator in joined_, for example "a\0b"
    // over the names "a" and "b", so it is searched in each name alone.
    for (std::string_view name : names_)
      if (name.find(t) != std::string_view::npos) return true;
  }
  return false;
}

InvariantsReport build_invariants_report(std::vector<InvariantDecl> decls, std::vector<CallSite> call_sites,
                                         std::span<const std::string_view> test_names) {
  InvariantsReport report;
  // The keys are views into the ids of call_sites, so that vector must stay unchanged while the
  // map is in use.
  std::map<std::string_view, size_t> sites_per_id;
  for (const CallSite& c : call_sites) ++sites_per_id[c.id];
  std::set<std::string, std::less<>> declared;
  for (const InvariantDecl& d : decls) declared.insert(d.id);
  const TestNames tests(test_names);
  for (const InvariantDecl& d : decls) {
    // A declaration is reported only for what it claims: one that lists no sites is never
    // uninstrumented, and one that lists no tests is never untested. The listed sites are not
    // compared with the places found; one call site with the id, anywhere, is enough.
    if (!d.sites.empty() && !sites_per_id.contains(d.id)) report.uninstrumented.push_back(d);
    if (!d.tests.empty() && !tests.any_matches(d.tests)) report.untested.push_back(d);
  }
  // This has to run before the moves below, which empty decls and call_sites.
  report.orphaned = adr::records_with_id_outside<CallSite>(call_sites, declared);
  report.registered = std::move(decls);
  report.call_sites = std::move(call_sites);
  return report;
}

Result<InvariantsReport, std::string> invariants_report(const std::filesystem::path& root,
                                                        const graph::EntityGraph& graph) {
  auto decls = load_invariant_decls(root);
  if (!decls.ok()) return Err(std::move(decls).error());
  auto sites = scan_call_sites(root);
  std::vector<std::string_view> tests;
  for (uint64_t i = 0; i < graph.node_count(); ++i) {
    const graph::model::Entity& e = graph.entity(static_cast<graph::NodeIndex>(i));
    // Collects views of the test ids instead of copies. They are needed only while the report is
    // built, since the report stores declarations and call sites but no test names.
    if (e.kind == graph::model::EntityKind::TestFunction) tests.push_back(e.id);
  }
  return build_invariants_report(std::move(decls).value(), std::move(sites), tests);
}

std::string render_invariants_report_text(const InvariantsReport& report) {
  std::string out = "Invariants Report\n=================\n\n";
  out += fmt::format("Registered  : {}\nCall sites  : {}\nUninstrumented: {}\nUntested    : {}\nOrphaned    : {}\n\n",
                     report.registered.size(), report.call_sites.size(), report.uninstrumented.size(),
                     report.untested.size(), report.orphaned.size());
  // Prints a heading, one line per declaration and a blank line, or nothing for an empty list, so
  // sections without findings leave no trace.
  auto decls = [&](std::string_view heading, const std::vector<InvariantDecl>& list) {
    if (list.empty()) return;
    out += fmt::format("{}\n", heading);
    for (const InvariantDecl& d : list) out += fmt::format("  {}  \u2014 {}\n", d.id, d.statement);
    out += "\n";
  };
  decls("Uninstrumented invariants (no matching call site):", report.uninstrumented);
  decls("Untested invariants (no test name matches `tests` substrings):", report.untested);
  if (!report.orphaned.empty()) {
    out += "Orphaned call sites (ID not in registry):\n";
    for (const CallSite& c : report.orphaned) out += fmt::format("  {}  ({}:{})\n", c.id, c.file, c.line);
    out += "\n";
  } else if (report.uninstrumented.empty() && report.untested.empty()) {
    out += "All registered invariants are instrumented and tested.\n";
  }
  return out;
}

}  // namespace vellix::invariants

namespace vellix::manage::invariants {

// Separates "no records" from "not known": an empty registry gives 0, while a load failure or a
// missing source gives an empty optional. The error text is dropped, so a caller that needs the
// cause must call the loader itself.
std::optional<uint64_t> count_invariant_records(const std::filesystem::path& root) {
  using registry_io::RegistrySource;
  switch (registry_io::locate_registry_source(root, registry_io::ManagedSurface::Invariants).kind) {
    case RegistrySource::Kind::Managed: {
      auto registry = load_invariant_registry(root);
      if (!registry.ok()) return std::nullopt;
      return registry->has_value() ? (*registry)->invariant.size() : 0;
    }
    case RegistrySource::Kind::Legacy: {
      // The namespace is spelled out because this function lives in manage::invariants, where a
      // plain `invariants` would name the wrong one.
      auto decls = vellix::invariants::load_invariant_decls(root);
      if (!decls.ok()) return std::nullopt;
      return decls->size();
    }
    case RegistrySource::Kind::None: break;
  }
  return std::nullopt;
}

}  // namespace vellix::manage::invariants
