/*
 * Exercises the storage of registries from the reader through the writer to the lock and the check
 * reports. A registry is wrapped in an envelope with its name and schema version, encoded as CBOR
 * and stored in a binary container under the workspace. Tests either save through the public
 * writers or place hand-made bytes at the managed path, then compare results and full error texts.
 * Writing first makes a preview holding a status and the old and new JSON, which a dry run returns
 * without touching the disk. Each test has its own temporary workspace, but the decoded size limit
 * is shared state that must be restored.
 */
#include "vellix_core/registries/manage/registry_io.hpp"
#include "vellix_core/checks/manage/layers.hpp"
#include "vellix_core/registries/manage/registry_io_features.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/cbor.hpp"
#include "base/json/write.hpp"
#include "base/os/fs.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/artifacts/vxb.hpp"

namespace vellix::manage::registry_io {
namespace {

namespace fs = std::filesystem;
using vellix::testing::TempDir;

// All values except the title are fixed, so two calls with the same title give equal registries
// and identical encoded bytes. The tests for unchanged files depend on that.
adr::AdrRegistry sample_adr(std::string title = "Use a container") {
  adr::AdrRegistry r;
  r.schema_version = 1;
  adr::AdrRecord rec;
  rec.id = "ADR-0001";
  rec.title = std::move(title);
  rec.status = "accepted";
  rec.created_at = "2026-01-02T03:04:05Z";
  rec.body = "Because.";
  r.adr.push_back(rec);
  return r;
}

std::string registry_file(const TempDir& ws, std::string_view name) {
  return managed_registry_path(ws.path(), name).string();
}

// Places raw bytes at a path, past the registry writer and its checks, and creates missing parent
// directories. A failing ASSERT here ends only this helper, not the test that called it.
void put_bytes(const std::string& path, std::string_view bytes) {
  ASSERT_TRUE(os::write_atomic(path, bytes, {.create_parents = true}).ok());
}

// Wraps a value in a container whose header the caller can vary, which makes well-formed
// containers with the wrong kind or content. If encoding fails, the test is marked as failed and
// an empty string is returned.
std::string container_of(const json::Value& v, vxb::ArtifactKind kind = vxb::ArtifactKind::ManagedRegistry,
                         uint8_t flags = vxb::kFlagsStructured, uint32_t schema = 1) {
  auto bytes = vxb::encode_container(kind, schema, flags, cbor::encode(v));
  EXPECT_TRUE(bytes.ok());
  return bytes.value_or("");
}

// Goes through the record table of AdrRegistry, so the payload has the same field names as a saved
// registry without going through a file.
json::Value adr_payload_value() {
  auto reg = sample_adr();
  return records::read::write_record(records::read::table_of<adr::AdrRegistry>(), &reg);
}

// Returns 0 when the path cannot be examined. A changed inode tells that a file was replaced, even
// if its content is the same.
uint64_t inode_of(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A directory that cannot be listed gives an empty list, so compare with the exact names expected
// rather than only looking for a name that should be absent.
std::vector<std::string> dir_names(const std::string& dir) {
  std::vector<std::string> out;
  auto entries = os::list_dir(dir);
  if (entries.ok())
    for (const auto& e : *entries) out.push_back(e.name);
  return out;
}

// ---------------------------------------------------------------------------------------------

TEST(RegistryTable, SurfaceConstants) {
  EXPECT_EQ(surface_registry_name(ManagedSurface::QualityBaseline), "quality-baseline");
  EXPECT_EQ(surface_managed_path(ManagedSurface::DocSymbols), ".vellix/registries/doc-symbols.vx");
  auto legacy = surface_legacy_paths(ManagedSurface::QualityBaseline);
  ASSERT_EQ(legacy.size(), 2u);
  EXPECT_EQ(legacy[0], "vellix.quality-baseline.json");
  EXPECT_EQ(legacy[1], ".vellix/quality-baseline.json");
  // The display path is a single choice out of the legacy paths, and for this surface it is the
  // second one, not the one that is looked up first.
  EXPECT_EQ(surface_legacy_display_path(ManagedSurface::QualityBaseline), ".vellix/quality-baseline.json");
  EXPECT_EQ(surface_legacy_paths(ManagedSurface::Adr).size(), 1u);
  EXPECT_EQ(managed_registry_path("/ws", "features"), fs::path("/ws/.vellix/registries/features.vx"));
}

TEST(RegistryRead, AbsentWorkspaceGivesNoRegistries) {
  TempDir ws;
  // Absence is not an error: the outer result is ok and the optional inside it is empty.
  // Dereferencing the result also requires that it is ok.
  EXPECT_FALSE(read_managed_adr_registry(ws.path())->has_value());
  EXPECT_FALSE(read_managed_layer_registry(ws.path())->has_value());
  EXPECT_FALSE(read_managed_quality_baseline(ws.path())->has_value());
  EXPECT_FALSE(read_managed_landmine_registry(ws.path())->has_value());
  EXPECT_FALSE(read_managed_invariant_registry(ws.path())->has_value());
  EXPECT_FALSE(read_managed_doc_symbol_registry(ws.path())->has_value());
  EXPECT_FALSE(read_managed_findings_baseline(ws.path())->has_value());
  // This reader takes the path of the file itself, where the others take the workspace.
  EXPECT_FALSE(read_managed_feature_registry(ws / "features.vx")->has_value());
  // Reading must not create the registry directory as a side effect.
  EXPECT_FALSE(os::exists(ws / ".vellix"));
}

TEST(RegistryRead, ErrorTable) {
  TempDir ws;
  const std::string p = registry_file(ws, "adr");
  // An envelope with a valid payload but without its `registry` member, so that only the missing
  // field can cause the error.
  json::Object missing_registry;
  missing_registry.set("schema_version", json::Value(1));
  missing_registry.set("payload", adr_payload_value());
  // Each setup overwrites the same file just before it is read, so the cases do not depend on each
  // other. The lambdas capture the path and the object by reference, which is fine as both outlive
  // the loop.
  struct Case {
    const char* what;
    std::function<void()> setup;
    std::string expected;
  } cases[] = {
      {"json text of 19 bytes or more", [&] { put_bytes(p, "{\"registry\": \"adr\", \"x\": 1}"); },
       "read " + p + ": not a vellix binary container (bad magic)"},
      {"short text", [&] { put_bytes(p, "{}"); }, "read " + p + ": container truncated"},
      {"another artifact kind", [&] { put_bytes(p, container_of(json::Value(1), vxb::ArtifactKind::Graph)); },
       "read " + p + ": artifact kind mismatch: expected managed_registry, found graph"},
      {"raw payload",
       [&] {
         // The container itself is valid and of the right kind; only its flags mark the payload as
         // raw, which the structured reader must refuse instead of trying to parse it.
         auto bytes = vxb::encode_container(vxb::ArtifactKind::ManagedRegistry, 1, vxb::kFlagsRaw, "raw");
         put_bytes(p, bytes.value());
       },
       "read " + p + ": payload decode failed: artifact has a raw payload; use decode_raw"},
      {"missing envelope field", [&] { put_bytes(p, container_of(json::Value(missing_registry))); },
       "read " + p + ": payload decode failed: missing field `registry`"},
      {"not an envelope", [&] { put_bytes(p, container_of(json::Value("text"))); },
       "read " + p + ": payload decode failed: invalid type: string \"text\", expected struct Envelope"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.setup();
    auto r = read_managed_adr_registry(ws.path());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.expected);
  }
}

TEST(RegistryRead, InvalidCborPayload) {
  TempDir ws;
  const std::string p = registry_file(ws, "adr");
  // In CBOR the byte 0xff is the break code, which cannot begin an item. The container is intact,
  // so the failure must come from decoding the payload.
  auto bytes = vxb::encode_container(vxb::ArtifactKind::ManagedRegistry, 1, vxb::kFlagsStructured, "\xff\xff");
  put_bytes(p, bytes.value());
  auto r = read_managed_adr_registry(ws.path());
  ASSERT_FALSE(r.ok());
  // Only the prefix is compared, which leaves the wording of the CBOR decoder free to change.
  EXPECT_EQ(r.error().rfind("read " + p + ": payload decode failed: ", 0), 0u) << r.error();
}

// Registries are read straight from the CBOR; every payload, malformed ones included, must come
// out exactly as reading it through a value tree did: the same record or the same message, a
// fault of the CBOR anywhere winning over a record fault before it.
TEST(RegistryRead, StreamedReadAgreesWithTheValueTree) {
  TempDir ws;
  const std::string p = registry_file(ws, "adr");
  // The positional envelope: registry name, schema version, payload, in that order.
  const std::string good =
      cbor::encode(json::Value(json::Array{json::Value("adr"), json::Value(1), adr_payload_value()}));
  // Writes the head of a CBOR map (major type 5) that announces three pairs, then the members as
  // given. The caller must supply three keys with their values, unless the case is meant to end
  // early.
  auto envelope_map = [](std::string_view members) {
    std::string out;
    cbor::append_head(out, 5, 3);
    return out + std::string(members);
  };
  // Encodes a CBOR text string (major type 3) with its byte length. The bytes are not checked, so
  // a case can put invalid UTF-8 in it.
  auto text = [](std::string_view t) {
    std::string out;
    cbor::append_head(out, 3, t.size());
    return out + std::string(t);
  };
  const std::string payload = cbor::encode(adr_payload_value());
  std::string deep;  // an unknown member nested past the decoder's limit
  // Each 0x81 byte opens an array with one element, so this nests 300 arrays around a single
  // integer 0.
  for (int i = 0; i < 300; ++i) deep += '\x81';
  deep += '\x00';
  const std::pair<const char*, std::string> cases[] = {
      {"valid positional", good},
      {"valid map",
       envelope_map(text("registry") + text("adr") + text("schema_version") + '\x01' + text("payload") + payload)},
      {"repeated key, later value valid",
       envelope_map(text("registry") + '\x07' + text("registry") + text("adr") + text("payload") + payload)},
      {"wrong type, then truncated", envelope_map(text("registry") + '\x07' + text("schema_version"))},
      {"wrong type, then trailing bytes", good.substr(0, good.size()) + "\x00"},
      {"wrong type, then bad UTF-8",
       envelope_map(text("registry") + '\x07' + text("schema_version") + '\x01' + text("x\xff"))},
      {"missing field, then nesting too deep",
       envelope_map(text("registry") + text("adr") + text("extra") + deep + text("schema_version") + '\x01')},
      {"unknown member claiming more than there is",
       envelope_map(text("extra") + "\xbb\x00\x00\x00\x00\xff\xff\xff\xff")},
      {"array claiming more than there is", std::string("\x9b\x00\x00\x00\x00\xff\xff\xff\xff")},
      {"payload of the wrong type",
       envelope_map(text("registry") + text("adr") + text("schema_version") + '\x01' + text("payload") + text("none"))},
  };
  // Both readers get the same file. The streamed one builds the record directly; the other first
  // builds the whole value and then converts it, and serves as the reference.
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    put_bytes(p, vxb::encode_container(vxb::ArtifactKind::ManagedRegistry, 1, vxb::kFlagsStructured, bytes).value());
    auto streamed = read_managed_adr_registry(ws.path());
    std::string tree_error;
    std::optional<adr::AdrRegistry> tree_record;
    auto value = read_registry_envelope_value(p);
    if (!value.ok()) {
      tree_error = value.error();
    } else {
      // The file was just written, so the optional inside the result is filled and may be
      // dereferenced twice.
      auto e = deserialize_registry_envelope_from_json_value<adr::AdrRegistry>(std::move(**value));
      if (e.ok())
        tree_record = std::move(e->payload);
      else
        tree_error = "read " + p + ": payload decode failed: " + e.error().message;
    }
    // On disagreement the message shows the error of the side that failed. This must be an ASSERT,
    // since the lines below dereference both results when the streamed read succeeded.
    ASSERT_EQ(streamed.ok(), tree_record.has_value()) << (streamed.ok() ? tree_error : streamed.error());
    if (streamed.ok())
      EXPECT_EQ(**streamed, *tree_record);
    else
      EXPECT_EQ(streamed.error(), tree_error);
  }
}

// A registry whose few kilobytes inflate past what any registry holds is refused before the
// payload is built.
TEST(RegistryRead, InflationBombIsRefused) {
  TempDir ws;
  const std::string p = registry_file(ws, "adr");
  const std::string bomb =
      vxb::encode_container(vxb::ArtifactKind::ManagedRegistry, 1, vxb::kFlagsStructured, std::string(128 << 20, '\0'))
          .value();
  // The zeros are 134217728 bytes, twice the limit of 67108864, yet the container stays below
  // 143360 bytes. The size of the file alone therefore cannot reveal the problem; the limit has to
  // apply to the decoded size.
  EXPECT_LT(bomb.size(), 140u << 10);
  put_bytes(p, bomb);
  auto r = read_managed_adr_registry(ws.path());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "read " + p + ": payload decompression failed: decoded payload exceeds 67108864 bytes");
}

// Only a missing file counts as no registry. Treating other read failures as absent would let a
// caller start from an empty registry while something is in the way.
TEST(RegistryRead, DirectoryAtThePathIsNotAbsent) {
  TempDir ws;
  ASSERT_TRUE(os::create_dirs(registry_file(ws, "adr")).ok());
  auto r = read_managed_adr_registry(ws.path());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "read " + registry_file(ws, "adr") + ": Is a directory");
}

