// The output conventions of the registry commands: the check report and its exit status per
// format and state, the write-plan line with its dry-run diff, the "Error: ..." exit, and the
// legacy-import note.
#include "vellix_core/commands/registry_output.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "vellix_core/registries/manage/registry_io.hpp"

namespace registry_output_test {

namespace cmd = vellix::commands;
namespace rio = vellix::manage::registry_io;

// Gives each check its own pair of streams, so text from one case cannot leak into the comparison
// of the next.
struct Captured {
  std::ostringstream out;
  std::ostringstream err;
  // Must stay declared after out and err: members are initialised in declaration order, and the
  // tests read back from those two streams what a command wrote through io.
  cmd::Io io{out, err};
};

// Only the Failed state carries a finding; surface, source and summary stay the same, so a
// difference between cases comes from the state alone.
rio::RegistryCheckReport report(rio::RegistryCheckState state) {
  rio::RegistryCheckReport r;
  r.surface = "adr";
  r.state = state;
  r.source = rio::RegistrySource::managed(".vellix/registries/adr.vx");
  if (state == rio::RegistryCheckState::Failed) r.findings = {"duplicate ADR ID `ADR-0001`"};
  r.summary = "2 ADR(s), 0 citation(s)";
  return r;
}

TEST(PrintRegistryCheckReport, StatusFollowsStateAndFormat) {
  using State = rio::RegistryCheckState;
  struct Case {
    State state;
    const char* format;
    int status;
  };
  // Status 1 is kept for a failed check in a known format. An unknown format outranks the state:
  // Failed with yaml gives 2, not 1. Format names are case-sensitive, so JSON gives 2 as well, and
  // an empty name does not fall back to text.
  const Case cases[] = {
      {State::Ok, "text", 0},     {State::Skipped, "text", 0}, {State::Failed, "text", 1},
      {State::Ok, "json", 0},     {State::Skipped, "json", 0}, {State::Failed, "json", 1},
      {State::Failed, "yaml", 2}, {State::Ok, "JSON", 2},      {State::Ok, "", 2},
  };
  for (const Case& c : cases) {
    Captured cap;
    const rio::RegistryCheckReport r = report(c.state);
    EXPECT_EQ(cmd::print_registry_check_report(cap.io, r, c.format), c.status) << c.format;
    // Copied into a std::string so that == compares characters; on the raw pointers it would
    // compare addresses.
    const std::string format = c.format;
    if (format == "text") {
      EXPECT_EQ(cap.out.str(), rio::render_registry_check_text(r));
      EXPECT_EQ(cap.err.str(), "");
    } else if (format == "json") {
      // The expected text comes from the library's own writer, so this pins the stream and the
      // closing newline, not the wording of the report.
      EXPECT_EQ(cap.out.str(), cmd::to_pretty_json(rio::write_registry_check_report_json(r)) + "\n");
      EXPECT_EQ(cap.err.str(), "");
    } else {
      EXPECT_EQ(cap.out.str(), "");
      EXPECT_EQ(cap.err.str(), "Error: unknown output format `" + format + "`\nValid formats: text, json\n");
    }
  }
}

TEST(PrintWritePlan, ActionWordsAndTheDryRunDiff) {
  using Status = rio::RegistryWriteStatus;
  rio::RegistryWritePreview p;
  p.display_path = "/ws/.vellix/registries/adr.vx";
  // Shared by all cases. Against a previous text with "a": 1 only the middle of the three lines
  // differs, which is why that diff folds one line above and one below.
  p.new_json = "{\n  \"a\": 2\n}\n";
  struct Case {
    Status status;
    bool dry_run;
    std::optional<std::string> previous;
    std::string want;
  };
  const std::string line = "adr accept: ";
  // A diff follows only when dry_run is set and something would change; Unchanged prints the same
  // line either way. Created has no previous text, so all three lines are additions. The
  // kPreviousNotContainer marker yields one omission line, and again the whole new text is added.
  const std::vector<Case> cases = {
      {Status::Unchanged, false, p.new_json, line + "unchanged /ws/.vellix/registries/adr.vx\n"},
      {Status::Unchanged, true, p.new_json, line + "unchanged /ws/.vellix/registries/adr.vx\n"},
      {Status::Created, false, std::nullopt, line + "created /ws/.vellix/registries/adr.vx\n"},
      {Status::Created, true, std::nullopt,
       line + "would create /ws/.vellix/registries/adr.vx\n+ {\n+   \"a\": 2\n+ }\n"},
      {Status::Updated, false, "{\n  \"a\": 1\n}\n", line + "updated /ws/.vellix/registries/adr.vx\n"},
      {Status::Updated, true, "{\n  \"a\": 1\n}\n",
       line +
           "would update /ws/.vellix/registries/adr.vx\n  @@ 1 unchanged line(s) above @@\n-   \"a\": 1\n+   \"a\": 2\n"
           "  @@ 1 unchanged line(s) below @@\n"},
      {Status::Updated, true, std::string(rio::kPreviousNotContainer),
       line + "would update /ws/.vellix/registries/adr.vx\n- (previous non-VXB registry content omitted)\n+ {\n+   "
              "\"a\": 2\n+ }\n"},
  };
  for (const Case& c : cases) {
    // The one preview is reused, so each round must set both status and previous_json or it would
    // inherit them from the case before.
    p.status = c.status;
    p.previous_json = c.previous;
    Captured cap;
    cmd::print_write_plan(cap.io, "adr accept", p, c.dry_run);
    EXPECT_EQ(cap.out.str(), c.want);
    EXPECT_EQ(cap.err.str(), "");
  }

  // Several previews: one plan each, in order, with one label.
  rio::RegistryWritePreview second = p;
  // The copy was made after the loop, so it still holds the previous_json of the last case, as p
  // does. That does not show below: dry_run is false, so no diff is printed.
  second.display_path = "/ws/b.vx";
  second.status = Status::Unchanged;
  p.status = Status::Created;
  Captured cap;
  const std::vector<rio::RegistryWritePreview> both = {p, second};
  cmd::print_write_plans(cap.io, "landmines import", both, false);
  EXPECT_EQ(cap.out.str(),
            "landmines import: created /ws/.vellix/registries/adr.vx\nlandmines import: unchanged /ws/b.vx\n");
}

TEST(ExitWithError, OneLineOnStandardErrorAndStatusTwo) {
  Captured cap;
  EXPECT_EQ(cmd::exit_with_error(cap.io, "ADR `ADR-0009` not found"), 2);
  EXPECT_EQ(cap.out.str(), "");
  EXPECT_EQ(cap.err.str(), "Error: ADR `ADR-0009` not found\n");
}

TEST(CheckLegacyImportPath, NotesEveryOtherSpelling) {
  const std::string canonical = "design/landmines.md";
  struct Case {
    std::string given;
    std::string shown;  // empty: no note
  };
  // Apart from turning backslashes into slashes, no spelling is resolved: a leading ./, an
  // absolute path and different letter case each draw the note. The note shows the converted form,
  // and the lone byte FF appears as U+FFFD, encoded EF BF BD.
  const std::vector<Case> cases = {
      {"design/landmines.md", ""},
      {"design\\landmines.md", ""},  // backslashes are normalised
      {"./design/landmines.md", "./design/landmines.md"},
      {"/ws/design/landmines.md", "/ws/design/landmines.md"},
      {"Design/Landmines.md", "Design/Landmines.md"},
      {".\\design\\landmines.md", "./design/landmines.md"},
      {"design/\xff.md", "design/\xef\xbf\xbd.md"},  // not UTF-8: shown lossily
  };
  for (const Case& c : cases) {
    Captured cap;
    cmd::check_legacy_import_path(cap.io, c.given, canonical);
    EXPECT_EQ(cap.out.str(), "");
    const std::string want =
        c.shown.empty()
            ? ""
            : "note: FP1 imports from the canonical legacy path `design/landmines.md`; ignoring `" + c.shown + "`\n";
    EXPECT_EQ(cap.err.str(), want) << c.given;
  }
}

}  // namespace registry_output_test
