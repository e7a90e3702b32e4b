// invariants: the invariants as the workspace's code asserts them: the scan of
// `debug_assert_invariant!` call sites in the Rust sources, the plain declarations (from the
// invariant registry when one exists, else from the hand-written `design/invariants.toml`), the
// legacy report that sets the declarations against the call sites and the graph's tests, and
// the record count of the `manage` overview.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/toml/record.hpp"

namespace vellix::graph {
class EntityGraph;
}

namespace vellix::invariants {

inline constexpr std::string_view kDesignFile = "design/invariants.toml";

struct InvariantDecl {
  std::string id;
  std::optional<std::string> module;  // required in the positional form
  std::string statement;
  std::vector<std::string> sites;
  std::vector<std::string> tests;
  friend bool operator==(const InvariantDecl&, const InvariantDecl&) = default;
};

struct RegistryFile {
  std::vector<InvariantDecl> invariant;
  friend bool operator==(const RegistryFile&, const RegistryFile&) = default;
};

// id 0, module 1, statement 2, sites 3, tests 4; any other key 5 (skipped).
size_t invariant_decl_field_index(std::string_view key);

const toml::record::Table& toml_record_table(const InvariantDecl*);
const toml::record::Table& toml_record_table(const RegistryFile*);

VELLIX_TOML_DOCUMENT_READER(RegistryFile, registry_file)
VELLIX_TOML_RECORD_READERS(RegistryFile, registry_file)
VELLIX_TOML_RECORD_READERS(InvariantDecl, invariant_decl)
VELLIX_TOML_RECORD_LIST_READER(InvariantDecl, invariant_decl)

// ---------------------------------------------------------------------------------------------
// Call sites, declarations and the legacy report

// One `debug_assert_invariant!("ID", ...)` in a Rust source.
struct CallSite {
  std::string id;
  std::string file;   // workspace-relative, "/"-separated
  uint64_t line = 0;  // 1-based line of the macro name
  friend bool operator==(const CallSite&, const CallSite&) = default;
};
inline const std::string& cited_id(const CallSite& c) { return c.id; }

struct InvariantsReport {
  std::vector<InvariantDecl> registered;
  std::vector<CallSite> call_sites;
  std::vector<InvariantDecl> uninstrumented;  // name sites, have no call site
  std::vector<InvariantDecl> untested;        // name tests, none matches a test function
  std::vector<CallSite> orphaned;             // id declared nowhere, one per occurrence
};

// Every call site under `crates`, then `tools` (see adr::scan_rust_sources for which files), in
// text order; not de-duplicated. Never fails.
std::vector<CallSite> scan_call_sites(const std::filesystem::path& root);

// The declarations: the registry's records without those whose status is exactly "deprecated"
// (the registry's error text unchanged), else `design/invariants.toml` (absent: none;
// "reading {}: {}", "parsing {}: {}").
Result<std::vector<InvariantDecl>, std::string> load_invariant_decls(const std::filesystem::path& root);

// The declarations set against the call sites and the graph's TestFunction ids.
Result<InvariantsReport, std::string> invariants_report(const std::filesystem::path& root,
                                                        const graph::EntityGraph& graph);
// The same over given declarations, call sites and test names.
InvariantsReport build_invariants_report(std::vector<InvariantDecl> decls, std::vector<CallSite> call_sites,
                                         std::span<const std::string_view> test_names);

// The text form: the "Invariants Report" heading, the five counts, then a section per non-empty
// list (uninstrumented, untested, orphaned), or the all-clear line when all three are empty.
std::string render_invariants_report_text(const InvariantsReport& report);

// The test-function names a check matches test-name substrings against. The names are kept
// joined by NUL, so one fast substring search covers them all for an entry without a NUL.
class TestNames {
 public:
  explicit TestNames(std::span<const std::string_view> names);
  bool empty() const { return names_.empty(); }
  // True when some name holds some entry of `tests` as a substring (byte-wise).
  bool any_matches(std::span<const std::string> tests) const;

 private:
  std::vector<std::string_view> names_;
  std::string joined_;  // "\0name\0name...\0"
};

}  // namespace vellix::invariants

namespace vellix::manage::invariants {

// The record count of the `manage` overview, by where the registry lives: the managed file's
// records (all statuses; 0 when none loads, none when the load fails), a legacy file's
// declarations (none when they fail to load), none without a source. It rests on the
// declaration loader, so it lives here rather than beside the registry.
std::optional<uint64_t> count_invariant_records(const std::filesystem::path& root);

}  // namespace vellix::manage::invariants