TEST(RegistryRead, AnotherRegistrysFileIsRefused) {
  TempDir ws;
  landmines::LandmineRegistry lm;
  lm.schema_version = 1;
  ASSERT_TRUE(write_managed_landmine_registry(ws.path(), lm, false).ok());
  auto bytes = os::read_file(registry_file(ws, "landmines"), 1 << 20);
  // The copied container is valid in kind and format, so only the registry name inside the
  // envelope can tell that it is in the wrong place.
  put_bytes(registry_file(ws, "adr"), bytes.value());
  auto r = read_managed_adr_registry(ws.path());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "registry " + registry_file(ws, "adr") + " contains `landmines`, expected `adr`");
  EXPECT_TRUE(read_managed_landmine_registry(ws.path())->has_value());
}

TEST(RegistryRead, EnvelopeFormsAndVersions) {
  TempDir ws;
  // The map form of the envelope; the positional form follows below, and both must give the same
  // registry.
  json::Object v2;
  v2.set("registry", json::Value("adr"));
  v2.set("schema_version", json::Value(2));  // never compared
  v2.set("payload", adr_payload_value());
  put_bytes(registry_file(ws, "adr"), container_of(json::Value(v2)));
  auto r = read_managed_adr_registry(ws.path());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(**r, sample_adr());

  json::Array positional{json::Value("adr"), json::Value(1), adr_payload_value()};
  put_bytes(registry_file(ws, "adr"), container_of(json::Value(positional)));
  auto p = read_managed_adr_registry(ws.path());
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(**p, sample_adr());
}

