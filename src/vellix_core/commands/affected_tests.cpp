// commands — the `affected-tests` command: the tests that changed files reach, each with why it
// was selected, and one `cargo test` line that runs them (one file of the commands module; see
// handlers.hpp).
#include <fmt/format.h>

#include <string>
#include <vector>

#include "vellix_core/commands/handlers.hpp"
#include "vellix_core/graph/impact.hpp"
#include "vellix_core/search/llm.hpp"

namespace vellix::commands {

namespace {

std::string render_affected_tests_text(const llm::AffectedTestSelection& selection, std::size_t file_count,
                                       const std::vector<std::string>& notes) {
  const std::vector<reports::AffectedTest>& tests = selection.tests;
  std::string note_lines;
  for (const std::string& note : notes) note_lines += fmt::format("# {}\n", note);
  if (tests.empty()) return fmt::format("# no tests affected by {} file(s)\n", file_count) + note_lines;
  // A cut list says how many it leaves out.
  const std::string count = selection.total > tests.size() ? fmt::format("{} of {}", tests.size(), selection.total)
                                                           : fmt::format("{}", tests.size());
  std::string out =
      fmt::format("# {} test(s) affected by {} changed file(s) (with selection reason):\n", count, file_count) +
      note_lines;
  std::vector<std::string> ids;
  ids.reserve(tests.size());
  for (const reports::AffectedTest& test : tests) {
    out += fmt::format("#   {} \u2014 {}\n", test.id, test.rationale.reason);
    ids.push_back(test.id);
  }
  out += '\n';
  // Names that a shell would act on are quoted, as in each test's own command.
  out += graph::impact::combined_test_command(ids);
  out += '\n';
  return out;
}

}  // namespace

ExitStatus run_affected_tests(Io& io, const Root& root, const cli::cmd::AffectedTests& command) {
  auto output = parse_output_format(command.format, io.err);
  if (!output.ok()) return output.error();
  auto graph = load_workspace_graph_or_exit(root, command.graph, io.err);
  if (!graph.ok()) return graph.error();
  if (command.files.empty()) {
    io.err << "affected-tests: --files <a.rs,b.rs> required\n";
    return kExitUsage;
  }

  const llm::AffectedTestSelection tests =
      llm::affected_tests_for_files(*graph, command.files, static_cast<uint64_t>(command.max_items));
  if (*output == OutputFormat::Json) {
    io.out << reports::write_affected_test_list_json(tests.tests) << '\n';
  } else {
    io.out << render_affected_tests_text(tests, command.files.size(),
                                         graph::impact::unknown_file_notes(*graph, command.files));
  }
  return kExitSuccess;
}

}  // namespace vellix::commands
