// quality::missing_links: the missing-links report as `missing-links --format json` prints it,
// and the finding record that the quality-trends report shares.
// Only the report shapes and their writers live here so far; the finder comes with the quality
// checks. Count maps are held in key byte order, so they are written sorted.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/records/read.hpp"
#include "vellix_core/graph/records.hpp"
#include "vellix_core/record_enums.hpp"

namespace vellix::quality::missing_links {

using record_enums::Severity;
using CountMap = std::map<std::string, uint64_t>;

struct LinkFinding {
  std::string finding_id;
  std::string category;
  std::string action_area;
  Severity severity = Severity::Low;
  Severity confidence = Severity::Low;  // written with the severity texts
  std::string id;
  graph::model::EntityKind kind = graph::model::EntityKind::Crate;
  std::string file_path;
  uint64_t line = 0;
  std::string detail;
  std::string suggestion;
  friend bool operator==(const LinkFinding&, const LinkFinding&) = default;
};

struct MissingLinkCategory {
  std::string category;
  uint64_t total = 0;
  uint64_t shown = 0;
  std::vector<LinkFinding> findings;
  friend bool operator==(const MissingLinkCategory&, const MissingLinkCategory&) = default;
};

struct MissingLinksReport {
  std::string caveat;
  uint64_t total_findings = 0;
  uint64_t strict_findings = 0;
  CountMap summary;
  CountMap severity_summary;
  CountMap action_area_summary;
  std::vector<MissingLinkCategory> categories;
  friend bool operator==(const MissingLinksReport&, const MissingLinksReport&) = default;
};

const records::read::Table& record_table(const LinkFinding*);
const records::read::Table& record_table(const MissingLinkCategory*);
const records::read::Table& record_table(const MissingLinksReport*);

VELLIX_RECORD_READERS(MissingLinksReport, missing_links_report)
VELLIX_RECORD_READERS(LinkFinding, link_finding)

std::string write_missing_links_report_json(const MissingLinksReport& report);

}  // namespace vellix::quality::missing_links