// Adds sources from the weakest to the strongest without removing any, so each step proves that
// the new one takes precedence: the legacy file under .vellix, then the one at the workspace root,
// then the managed file.
TEST(RegistryLocate, SourcesInOrder) {
  TempDir ws;
  EXPECT_EQ(locate_registry_source(ws.path(), ManagedSurface::QualityBaseline), RegistrySource::none());
  ws.write(".vellix/quality-baseline.json", "{}");
  EXPECT_EQ(locate_registry_source(ws.path(), ManagedSurface::QualityBaseline),
            RegistrySource::legacy(".vellix/quality-baseline.json"));
  ws.write("vellix.quality-baseline.json", "{}");
  EXPECT_EQ(locate_registry_source(ws.path(), ManagedSurface::QualityBaseline),
            RegistrySource::legacy("vellix.quality-baseline.json"));
  ws.write(".vellix/registries/quality-baseline.vx", "");  // empty or damaged still counts
  EXPECT_EQ(locate_registry_source(ws.path(), ManagedSurface::QualityBaseline),
            RegistrySource::managed(".vellix/registries/quality-baseline.vx"));
  // A legacy source may be a directory as well as a file.
  ASSERT_TRUE(os::create_dirs(ws / "design/adr").ok());
  EXPECT_EQ(locate_registry_source(ws.path(), ManagedSurface::Adr), RegistrySource::legacy("design/adr"));
}

