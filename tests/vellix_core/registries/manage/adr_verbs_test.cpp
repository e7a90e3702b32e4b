// The ADR registry's verbs: records seeded from the documents, id allocation and the skeleton of
// `add`, the transitions, the check and the count, and the lock rule that keeps a dry run or a
// failed verb from creating anything.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/os/fs.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/registries/manage/adr.hpp"
#include "vellix_core/registries/manage/registry_fixture.hpp"
#include "vellix_core/registries/manage/registry_io.hpp"

namespace vellix::manage::adr {
namespace {

using registry_io::RegistryCheckState;
using registry_io::RegistryWriteStatus;
using testing::TempDir;

const auto kClock = [] { return std::string("2025-01-31T08:00:00Z"); };

std::string managed_file(const TempDir& ws) { return registry_io::managed_registry_path(ws.path(), "adr").string(); }

bool exists(const std::string& path) { return os::stat(path).ok(); }

// Three documents, one per way of giving a date, as the command fixture has them.
void write_three_documents(const TempDir& ws) {
  ws.write("design/adr/0001-a.md", "---\nid: ADR-0001\ntitle: \"A\"\nstatus: accepted\ndate: 2024-02-03.\n---\n# A\n");
  ws.write("design/adr/0002-b.md", "# ADR-0002: B\n\n**Date:** 2023-05-06\n**Status:** Accepted\n");
  ws.write("design/adr/0003-c.md", "# ADR-0003: C\n\n- **Status:** Accepted (2023-11-20)\n");
}

AdrRegistry loaded(const TempDir& ws) {
  auto r = load_adr_registry(ws.path());
  EXPECT_TRUE(r.ok() && r->has_value()) << (r.ok() ? "no registry" : r.error());
  return r.ok() && r->has_value() ? **r : AdrRegistry{};
}

void put_registry(const TempDir& ws, std::vector<AdrRecord> records) {
  AdrRegistry r{1, std::move(records)};
  ASSERT_TRUE(save_adr_registry(ws.path(), r, false).ok());
}

AdrRecord record(std::string id, std::string status, std::optional<std::string> by = std::nullopt) {
  return {std::move(id), "t", std::move(status), std::move(by), "", ""};
}

TEST(AdrFrontMatter, CleaningAndLookup) {
  struct Clean {
    const char* raw;
    std::optional<std::string> want;
  };
  const Clean cleans[] = {
      {"  2024-02-03.  ", "2024-02-03"},
      {"x...", "x"},
      {"\"2024\"", "2024"},
      {"'2024'", "2024"},
      {"\"'2024'\"", "2024"},      // double quotes first, then single ones
      {"'\"2024\"'", "\"2024\""},  // single quotes outside are removed last
      {"\" spaced \"", "spaced"},  // trimmed again at the end
      {"\"2024\".", "2024"},       // the trailing dot goes before the quotes
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"\"\"", std::nullopt},
      {"None", std::nullopt},
      {"NULL", std::nullopt},
      {"null.", std::nullopt},
      {"nil", "nil"},
  };
  for (const Clean& c : cleans) EXPECT_EQ(clean_front_matter_value(c.raw), c.want) << c.raw;

