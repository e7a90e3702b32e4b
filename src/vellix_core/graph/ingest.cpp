// platform::ingest — the shared reading steps, the three line-based readers (Cargo messages,
// libtest events, LCOV) and the JSON form of the records. The XML readers are in ingest_xml.cpp.
#include "vellix_core/graph/ingest.hpp"

#include <fmt/format.h>

#include <charconv>
#include <vector>

#include "base/json/read.hpp"
#include "base/os/fs.hpp"
#include "base/text.hpp"
#include "base/time.hpp"

namespace vellix::platform::ingest {

namespace {

os::Error too_large_error() {
  return os::refusal(os::Error::Kind::TooLarge, fmt::format("file is larger than {} bytes", kMaxInputBytes));
}

// Calls f(line) for each line of the file, streamed in chunks so that a reader holds one line at
// a time and never the whole text: lines split at "\n", one "\r" before it dropped, no empty line
// after a final "\n", each line decoded lossily and trimmed of Unicode white space. Decoding line
// by line gives the text decoding the whole file would: no invalid sequence reaches past a "\n".
template <class F>
Status<IngestError> for_each_input_line(const std::string& path, F&& f) {
  if (auto info = os::stat(path, /*follow_symlinks=*/true);
      info.ok() && info->kind == os::FileKind::File && info->size > kMaxInputBytes)
    return Err(IngestError{path, too_large_error()});
  std::string lossy;
  auto line_done = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (text::is_valid_utf8(line)) return f(text::trim(line));
    lossy = text::from_utf8_lossy(line);
    f(text::trim(lossy));
  };
  std::string pending;  // the start of a line that the next chunk continues
  uint64_t total = 0;
  bool too_large = false;
  std::vector<char> buffer(std::size_t{1} << 18);
  auto read = os::read_file_chunked(path, buffer, [&](std::string_view chunk) {
    total += chunk.size();
    too_large = too_large || total > kMaxInputBytes;  // the file grew after the size check
    if (too_large) return;
    std::size_t start = 0;
    for (std::size_t nl = chunk.find('\n'); nl != std::string_view::npos; nl = chunk.find('\n', start)) {
      if (pending.empty()) {
        line_done(chunk.substr(start, nl - start));
      } else {
        pending.append(chunk.substr(start, nl - start));
        line_done(pending);
        pending.clear();
      }
      start = nl + 1;
    }
    pending.append(chunk.substr(start));
  });
  if (!read.ok()) return Err(IngestError{path, std::move(read).error()});
  if (too_large) return Err(IngestError{path, too_large_error()});
  if (!pending.empty()) line_done(pending);
  return ok_unit();
}

// The JSON-object line readers look at a few members and skip the rest unread into a tree. A
// member repeated in one object counts with its last value, as a parsed tree would hold it.

// The next value as a string, or nullopt when it is some other (well-formed) value.
bool read_string_or_none(json::Reader& r, std::optional<std::string>& out) {
  auto kind = r.peek();
  if (!kind.ok()) return false;
  if (*kind != json::Kind::String) {
    out.reset();
    return r.skip_value().ok();
  }
  auto s = r.read_string();
  if (!s.ok()) return false;
  out = std::string(*s);
  return true;
}

// The string member `member` of the next value when that is an object, else nullopt.
bool read_nested_string(json::Reader& r, std::string_view member, std::optional<std::string>& out) {
  out.reset();
  auto kind = r.peek();
  if (!kind.ok()) return false;
  if (*kind != json::Kind::Object) return r.skip_value().ok();
  if (!r.begin_object().ok()) return false;
  for (;;) {
    auto key = r.next_key();
    if (!key.ok()) return false;
    if (!*key) return true;
    const bool wanted = **key == member;
    if (wanted ? !read_string_or_none(r, out) : !r.skip_value().ok()) return false;
  }
}

// Reads `line` as one JSON object, handing each member's key to `member(key, reader)`, which
// reads or skips its value. False when the line is not exactly one well-formed object.
template <class F>
bool read_object_line(std::string_view line, F&& member) {
  json::Reader r(line);
  if (!r.begin_object().ok()) return false;
  for (;;) {
    auto key = r.next_key();
    if (!key.ok()) return false;
    if (!*key) break;
    if (!member(**key, r)) return false;
  }
  return r.finish().ok();
}

bool is_object_line(std::string_view line) { return !line.empty() && line.front() == '{'; }

// An unsigned 64-bit decimal with an optional leading "+", nothing else.
std::optional<uint64_t> parse_unsigned(std::string_view t) {
  if (t.starts_with('+')) t.remove_prefix(1);
  uint64_t v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

}  // namespace

std::string_view evidence_kind_json_name(EvidenceKind kind) {
  switch (kind) {
    case EvidenceKind::CompilerDiagnostic: return "compiler_diagnostic";
    case EvidenceKind::TestResult: return "test_result";
    case EvidenceKind::Coverage: return "coverage";
  }
  return "test_result";
}

std::string_view evidence_kind_label(EvidenceKind kind) {
  switch (kind) {
    case EvidenceKind::CompilerDiagnostic: return "CompilerDiagnostic";
    case EvidenceKind::TestResult: return "TestResult";
    case EvidenceKind::Coverage: return "Coverage";
  }
  return "TestResult";
}

std::string IngestError::text() const {
  if (error.kind == os::Error::Kind::TooLarge)
    return fmt::format("{}: file is larger than {} bytes", path, kMaxInputBytes);
  return fmt::format("{}: {}", path, error.message);
}

Result<std::string, IngestError> read_input(const std::string& path) {
  auto bytes = os::read_file(path, kMaxInputBytes);
  if (!bytes.ok()) return Err(IngestError{path, std::move(bytes).error()});
  // Valid text (the usual case) is kept as read, without a second copy.
  if (text::is_valid_utf8(*bytes)) return std::move(bytes).value();
  return text::from_utf8_lossy(*bytes);
}

RecordMaker::RecordMaker(EvidenceKind kind, std::string_view producer, float confidence, bool fallback,
                         std::string source)
    : kind_(kind), producer_(producer), confidence_(confidence), fallback_(fallback), source_(std::move(source)) {}

void RecordMaker::emit(Records& out, std::string target, std::string detail) {
  const time::Timestamp now = time::now();
  if (now.seconds != stamp_seconds_) {
    stamp_seconds_ = now.seconds;
    stamp_ = time::format_rfc3339_z(now);
  }
  EvidenceRecord& r = out.emplace_back();
  r.kind = kind_;
  r.producer = std::string(producer_);
  r.source_artifact = source_;
  r.timestamp = stamp_;
  r.target = std::move(target);
  r.detail = std::move(detail);
  r.confidence = confidence_;
  r.fallback = fallback_;
}

std::string format_percent(double percent) { return fmt::format("{:.1f}", percent); }

Result<Records, IngestError> parse_cargo_json(const std::string& path) {
  RecordMaker maker(EvidenceKind::CompilerDiagnostic, "cargo", 0.95f, false, path);
  Records out;
  auto read = for_each_input_line(path, [&](std::string_view line) {
    if (!is_object_line(line)) return;
    std::optional<std::string> reason, message, target;
    const bool parsed = read_object_line(line, [&](std::string_view key, json::Reader& r) {
      if (key == "reason") return read_string_or_none(r, reason);
      if (key == "message") return read_nested_string(r, "message", message);
      if (key == "target") return read_nested_string(r, "name", target);
      return r.skip_value().ok();
    });
    if (!parsed || reason != "compiler-message" || !message || !target) return;
    maker.emit(out, std::move(*target), std::move(*message));
  });
  if (!read.ok()) return Err(std::move(read).error());
  return out;
}

Result<Records, IngestError> parse_cargo_test_json(const std::string& path) {
  RecordMaker maker(EvidenceKind::TestResult, "cargo-test", 0.95f, false, path);
  Records out;
  auto read = for_each_input_line(path, [&](std::string_view line) {
    if (!is_object_line(line)) return;
    std::optional<std::string> event, name;
    const bool parsed = read_object_line(line, [&](std::string_view key, json::Reader& r) {
      if (key == "event") return read_string_or_none(r, event);
      if (key == "name") return read_string_or_none(r, name);
      return r.skip_value().ok();
    });
    if (!parsed || !event || (*event != "ok" && *event != "failed" && *event != "ignored")) return;
    maker.emit(out, name ? std::move(*name) : std::string("(unknown)"), std::move(*event));
  });
  if (!read.ok()) return Err(std::move(read).error());
  return out;
}

Result<Records, IngestError> parse_lcov(const std::string& path) {
  RecordMaker maker(EvidenceKind::Coverage, "lcov", 0.95f, false, path);
  Records out;
  std::optional<std::string> current;
  uint64_t instrumented = 0, hit = 0;
  auto read = for_each_input_line(path, [&](std::string_view line) {
    if (line.size() < 3) return;
    if (line.starts_with("SF:")) {
      current = std::string(line.substr(3));
      instrumented = 0;
      hit = 0;
    } else if (line.starts_with("DA:")) {
      const std::size_t comma = line.find(',', 3);
      if (comma == std::string_view::npos) return;
      const std::optional<uint64_t> hits = parse_unsigned(line.substr(comma + 1));
      if (!hits) return;
      ++instrumented;
      if (*hits > 0) ++hit;
    } else if (line == "end_of_record" && current) {
      const double percent =
          instrumented > 0 ? static_cast<double>(hit) / static_cast<double>(instrumented) * 100.0 : 0.0;
      maker.emit(out, std::move(*current), fmt::format("{}/{} ({}%)", hit, instrumented, format_percent(percent)));
      current.reset();
    }
  });
  if (!read.ok()) return Err(std::move(read).error());
  return out;
}

json::Value evidence_record_to_json_value(const EvidenceRecord& r) {
  json::Object o;
  o.set("kind", evidence_kind_json_name(r.kind));
  o.set("producer", r.producer);
  if (r.producer_version) o.set("producer_version", *r.producer_version);
  o.set("source_artifact", r.source_artifact);
  o.set("timestamp", r.timestamp);
  o.set("target", r.target);
  o.set("detail", r.detail);
  o.set("confidence", json::Value::f32(r.confidence));
  o.set("fallback", r.fallback);
  return json::Value(std::move(o));
}

json::Value evidence_records_to_json_value(const Records& records) {
  json::Array a;
  a.reserve(records.size());
  for (const EvidenceRecord& r : records) a.push_back(evidence_record_to_json_value(r));
  return json::Value(std::move(a));
}

}  // namespace vellix::platform::ingest
