// commands — the `check-adr-links` command: the read-only gate over the decision records and
// their code citations (one file of the commands module; see handlers.hpp, adr_link_report.hpp).
#include <fmt/format.h>

#include <string>

#include "vellix_core/commands/adr_link_report.hpp"
#include "vellix_core/commands/handlers.hpp"
#include "vellix_core/commands/registry_output.hpp"
#include "vellix_core/registries/adr.hpp"
#include "vellix_core/registries/manage/adr.hpp"

namespace vellix::commands {

std::string render_adr_link_report(const adr::AdrLinkReport& report) {
  std::string out = "ADR Link Check\n==============\n\n";
  out += fmt::format("ADRs    : {}\nCitations: {}\n\n", report.adrs.size(), report.citations.size());
  if (report.clean()) return out + "All ADR citations resolve to accepted records.\n";
  auto citations = [&](std::string_view heading, const std::vector<adr::AdrCitation>& list) {
    if (list.empty()) return;
    out += fmt::format("{}\n", heading);
    for (const adr::AdrCitation& c : list) out += fmt::format("  {}  ({}:{})\n", c.adr_id, c.file, c.line);
    out += "\n";
  };
  if (!report.duplicate_ids.empty()) {
    out += "Duplicate ADR IDs:\n";
    for (const std::string& id : report.duplicate_ids) out += fmt::format("  {}\n", id);
    out += "\n";
  }
  if (!report.superseded_without_replacement.empty()) {
    out += "Superseded ADRs with no `superseded_by` replacement:\n";
    for (const adr::AdrSummary& s : report.superseded_without_replacement)
      out += fmt::format("  {}  ({})\n", s.id, s.file);
    out += "\n";
  }
  citations("Citations to unknown ADRs:", report.unknown_citations);
  citations("Citations pointing at superseded ADRs:", report.superseded_citations);
  return out;
}

ExitStatus run_check_adr_links(Io& io, const Root& root, const cli::cmd::CheckAdrLinks&) {
  // A registry that fails to load is named on stderr before the documents stand in for it.
  const adr::AdrLinkReport report =
      adr::analyze_adr_links(manage::adr::list_adrs(root, warnings_to(io)), adr::scan_adr_citations(root));
  io.out << render_adr_link_report(report);
  return report.clean() ? kExitSuccess : kExitFailure;
}

}  // namespace vellix::commands
