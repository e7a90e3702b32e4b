// platform::ingest: the report files of outside build, test and coverage tools as uniform
// evidence records.
//
// Five readers, one per format: Cargo build messages and libtest events (one JSON object per
// line), JUnit XML, LCOV tracefiles and Cobertura XML. Each reads one regular file of at most
// kMaxInputBytes, decodes it as UTF-8 lossily, and returns the records of the items it recognises
// in input order. Malformed content is skipped, never an error; only a file that cannot be read
// is. Nothing is written or stored.
//
// The XML readers parse the document (pugixml: no DTD processing, no external entities) and see
// every element whatever its attribute order or quoting, with references decoded. Only a document
// that does not parse falls back to a regular-expression scan of the text, which the records mark
// with `fallback`; the JUnit scan cannot see a test's outcome and says "unknown".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "base/os/error.hpp"
#include "base/result.hpp"

namespace vellix::platform::ingest {

enum class EvidenceKind : uint8_t { CompilerDiagnostic, TestResult, Coverage };

// "compiler_diagnostic", "test_result", "coverage".
std::string_view evidence_kind_json_name(EvidenceKind kind);
// "CompilerDiagnostic", "TestResult", "Coverage": the kind as text reports print it.
std::string_view evidence_kind_label(EvidenceKind kind);

struct EvidenceRecord {
  EvidenceKind kind = EvidenceKind::TestResult;
  std::string producer;                         // "cargo", "cargo-test", "junit", "lcov", "cobertura"
  std::optional<std::string> producer_version;  // none of the readers sets it
  std::string source_artifact;                  // the input path exactly as the caller gave it
  std::string timestamp;                        // when the record was made: UTC, whole seconds, "Z"
  std::string target;
  std::string detail;
  float confidence = 0;
  bool fallback = false;

  friend bool operator==(const EvidenceRecord&, const EvidenceRecord&) = default;
};

// The largest input a reader takes: 1 GiB.
inline constexpr uint64_t kMaxInputBytes = uint64_t{1} << 30;

struct IngestError {
  std::string path;
  os::Error error;
  // "{path}: {reason}"; a file over the cap reads "{path}: file is larger than 1073741824 bytes".
  std::string text() const;
};

using Records = std::vector<EvidenceRecord>;

Result<Records, IngestError> parse_cargo_json(const std::string& path);
Result<Records, IngestError> parse_cargo_test_json(const std::string& path);
Result<Records, IngestError> parse_junit_xml(const std::string& path);
Result<Records, IngestError> parse_lcov(const std::string& path);
Result<Records, IngestError> parse_cobertura(const std::string& path);

// {kind, producer, producer_version (only when set), source_artifact, timestamp, target, detail,
// confidence (the shortest text of the 32-bit value), fallback}.
json::Value evidence_record_to_json_value(const EvidenceRecord& record);
json::Value evidence_records_to_json_value(const Records& records);

// ---- Shared by the readers (ingest.cpp and ingest_xml.cpp) ----

// The whole file as valid UTF-8 (invalid sequences replaced), or the read error: what the XML
// readers parse. The line readers stream the file instead and never hold all of it.
Result<std::string, IngestError> read_input(const std::string& path);

// Makes records of one reader: fixed kind, producer, confidence and fallback, the source path, and
// a timestamp taken as each record is made.
class RecordMaker {
 public:
  RecordMaker(EvidenceKind kind, std::string_view producer, float confidence, bool fallback, std::string source);
  void emit(Records& out, std::string target, std::string detail);

 private:
  EvidenceKind kind_;
  std::string_view producer_;
  float confidence_;
  bool fallback_;
  std::string source_;
  int64_t stamp_seconds_ = -1;  // the second `stamp_` spells
  std::string stamp_;
};

// A percentage with one digit after the decimal point, as printf's "%.1f" writes it.
std::string format_percent(double percent);

}  // namespace vellix::platform::ingest