TEST(RegistrySourceJson, Forms) {
  // Without a source the path member is left out altogether, not written as null.
  EXPECT_EQ(json::to_pretty(write_registry_source_json(RegistrySource::none())), "{\n  \"kind\": \"none\"\n}");
  EXPECT_EQ(json::to_pretty(write_registry_source_json(RegistrySource::managed(".vellix/registries/adr.vx"))),
            "{\n  \"kind\": \"managed\",\n  \"path\": \".vellix/registries/adr.vx\"\n}");
}

// ---------------------------------------------------------------------------------------------

TEST(RegistryWrite, FirstSaveDryRunThenSaveThenUnchanged) {
  TempDir ws;
  // Follows one registry through its states: planned, created, then saved again with equal
  // content. The dry run comes first because it has to see a workspace without any registry.
  auto dry = write_managed_adr_registry(ws.path(), sample_adr(), true);
  ASSERT_TRUE(dry.ok()) << dry.error();
  EXPECT_EQ(dry->status, RegistryWriteStatus::Created);
  EXPECT_FALSE(dry->previous_json.has_value());
  EXPECT_FALSE(os::exists(ws / ".vellix"));  // not even the directory
  EXPECT_EQ(registry_write_status_word(dry->status, true), "would create");
  std::string plan = render_registry_write_plan("adr init", *dry, true);
  EXPECT_EQ(plan.rfind("adr init: would create " + registry_file(ws, "adr") + "\n+ {\n", 0), 0u) << plan;
  std::string diff = unified_line_diff("", dry->new_json);
  EXPECT_EQ(diff.rfind("+ {\n+   \"registry\": \"adr\",\n+   \"schema_version\": 1,\n", 0), 0u) << diff;
  // With no old content the diff must consist of additions alone.
  EXPECT_EQ(diff.find("\n- "), std::string::npos);

  auto saved = write_managed_adr_registry(ws.path(), sample_adr(), false);
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(saved->status, RegistryWriteStatus::Created);
  EXPECT_EQ(saved->new_json, dry->new_json);
  // The JSON ends with exactly one newline; the next check rules out a second.
  EXPECT_EQ(saved->new_json.back(), '\n');
  EXPECT_NE(saved->new_json[saved->new_json.size() - 2], '\n');
  EXPECT_EQ(saved->display_path, registry_file(ws, "adr"));
  auto back = read_managed_adr_registry(ws.path());
  ASSERT_TRUE(back.ok() && back->has_value());
  EXPECT_EQ(**back, sample_adr());

  EXPECT_EQ(render_registry_write_plan("adr init", *saved, false),
            "adr init: created " + registry_file(ws, "adr") + "\n");

  // An atomic write puts a new file in place of the old one, which would show as another inode.
  // The same inode after the second save means that nothing was written.
  uint64_t inode = inode_of(registry_file(ws, "adr"));
  auto again = write_managed_adr_registry(ws.path(), sample_adr(), false);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->status, RegistryWriteStatus::Unchanged);
  EXPECT_EQ(again->previous_json, again->new_json);
  EXPECT_EQ(inode_of(registry_file(ws, "adr")), inode);  // not rewritten
  auto unchanged_dry = write_managed_adr_registry(ws.path(), sample_adr(), true);
  ASSERT_TRUE(unchanged_dry.ok());
  EXPECT_EQ(render_registry_write_plan("adr add", *unchanged_dry, true),
            "adr add: unchanged " + registry_file(ws, "adr") + "\n");  // no diff
  // No temporary or lock file stays beside the registry after the saves.
  EXPECT_EQ(dir_names(ws / ".vellix/registries"), std::vector<std::string>{"adr.vx"});
}

