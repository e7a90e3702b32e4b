// commands (ADR link report): the fixed-layout text that `check-adr-links` prints for the link
// analysis of the decision records and the code comments citing them.
#pragma once

#include <string>

#include "vellix_core/registries/adr.hpp"

namespace vellix::commands {

// "ADR Link Check", 14 "=", the two counts, then the non-empty problem sections in their fixed
// order ("Duplicate ADR IDs:", "Superseded ADRs with no `superseded_by` replacement:",
// "Citations to unknown ADRs:", "Citations pointing at superseded ADRs:"), or the success line
// when there is none. Every line ends with a line end.
std::string render_adr_link_report(const adr::AdrLinkReport& report);

}  // namespace vellix::commands