  struct Lookup {
    const char* text;
    const char* key;
    std::optional<std::string> want;
  };
  const Lookup lookups[] = {
      {"---\ndate: 2024-01-02\n---\n", "date", "2024-01-02"},
      {"intro: 1\n  ---  \n Date : 2024-01-02\n---\n", "date", "2024-01-02"},  // lines before skipped; key trimmed
      {"---\nDATE: 2024\n---\n", "date", "2024"},                              // ASCII case of the key ignored
      {"---\r\ndate: 2024\r\n---\r\n", "date", "2024"},
      {"---\ntitle: a: b\n---\n", "title", "a: b"},                  // split at the first colon
      {"---\ndate: null\ndate: 2024\n---\n", "date", std::nullopt},  // an absent value ends the search
      {"---\nno colon here\ndate: 2024\n", "date", "2024"},          // an unclosed front matter runs to the end
      {"---\n---\ndate: 2024\n", "date", std::nullopt},              // the closing line ends it
      {"date: 2024\n", "date", std::nullopt},                        // no front matter at all
      {"---\ncreated: 2024\n---\n", "created_at", std::nullopt},
  };
  for (const Lookup& l : lookups) EXPECT_EQ(front_matter_value(l.text, l.key), l.want) << l.text;
}

TEST(AdrFrontMatter, CreatedAtSeeding) {
  struct Case {
    const char* body;
    const char* want;
  };
  const Case cases[] = {
      {"---\ndate: 2024-02-03.\n---\n", "2024-02-03"},
      {"---\ncreated_at: \"2024-01-01T00:00:00Z\"\ndate: 2023\n---\n", "2024-01-01T00:00:00Z"},
      {"---\ncreated_at: null\ndate: 2023-03-04\n---\n", "2023-03-04"},  // no value, so the date is next
      {"---\ncreated_at: null\n---\n", ""},
      {"# T\n\n- **Status:** Accepted (2023-11-20)\n", "2023-11-20"},
      {"# T\n  **STATUS:** accepted (2023-11-20) and (later)\n", "2023-11-20"},  // the status test ignores case
      {"# T\n**Date:** 2023-05-06\n**Status:** Accepted (2020-01-01)\n", "2023-05-06"},
      {"# T\n- **Date:** 2023-05-06.\n", "2023-05-06"},
      // A date line ends the scan even without a value; a status line without one does not.
      {"**Date:** none\n- **Status:** Accepted (2023-11-20)\n", ""},
      {"**Status:** Accepted ()\n**Date:** 2022-02-02\n", "2022-02-02"},
      // The date prefixes are case-sensitive, so this line is passed over.
      {"**date:** 2023-05-06\n**Status:** Accepted (2021-01-01)\n", "2021-01-01"},
      {"**Status:** Accepted (unclosed\n", ""},
      {"**Status:** Accepted) (\n", ""},
      {"No dates here.\n", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(document_created_at(c.body), c.want) << c.body;
}

TEST(AdrRegistryVerbs, AddSeedsTheRegistryFromTheDocuments) {
  TempDir ws;
  write_three_documents(ws);
  auto added = add_adr(ws.path(), "Use Y", "proposed", kClock, false);
  ASSERT_TRUE(added.ok()) << added.error();
  EXPECT_EQ(added->first, "ADR-0004");
  EXPECT_EQ(added->second.status, RegistryWriteStatus::Created);
  const AdrRegistry reg = loaded(ws);
  ASSERT_EQ(reg.adr.size(), 4u);
  EXPECT_EQ(reg.adr[0].created_at, "2024-02-03");
  EXPECT_EQ(reg.adr[0].body, "---\nid: ADR-0001\ntitle: \"A\"\nstatus: accepted\ndate: 2024-02-03.\n---\n# A\n");
  EXPECT_EQ(reg.adr[1].created_at, "2023-05-06");
  EXPECT_EQ(reg.adr[2].created_at, "2023-11-20");
  EXPECT_EQ(reg.adr[2].status, "accepted");
  const AdrRecord& added_record = reg.adr[3];
  EXPECT_EQ(added_record.id, "ADR-0004");
  EXPECT_EQ(added_record.status, "proposed");
  EXPECT_EQ(added_record.created_at, "2025-01-31T08:00:00Z");
  EXPECT_FALSE(added_record.superseded_by.has_value());
  EXPECT_EQ(added_record.body,
            "---\nid: ADR-0004\ntitle: \"Use Y\"\nstatus: proposed\nsuperseded_by: null\n"
            "created_at: \"2025-01-31T08:00:00Z\"\n---\n\n# ADR-0004: Use Y\n\n## Context\n\n## Decision\n\n"
            "## Consequences\n");
  // Documents are never written by the verbs.
  EXPECT_FALSE(exists(ws / "design/adr/0004-use-y.md"));

  // Title and status are kept as given; the title goes into the skeleton unescaped.
  auto quoted = add_adr(ws.path(), " say \"hi\" ", "proposed", kClock, false);
  ASSERT_TRUE(quoted.ok()) << quoted.error();
  const auto after_quoted = loaded(ws);
  const AdrRecord& q = after_quoted.adr.back();
  EXPECT_EQ(q.title, " say \"hi\" ");
  EXPECT_NE(q.body.find("title: \" say \"hi\" \"\n"), std::string::npos) << q.body;
}

TEST(AdrRegistryVerbs, AddRefusalsAndIdsPastFourDigits) {
  TempDir ws;
  for (const char* blank : {"", "   ", "\t\u00a0"}) {
    auto r = add_adr(ws.path(), blank, "proposed", kClock, false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "ADR title cannot be empty");
  }
  EXPECT_FALSE(exists(ws / ".vellix"));

  put_registry(ws, {record("ADR-9999", "accepted"), record("ADR-12", "accepted"), record("RFC-20000", "accepted")});
  auto next = add_adr(ws.path(), "T", "proposed", kClock, false);
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_EQ(next->first, "ADR-10000");
  auto after = add_adr(ws.path(), "T", "proposed", kClock, true);
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after->first, "ADR-10001");

  // A registry that does not load ends every mutating verb with the reader's text; nothing is written.
  ws.write(".vellix/registries/adr.vx", "VXB1 but truncated");
  const std::string stamp = testing::file_stamp(managed_file(ws));
  auto add = add_adr(ws.path(), "T", "proposed", kClock, false);
  auto init = init_adr_registry(ws.path(), false);
  auto accept = set_adr_status(ws.path(), "ADR-9999", "accepted", false);
  auto supersede = supersede_adr(ws.path(), "ADR-9999", "ADR-9999", false);
  for (const std::string* e :
       {add.ok() ? nullptr : &add.error(), init.ok() ? nullptr : &init.error(), accept.ok() ? nullptr : &accept.error(),
        supersede.ok() ? nullptr : &supersede.error()}) {
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->rfind("read " + managed_file(ws) + ": ", 0), 0u) << *e;
  }
  EXPECT_EQ(testing::file_stamp(managed_file(ws)), stamp);
}

TEST(AdrRegistryVerbs, TransitionsAndSupersede) {
  TempDir ws;
  put_registry(ws, {record("ADR-0001", "superseded", "ADR-0002"), record("ADR-0002", "proposed")});
  auto accepted = set_adr_status(ws.path(), "ADR-0001", "accepted", false);
  ASSERT_TRUE(accepted.ok()) << accepted.error();
  ASSERT_EQ(accepted->size(), 1u);
  EXPECT_EQ((*accepted)[0].status, RegistryWriteStatus::Updated);
  EXPECT_EQ(loaded(ws).adr[0].status, "accepted");
  EXPECT_EQ(loaded(ws).adr[0].superseded_by, "ADR-0002");  // kept
  auto again = set_adr_status(ws.path(), "ADR-0001", "accepted", false);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ((*again)[0].status, RegistryWriteStatus::Unchanged);

  auto missing = set_adr_status(ws.path(), "adr-0001", "deprecated", false);  // ids match exactly
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "ADR `adr-0001` not found");