TEST(RegistryWrite, UpdatePreviewDiffsTheOldEnvelope) {
  TempDir ws;
  ASSERT_TRUE(write_managed_adr_registry(ws.path(), sample_adr("Old title"), false).ok());
  auto dry = write_managed_adr_registry(ws.path(), sample_adr("New title"), true);
  ASSERT_TRUE(dry.ok());
  EXPECT_EQ(dry->status, RegistryWriteStatus::Updated);
  EXPECT_EQ(registry_write_status_word(dry->status, true), "would update");
  EXPECT_EQ(registry_write_status_word(dry->status, false), "updated");
  ASSERT_TRUE(dry->previous_json.has_value());
  // Only the title differs, so the diff shows one removed and one added line and folds the equal
  // lines on both sides into counts.
  std::string diff = unified_line_diff(*dry->previous_json, dry->new_json);
  EXPECT_NE(diff.find("-         \"title\": \"Old title\",\n+         \"title\": \"New title\",\n"), std::string::npos)
      << diff;
  EXPECT_NE(diff.find("unchanged line(s) above"), std::string::npos);
  EXPECT_NE(diff.find("unchanged line(s) below"), std::string::npos);
  // The dry run left the old content.
  EXPECT_EQ((*read_managed_adr_registry(ws.path()))->adr[0].title, "Old title");
}

