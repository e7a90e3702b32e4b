// manage::adr: the architecture decision record registry: its stored records, how the managed
// file `.vellix/registries/adr.vx` is loaded and saved, and the verbs of its lifecycle. ADRs have
// no legacy registry file: while the managed file does not exist the documents under `design/adr`
// stand in for it, and the first saving verb turns them into the registry.
//
// Load and save take no lock; every mutating verb runs under registry_io's lock rule
// (run_locked_registry_verb) from its load to its save. Lifecycle changes go only through the
// named verbs: `add` records a status its caller chooses ("proposed" from the command), and
// `set_adr_status` and `supersede_adr` move any record to any state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json/value.hpp"
#include "base/records/read.hpp"
#include "base/result.hpp"
#include "base/warnings.hpp"
#include "vellix_core/registries/adr.hpp"

// registry_io.hpp includes this header for the record types, so its types are only named here;
// callers of the verbs include registry_io.hpp.
namespace vellix::manage::registry_io {
struct RegistryWritePreview;
struct RegistryCheckReport;
}  // namespace vellix::manage::registry_io

namespace vellix::manage::adr {

struct AdrRecord {
  std::string id;
  std::string title;
  std::string status;
  std::optional<std::string> superseded_by;
  std::string created_at;
  std::string body;
  friend bool operator==(const AdrRecord&, const AdrRecord&) = default;
};

struct AdrRegistry {
  uint32_t schema_version = 0;
  std::vector<AdrRecord> adr;
  friend bool operator==(const AdrRegistry&, const AdrRegistry&) = default;
};

const records::read::Table& record_table(const AdrRecord*);
const records::read::Table& record_table(const AdrRegistry*);

VELLIX_RECORD_READERS(AdrRegistry, adr_registry)
VELLIX_RECORD_READERS(AdrRecord, adr_record)
VELLIX_RECORD_LIST_READER(AdrRecord, adr_record)

// The managed registry, or none when its file does not exist; the reader's error text unchanged.
// Normalised: schema_version 0 becomes 1 (larger values stay), records sorted by id (stable,
// byte order).
Result<std::optional<AdrRegistry>, std::string> load_adr_registry(const std::filesystem::path& root);

// Writes the registry (schema_version 1, sorted by id), or only plans it with `dry_run`; the
// writer's preview or error text.
Result<registry_io::RegistryWritePreview, std::string> save_adr_registry(const std::filesystem::path& root,
                                                                         AdrRegistry registry, bool dry_run);

// ---------------------------------------------------------------------------------------------
// Records made from the documents

// A front-matter value of `text`: the front matter opens at the first line whose trimmed text is
// "---" (lines before it are skipped) and ends at the next such line. Inside it a line holding
// ":" is split at its first ":"; the first whose trimmed key equals `key` ignoring ASCII case
// gives its cleaned value, and ends the search also when that value is absent.
std::optional<std::string> front_matter_value(std::string_view text, std::string_view key);

// Trims, drops every trailing ".", every `"` at both ends, then every `'` at both ends, and trims
// again; an empty result and "none" or "null" (any ASCII case) are no value.
std::optional<std::string> clean_front_matter_value(std::string_view raw);

// The `created_at` a document's record is seeded with: the front-matter "created_at", else
// "date", else the first trimmed body line that starts with "**Date:**" or "- **Date:**" (its
// cleaned rest; such a line ends the search even without a value), or whose ASCII lower case
// holds "**status:**" with a "(" and a later ")" (the cleaned text between). Empty when none.
std::string document_created_at(std::string_view body);

// The record of one document summary: id, title, status and replacement from the summary, the
// document's text (read confined to the workspace; empty when it cannot be read) as body, and
// the created_at of document_created_at.
AdrRecord adr_record_from_document(const std::filesystem::path& root, const ::vellix::adr::AdrSummary& summary);

// ---------------------------------------------------------------------------------------------
// The verbs. Mutating verbs return the registry error texts unchanged; none writes a Markdown file.

using Previews = std::vector<registry_io::RegistryWritePreview>;

// Saves the working registry — the managed one unchanged when it exists (so a second init plans
// "unchanged"), else one record per document of `design/adr`.
Result<registry_io::RegistryWritePreview, std::string> init_adr_registry(const std::filesystem::path& root,
                                                                         bool dry_run);

// Allocates the next ADR id over the workspace's ADRs and appends a record with `title` and
// `status` as given, `created_at` from `now` (a manage::Clock) and the skeleton body. A title that
// is blank after trimming is "ADR title cannot be empty", before anything is read.
Result<std::pair<std::string, registry_io::RegistryWritePreview>, std::string> add_adr(
    const std::filesystem::path& root, const std::string& title, const std::string& status,
    const std::function<std::string()>& now, bool dry_run);

// The body `add` gives a new record: front matter, the heading and the three empty sections.
std::string adr_skeleton_body(std::string_view id, std::string_view title, std::string_view status,
                              std::string_view created_at);

// Sets the status of the first record with exactly `id` ("ADR `{id}` not found" when none),
// whatever it was; `superseded_by` stays. One preview.
Result<Previews, std::string> set_adr_status(const std::filesystem::path& root, const std::string& id,
                                             const std::string& status, bool dry_run);

// Marks `old_id` superseded by `new_id`, which must exist first ("superseding ADR `{new}` not
// found — create it first with `adr add`"), then `old_id` ("ADR `{old}` not found"). The two may
// be the same record. One preview.
Result<Previews, std::string> supersede_adr(const std::filesystem::path& root, const std::string& old_id,
                                            const std::string& new_id, bool dry_run);

// The workspace's ADRs as adr::current_adr_summaries gives them, except that a managed registry
// that fails to load is not passed over in silence: "warning: {error}; using design/adr" goes to
// `warn` and the documents are listed.
std::vector<::vellix::adr::AdrSummary> list_adrs(const std::filesystem::path& root,
                                                 const warnings::WarningSink& warn = {});

// The JSON array of listed ADRs: {id, title, status, superseded_by (null when absent), file}.
json::Value adr_summaries_to_json(std::span<const ::vellix::adr::AdrSummary> adrs);

// The registry check of surface "adr". A registry that fails to load fails the check with its
// error as the only finding and the summary "registry is invalid"; with neither a registry nor
// `design/adr` the check is skipped; otherwise the link analysis gives the findings, and the
// summary is "{n} ADR(s), {m} citation(s)".
registry_io::RegistryCheckReport check_adr_registry(const std::filesystem::path& root);

// The number of ADR records for the overview: the registry's when it loads; else none without
// `design/adr`; else the number of documents.
std::optional<std::size_t> count_adr_records(const std::filesystem::path& root);

}  // namespace vellix::manage::adr
