// commands — the `ingest` command: one result file of an outside build, test or coverage tool
// read into evidence records and printed as text or as a JSON array. It reads the file and
// nothing else; the input path is used relative to the current directory and echoed as given
// (one file of the commands module; see handlers.hpp).
#include <fmt/format.h>

#include <string>
#include <string_view>

#include "vellix_core/commands/handlers.hpp"
#include "vellix_core/graph/ingest.hpp"

namespace vellix::commands {

namespace ingest = platform::ingest;

namespace {

using Reader = Result<ingest::Records, ingest::IngestError> (*)(const std::string&);

// The reader of an input format or its alias, exact and case-sensitive.
Reader reader_for(std::string_view format) {
  if (format == "cargo-json" || format == "cargo") return ingest::parse_cargo_json;
  if (format == "cargo-test-json" || format == "cargo-test") return ingest::parse_cargo_test_json;
  if (format == "junit-xml" || format == "junit") return ingest::parse_junit_xml;
  if (format == "lcov") return ingest::parse_lcov;
  if (format == "cobertura") return ingest::parse_cobertura;
  return nullptr;
}

constexpr std::size_t kShownRecords = 20;

std::string render_ingest_text(const ingest::Records& records, std::string_view input) {
  std::string out = fmt::format("ingested {} record(s) from {}\n", records.size(), input);
  for (std::size_t i = 0; i < records.size() && i < kShownRecords; ++i) {
    const ingest::EvidenceRecord& r = records[i];
    out += fmt::format("  [{}] {} \u2192 {}\n", ingest::evidence_kind_label(r.kind), r.target, r.detail);
  }
  if (records.size() > kShownRecords) out += fmt::format("  ... and {} more\n", records.size() - kShownRecords);
  return out;
}

}  // namespace

ExitStatus run_ingest(Io& io, const Root&, const cli::cmd::Ingest& command) {
  auto format = parse_output_format(command.output_format, io.err);
  if (!format.ok()) return format.error();
  const Reader read = reader_for(command.format);
  if (read == nullptr) {
    io.err << fmt::format("ingest: unknown format `{}`\n", command.format)
           << "supported: cargo-json, cargo-test-json, junit-xml, lcov, cobertura\n";
    return kExitUsage;
  }
  const std::string input = command.input.string();
  auto records = read(input);
  if (!records.ok()) {
    io.err << fmt::format("ingest failed: {}\n", records.error().text());
    return kExitFailure;
  }
  if (*format == OutputFormat::Json)
    io.out << to_pretty_json(ingest::evidence_records_to_json_value(*records)) << "\n";
  else
    io.out << render_ingest_text(*records, input);
  return kExitSuccess;
}

}  // namespace vellix::commands