// A dry run plans the same update a write makes, without encoding the new file; a file that holds
// the same payload in other bytes (stored uncompressed here) is still an update.
TEST(RegistryWrite, DryRunUpdateMatchesTheWrite) {
  TempDir ws;
  ASSERT_TRUE(write_managed_adr_registry(ws.path(), sample_adr("Old title"), false).ok());
  auto dry = write_managed_adr_registry(ws.path(), sample_adr("New title"), true);
  ASSERT_TRUE(dry.ok());
  // The dry run leaves new_bytes empty, so its preview must not be used to write the file; status,
  // JSON and path still equal those of the real write.
  EXPECT_EQ(dry->new_bytes, "");
  auto real = write_managed_adr_registry(ws.path(), sample_adr("New title"), false);
  ASSERT_TRUE(real.ok());
  EXPECT_EQ(real->status, dry->status);
  EXPECT_EQ(real->previous_json, dry->previous_json);
  EXPECT_EQ(real->new_json, dry->new_json);
  EXPECT_EQ(real->display_path, dry->display_path);

  const std::string payload = cbor::encode(adr_registry_envelope_to_json_value("adr", 1, sample_adr("New title")));
  put_bytes(registry_file(ws, "adr"),
            vxb::encode_container(vxb::ArtifactKind::ManagedRegistry, 1, 0x00, payload).value());
  // The dry run has to come first. The real write replaces the file with the usual encoding, after
  // which the same save counts as unchanged, as the check after the loop shows.
  for (bool dry_run : {true, false}) {
    auto same_payload = write_managed_adr_registry(ws.path(), sample_adr("New title"), dry_run);
    ASSERT_TRUE(same_payload.ok());
    EXPECT_EQ(same_payload->status, RegistryWriteStatus::Updated) << dry_run;
    // Status follows the stored bytes, not the JSON: both texts are equal here although the status
    // is Updated.
    EXPECT_EQ(same_payload->previous_json, same_payload->new_json) << dry_run;
  }
  auto settled = write_managed_adr_registry(ws.path(), sample_adr("New title"), true);
  ASSERT_TRUE(settled.ok());
  EXPECT_EQ(settled->status, RegistryWriteStatus::Unchanged);
}

TEST(RegistryWrite, LegacyJsonAtTheManagedPath) {
  TempDir ws;
  // The reader refuses such bytes as no container, but the writer treats them as old content to
  // replace. The preview holds a fixed note in place of the old text, so the diff does not print
  // foreign content.
  put_bytes(registry_file(ws, "adr"), "{\"adr\": []}\n");
  auto dry = write_managed_adr_registry(ws.path(), sample_adr(), true);
  ASSERT_TRUE(dry.ok());
  EXPECT_EQ(dry->status, RegistryWriteStatus::Updated);
  EXPECT_EQ(dry->previous_json, std::string(kPreviousNotContainer));
  std::string diff = unified_line_diff(*dry->previous_json, dry->new_json);
  EXPECT_EQ(diff.rfind("- (previous non-VXB registry content omitted)\n+ {\n", 0), 0u) << diff;
}

// What the reader would refuse as too large is not written, neither planned nor for real.
TEST(RegistryWrite, PayloadAboveTheReadLimitIsRefused) {
  TempDir ws;
  // The limit is kept outside the workspace and applies to later tests in the same process, so it
  // is saved here and put back at the end.
  const uint64_t limit = vxb::max_decoded_bytes(vxb::ArtifactKind::ManagedRegistry);
  auto small = write_managed_adr_registry(ws.path(), sample_adr(), false);
  ASSERT_TRUE(small.ok()) << small.error();
  const size_t size = cbor::encode(adr_registry_envelope_to_json_value("adr", 1, sample_adr())).size();
  // One byte below the size of the encoded envelope, the tightest limit that must still refuse it.
  // The registry is saved before this point, so the refusal also applies where the file already
  // holds the same content.
  vxb::set_max_decoded_bytes(vxb::ArtifactKind::ManagedRegistry, size - 1);
  const std::string want = "encode " + registry_file(ws, "adr") + ": payload is " + std::to_string(size) +
                           " bytes, above the " + std::to_string(size - 1) + " byte limit";
  for (bool dry_run : {true, false}) {
    // The check in this loop is an EXPECT on purpose of control flow: a failing ASSERT would leave
    // the test before the limit is restored.
    auto r = write_managed_adr_registry(ws.path(), sample_adr(), dry_run);
    EXPECT_EQ(r.ok() ? "<ok>" : r.error(), want);
  }
  vxb::set_max_decoded_bytes(vxb::ArtifactKind::ManagedRegistry, limit);
  EXPECT_TRUE(read_managed_adr_registry(ws.path()).ok());
}