  // The replacement is looked up first, so a missing one wins over a missing old record.
  auto neither = supersede_adr(ws.path(), "ADR-0007", "ADR-0009", false);
  ASSERT_FALSE(neither.ok());
  EXPECT_EQ(neither.error(), "superseding ADR `ADR-0009` not found \u2014 create it first with `adr add`");
  auto old_missing = supersede_adr(ws.path(), "ADR-0007", "ADR-0002", false);
  ASSERT_FALSE(old_missing.ok());
  EXPECT_EQ(old_missing.error(), "ADR `ADR-0007` not found");

  auto planned = supersede_adr(ws.path(), "ADR-0002", "ADR-0001", true);
  ASSERT_TRUE(planned.ok());
  EXPECT_EQ(loaded(ws).adr[1].status, "proposed");                            // a dry run writes nothing
  auto superseded = supersede_adr(ws.path(), "ADR-0002", "ADR-0002", false);  // itself: allowed
  ASSERT_TRUE(superseded.ok()) << superseded.error();
  EXPECT_EQ(loaded(ws).adr[1].status, "superseded");
  EXPECT_EQ(loaded(ws).adr[1].superseded_by, "ADR-0002");
  ASSERT_TRUE(supersede_adr(ws.path(), "ADR-0002", "ADR-0001", false).ok());
  EXPECT_EQ(loaded(ws).adr[1].superseded_by, "ADR-0001");  // replaced
}

TEST(AdrRegistryVerbs, InitBootstrapsOnceAndThenReportsUnchanged) {
  TempDir ws;
  write_three_documents(ws);
  auto planned = init_adr_registry(ws.path(), true);
  ASSERT_TRUE(planned.ok());
  EXPECT_EQ(planned->status, RegistryWriteStatus::Created);
  EXPECT_FALSE(exists(ws / ".vellix"));
  auto first = init_adr_registry(ws.path(), false);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->status, RegistryWriteStatus::Created);
  // Documents added later are not imported into an existing registry.
  ws.write("design/adr/0004-d.md", "# ADR-0004: D\n");
  auto second = init_adr_registry(ws.path(), false);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->status, RegistryWriteStatus::Unchanged);
  EXPECT_EQ(loaded(ws).adr.size(), 3u);
}

