// The text report of `check-adr-links`: its fixed layout, with every problem section and without.
#include "vellix_core/commands/adr_link_report.hpp"

#include <gtest/gtest.h>

#include <string>

namespace adr_link_report_test {

namespace adr = vellix::adr;

// With the four problem lists left empty, the report ends in the success sentence. The two counts
// are the sizes of `adrs` and `citations`, one each here.
TEST(AdrLinkReport, SuccessLayout) {
  adr::AdrLinkReport r;
  r.adrs = {{"ADR-0001", "a", "accepted", std::nullopt, "design/adr/0001-a.md"}};
  r.citations = {{"ADR-0001", "crates/a/src/lib.rs", 3}};
  EXPECT_EQ(vellix::commands::render_adr_link_report(r),
            "ADR Link Check\n==============\n\nADRs    : 1\nCitations: 1\n\n"
            "All ADR citations resolve to accepted records.\n");
}

TEST(AdrLinkReport, SectionsInTheirFixedOrder) {
  const adr::AdrSummary superseded{"ADR-0002", "b", "superseded", "ADR-0042", ".vellix/registries/adr.vx#ADR-0002"};
  adr::AdrLinkReport r;
  // The same record twice gives "ADRs    : 2", while the duplicate section prints the id once,
  // because it lists `duplicate_ids` and not the repeated records.
  r.adrs = {superseded, superseded};
  r.citations = {{"ADR-0099", "crates/a/src/lib.rs", 12}, {"ADR-0002", "tools/x.rs", 1}};
  // The lists are filled in a different order from the one expected below, so the section order
  // has to come from the renderer.
  r.superseded_citations = {r.citations[1]};
  r.unknown_citations = {r.citations[0]};
  // This record does name a replacement, ADR-0042, and is still printed: the renderer shows the
  // list it is given without checking the records again.
  r.superseded_without_replacement = {superseded};
  r.duplicate_ids = {"ADR-0002"};
  EXPECT_EQ(vellix::commands::render_adr_link_report(r),
            "ADR Link Check\n==============\n\nADRs    : 2\nCitations: 2\n\n"
            "Duplicate ADR IDs:\n  ADR-0002\n\n"
            "Superseded ADRs with no `superseded_by` replacement:\n  ADR-0002  (.vellix/registries/adr.vx#ADR-0002)\n\n"
            "Citations to unknown ADRs:\n  ADR-0099  (crates/a/src/lib.rs:12)\n\n"
            "Citations pointing at superseded ADRs:\n  ADR-0002  (tools/x.rs:1)\n\n");

  // One problem alone: only its section, and no success line.
  adr::AdrLinkReport one;
  // `adrs` and `citations` stay empty, so both counts print 0 although a citation is listed as
  // unknown.
  one.unknown_citations = {{"ADR-0099", "crates/a/src/lib.rs", 12}};
  EXPECT_EQ(vellix::commands::render_adr_link_report(one),
            "ADR Link Check\n==============\n\nADRs    : 0\nCitations: 0\n\n"
            "Citations to unknown ADRs:\n  ADR-0099  (crates/a/src/lib.rs:12)\n\n");
}

}  // namespace adr_link_report_test