TEST(RegistryWrite, FailedRenameLeavesOldStateAndNoTemporary) {
  TempDir ws;
  // A non-empty directory where the file should go: the rename over it fails.
  ws.write(".vellix/registries/adr.vx/keep", "x");
  auto r = write_managed_adr_registry(ws.path(), sample_adr(), false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("write " + registry_file(ws, "adr") + ": ", 0), 0u) << r.error();
  // The target is still the only entry, so the temporary file was removed after the failed rename,
  // and the file inside the directory is untouched.
  EXPECT_EQ(dir_names(ws / ".vellix/registries"), std::vector<std::string>{"adr.vx"});
  EXPECT_EQ(dir_names(registry_file(ws, "adr")), std::vector<std::string>{"keep"});
}

TEST(RegistryWrite, AtomicWriteNamesTemporariesInTheTargetDirectory) {
  TempDir ws;
  // A hand-built preview shows which parts the writer uses: it takes the bytes and the status,
  // creates the missing parent directories, and returns whether it wrote.
  RegistryWritePreview preview;
  preview.status = RegistryWriteStatus::Created;
  preview.new_bytes = "bytes";
  auto target = fs::path(ws / "sub/dir/file.vx");
  auto written = write_registry_file_atomic(target, preview);
  ASSERT_TRUE(written.ok()) << written.error().message;
  EXPECT_TRUE(*written);
  EXPECT_EQ(os::read_file(target.string(), 100).value_or(""), "bytes");
  EXPECT_EQ(dir_names(ws / "sub/dir"), std::vector<std::string>{"file.vx"});
  // With status Unchanged nothing is written and false is returned, even though the new bytes
  // differ from the file. The status decides, with no second comparison.
  preview.status = RegistryWriteStatus::Unchanged;
  preview.new_bytes = "other";
  EXPECT_FALSE(*write_registry_file_atomic(target, preview));
  EXPECT_EQ(os::read_file(target.string(), 100).value_or(""), "bytes");
}

TEST(RegistryDiff, Examples) {
  struct Case {
    const char* old_text;
    const char* new_text;
    const char* diff;
  } cases[] = {
      {"a\nb\n", "a\nb\n", "(no changes)\n"},
      {"a\nb\nc\n", "a\nb\nd\n", "  @@ 2 unchanged line(s) above @@\n- c\n+ d\n"},
      {"a\nb\nc\n", "a\nc\n", "  @@ 1 unchanged line(s) above @@\n- b\n  @@ 1 unchanged line(s) below @@\n"},
      {"x\nx\n", "x\n", "  @@ 1 unchanged line(s) above @@\n- x\n"},
      {"a\nb\n", "a\nb", "  @@ 2 unchanged line(s) above @@\n"},
      {"a\r\nb\r\n", "a\nb\n", "  @@ 2 unchanged line(s) above @@\n"},
      {"", "a\nb\n", "+ a\n+ b\n"},
      {"a\n", "", "- a\n"},
      {"a\nb\nc\n", "x\nb\ny\n", "- a\n- b\n- c\n+ x\n+ b\n+ y\n"},
      {"\n", "\n\n", "  @@ 1 unchanged line(s) above @@\n+ \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.old_text) + " -> " + c.new_text);
    EXPECT_EQ(unified_line_diff(c.old_text, c.new_text), c.diff);
  }
}

TEST(RegistryDisplayPath, Forms) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/ws/.vellix/registries/adr.vx", "/ws/.vellix/registries/adr.vx"},
      {"//?/C:\\work\\.vellix\\registries\\adr.vx", "C:/work/.vellix/registries/adr.vx"},
      {"\\\\?\\C:\\work\\adr.vx", "C:/work/adr.vx"},
      {"//?/UNC/server/share/adr.vx", "server/share/adr.vx"},
      {"rel/\xff.vx", "rel/\xEF\xBF\xBD.vx"},
  };
  for (const auto& c : cases) EXPECT_EQ(display_registry_path(c.in), c.out) << c.in;
}