TEST(AdrRegistryVerbs, LockRule) {
  TempDir ws;
  // A dry run and a failing verb leave no trace, not even the registries directory.
  ASSERT_TRUE(add_adr(ws.path(), "T", "proposed", kClock, true).ok());
  ASSERT_FALSE(set_adr_status(ws.path(), "ADR-0001", "accepted", false).ok());
  EXPECT_FALSE(exists(ws / ".vellix"));

  // A lock that cannot be taken is the verb's error and names the directory.
  ws.write(".vellix", "not a directory");
  auto refused = add_adr(ws.path(), "T", "proposed", kClock, false);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "lock " + ws.path() + "/.vellix/registries: Not a directory");
}

TEST(AdrRegistryVerbs, ListWarnsAboutAnUnreadableRegistry) {
  TempDir ws;
  write_three_documents(ws);
  std::vector<std::string> warnings;
  const warnings::WarningSink sink = [&](std::string_view line) { warnings.emplace_back(line); };
  EXPECT_EQ(list_adrs(ws.path(), sink).size(), 3u);
  EXPECT_TRUE(warnings.empty());
  ws.write(".vellix/registries/adr.vx", "garbage");
  const auto listed = list_adrs(ws.path(), sink);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].file, "design/adr/0001-a.md");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].rfind("warning: read " + managed_file(ws) + ": ", 0), 0u) << warnings[0];
  EXPECT_TRUE(warnings[0].ends_with("; using design/adr")) << warnings[0];

  put_registry(ws, {record("ADR-0002", "superseded", "ADR-0005")});
  const auto managed = list_adrs(ws.path(), sink);
  ASSERT_EQ(managed.size(), 1u);
  EXPECT_EQ(managed[0].file, ".vellix/registries/adr.vx#ADR-0002");
}

TEST(AdrRegistryVerbs, CheckReports) {
  TempDir ws;
  const auto check = [&] { return check_adr_registry(ws.path()); };
  EXPECT_EQ(check().state, RegistryCheckState::Skipped);
  EXPECT_EQ(count_adr_records(ws.path()), std::nullopt);

  write_three_documents(ws);
  auto clean = check();
  EXPECT_EQ(clean.state, RegistryCheckState::Ok);
  EXPECT_EQ(clean.summary, "3 ADR(s), 0 citation(s)");
  EXPECT_EQ(clean.source, registry_io::RegistrySource::legacy("design/adr"));
  EXPECT_EQ(count_adr_records(ws.path()), 3u);

  // Every kind of finding, in the check's order.
  put_registry(ws, {record("ADR-0001", "superseded", "ADR-0009"), record("ADR-0002", "accepted"),
                    record("ADR-0002", "accepted"), record("ADR-0003", "superseded", "ADR-0002")});
  ws.write("crates/a/src/lib.rs", "// ADR-0003: old\nfn f() {}\n// ADR-0099: unknown\n");
  auto failed = check();
  EXPECT_EQ(failed.state, RegistryCheckState::Failed);
  EXPECT_EQ(failed.source, registry_io::RegistrySource::managed(".vellix/registries/adr.vx"));
  EXPECT_EQ(failed.findings,
            (std::vector<std::string>{
                "duplicate ADR ID `ADR-0002`",
                "ADR `ADR-0001` is superseded with no valid `superseded_by` (.vellix/registries/adr.vx#ADR-0001)",
                "citation to unknown ADR `ADR-0099` at crates/a/src/lib.rs:3",
                "citation points at superseded ADR `ADR-0003` at crates/a/src/lib.rs:1",
            }));
  EXPECT_EQ(failed.summary, "4 ADR(s), 2 citation(s)");
  EXPECT_EQ(count_adr_records(ws.path()), 4u);

  put_registry(ws, {});
  EXPECT_EQ(count_adr_records(ws.path()), 0u);

  // A registry that does not load fails the check instead of passing it on the documents.
  ws.write(".vellix/registries/adr.vx", "garbage");
  auto invalid = check();
  EXPECT_EQ(invalid.state, RegistryCheckState::Failed);
  EXPECT_EQ(invalid.summary, "registry is invalid");
  ASSERT_EQ(invalid.findings.size(), 1u);
  EXPECT_EQ(invalid.findings[0].rfind("read " + managed_file(ws) + ": ", 0), 0u) << invalid.findings[0];
  EXPECT_EQ(count_adr_records(ws.path()), 3u);  // the count falls back to the documents
  ASSERT_TRUE(os::remove_tree(ws / "design").ok());
  EXPECT_EQ(check().state, RegistryCheckState::Failed);
  EXPECT_EQ(count_adr_records(ws.path()), std::nullopt);
}

}  // namespace
}  // namespace vellix::manage::adr