TEST(RegistryWriteLock, ExcludesOtherHoldersAndNestsOnOneThread) {
  TempDir ws;
  // With false as second argument a missing registry directory is not created. The call still
  // succeeds, but the lock holds nothing, so callers that need exclusion must check holds().
  auto missing = RegistryWriteLock::acquire_for_workspace(ws.path(), false);
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->holds());
  EXPECT_FALSE(os::exists(ws / ".vellix"));

  auto lock = RegistryWriteLock::acquire_for_workspace(ws.path(), true);
  ASSERT_TRUE(lock.ok()) << lock.error().message;
  EXPECT_TRUE(lock->holds());
  {
    // A second hold on the same thread succeeds at once instead of waiting for the first. Its
    // release at the end of the block must leave the outer hold in force.
    auto nested = RegistryWriteLock::acquire_for_workspace(ws.path(), true);
    ASSERT_TRUE(nested.ok());
    // A save while the verb holds the lock does not deadlock on it.
    ASSERT_TRUE(write_managed_adr_registry(ws.path(), sample_adr(), false).ok());
  }
  std::string dir = ws / ".vellix/registries";
  // Tries the directory lock from another thread and without waiting, so a held lock gives false
  // instead of hanging the test. It uses the file lock directly, past the nesting of
  // RegistryWriteLock. The join comes before the return, so reading the flag is no data race.
  auto try_other = [&] {
    bool got = false;
    std::thread t([&] { got = os::FileLock::acquire(dir, os::FileLock::Mode::Exclusive, false).ok(); });
    t.join();
    return got;
  };
  EXPECT_FALSE(try_other());                                          // still held after the nested release
  // The right side is acquired before the assignment releases the old hold, so the lock stays held
  // throughout. Releasing it fully here would let another holder in between.
  lock = RegistryWriteLock::acquire_for_workspace(ws.path(), false);  // a new hold replacing the old one
  EXPECT_FALSE(try_other());
  { auto gone = std::move(lock).value(); }
  // The lock was moved into a local that has gone out of scope, so its hold has ended, although
  // the variable it was moved from still exists.
  EXPECT_TRUE(try_other());
}

// ---------------------------------------------------------------------------------------------

TEST(RegistryCheckReport, SkippedAdrReport) {
  auto r = skipped_registry_check_report(ManagedSurface::Adr);
  // Entries are added on purpose: the text of a skipped report must leave out findings and notes
  // even when the lists are filled.
  r.findings.push_back("never shown");
  r.notes.push_back("never shown");
  EXPECT_EQ(render_registry_check_text(r),
            "adr check\n"
            "=========\n"
            "source: none\n"
            "\n"
            "SKIPPED: skipped: no registry configured (neither .vellix/registries/adr.vx nor design/adr present)\n");
  r.findings.clear();
  r.notes.clear();
  // With both lists empty, the JSON has no findings or notes members at all, rather than empty
  // arrays.
  EXPECT_EQ(json::to_pretty(write_registry_check_report_json(r)),
            "{\n"
            "  \"surface\": \"adr\",\n"
            "  \"state\": \"skipped\",\n"
            "  \"source\": {\n"
            "    \"kind\": \"none\"\n"
            "  },\n"
            "  \"summary\": \"skipped: no registry configured (neither .vellix/registries/adr.vx nor design/adr "
            "present)\"\n"
            "}");
}

TEST(RegistryCheckReport, FailedWithFindings) {
  RegistryCheckReport r;
  r.surface = "doc-symbols";
  r.state = RegistryCheckState::Failed;
  r.source = RegistrySource::legacy("docs/.symbol-allowlist.txt");
  r.findings = {"first", "second"};
  r.summary = "2 problems";
  // The text names only the kind of the source, not its path. The underline is as long as the
  // title, 17 characters here, and the number in the findings heading is the length of the list.
  EXPECT_EQ(render_registry_check_text(r),
            "doc-symbols check\n"
            "=================\n"
            "source: legacy\n"
            "\n"
            "FAILED: 2 problems\n"
            "\n"
            "Findings (2):\n"
            "  - first\n"
            "  - second\n");
  json::Value j = write_registry_check_report_json(r);
  ASSERT_TRUE(j.is_object());
  std::vector<std::string> keys;
  for (const auto& m : j.as_object()) keys.push_back(m.key);
  // Member order is part of the expected form: findings come before summary, and notes are missing
  // because the list is empty.
  EXPECT_EQ(keys, (std::vector<std::string>{"surface", "state", "source", "findings", "summary"}));
  EXPECT_EQ(j.find("state")->as_string(), "failed");

  r.state = RegistryCheckState::Ok;
  r.findings.clear();
  // Notes do not affect the state: the report stays OK and lists them in their own section, while
  // the empty findings section is left out.
  r.notes = {"legacy file still present"};
  r.summary = "fine";
  EXPECT_EQ(render_registry_check_text(r),
            "doc-symbols check\n=================\nsource: legacy\n\nOK: fine\n\nNotes (1):\n  - legacy file still "
            "present\n");
}

}  // namespace
}  // namespace vellix::manage::registry_io
