// The manifest and the dashboard of an unchanged rebuild made from the stored files: the same
// bytes as a full write, and never made from a stored file that is damaged or from a workspace
// that changed.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/cbor.hpp"
#include "base/hash.hpp"
#include "base/os/fs.hpp"
#include "base/os/work_pool.hpp"
#include "doc_tree/doc_tree.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/artifacts/vxb.hpp"
#include "vellix_core/artifacts/vxb_reuse.hpp"
#include "vellix_core/checks/quality/dashboard.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/store/derived_cache.hpp"
#include "vellix_core/store/incremental_manifest.hpp"
#include "vellix_core/store/vxb_artifacts.hpp"

namespace vellix::incremental_manifest {
namespace {

using vellix::testing::TempDir;

constexpr std::string_view kStored = ".vellix/incremental-manifest.vx";

// A graph whose manifest payload spans several compressed pieces: long entity ids in two files.
graph::GraphSnapshot large_graph(std::size_t entities) {
  graph::GraphSnapshot s;
  for (std::size_t i = 0; i < entities; ++i) {
    graph::Entity e;
    e.id = "app::module_" + std::to_string(i % 97) + "::" + std::string(200, static_cast<char>('a' + i % 26)) +
           std::to_string(i);
    e.kind = graph::EntityKind::Function;
    e.file_path = i % 2 == 0 ? "src/lib.rs" : "src/main.rs";
    s.nodes.push_back(std::move(e));
  }
  s.stats.total_nodes = s.nodes.size();
  return s;
}

std::string read(const std::string& path) {
  auto bytes = os::read_file(path, std::size_t{1} << 30);
  EXPECT_TRUE(bytes.ok()) << path;
  return bytes.ok() ? bytes.value() : std::string();
}

std::string payload_of(const std::string& path, vxb::ArtifactKind kind, uint32_t schema) {
  const std::string bytes = read(path);
  auto payload = vxb::unpack_structured_view(bytes, kind, schema);
  EXPECT_TRUE(payload.ok());
  return payload.ok() ? std::string(payload->bytes.data(), payload->bytes.size()) : std::string();
}

class ManifestReuse : public ::testing::Test {
 public:
  void SetUp() override {
    // With one usable core the payload is written in one piece, and the unchanged manifest is then
    // always made the full way; what these cases compare does not arise.
    if (os::usable_processors() < 2) GTEST_SKIP() << "the stored manifest is reused only with two or more cores";
    t.write("src/lib.rs", "fn parse() {}");
    t.write("src/main.rs", "fn main() {}");
    t.write("vellix.toml", "");
    ASSERT_TRUE(os::create_dirs(t / ".vellix").ok());
    auto built = graph::EntityGraph::from_snapshot(large_graph(40000));
    ASSERT_TRUE(built.ok());
    graph = std::move(built).value();
  }

  // Builds the manifest as a rebuild does, stores it where the next build compares with, and keeps
  // its basis; gives the stored file's SHA-256.
  std::string store_built(const doc_tree::DocTreeDocument* document = nullptr, bool force = false) {
    std::string basis;
    const IncrementalManifest m = build_manifest(t.path(), graph, document, force, 0, &fingerprint_files, &basis);
    std::string payload;
    encode_incremental_manifest_cbor(payload, m, {});
    auto written =
        with_pieces
            ? write_manifest_file(t.path(), t / kStored, [&payload](const os::ByteSink& sink) { return sink(payload); })
            : vxb::write_cbor_artifact_file(t / kStored, vxb::ArtifactKind::IncrementalManifest, 1, std::move(payload));
    EXPECT_TRUE(written.ok());
    keep_manifest_basis(t.path(), written.value(), basis, m.totals);
    return written.value();
  }

  std::optional<UnchangedManifest> unchanged(const std::string& path) {
    return write_unchanged_manifest(t.path(), graph, nullptr, path, 0, &fingerprint_files);
  }

  TempDir t;
  graph::EntityGraph graph;
  // Stored as a rebuild stores it, with the digests of its pieces kept for the next write.
  bool with_pieces = false;
};

// The digests kept for the stored manifest's pieces, as a rebuild finds them.
constexpr std::string_view kPiecesEntry = "manifest-pieces.bin";
constexpr std::string_view kPiecesMagic = "VXMPIECES1";

TEST_F(ManifestReuse, UnchangedManifestIsTheFullWriteByteForByte) {
  store_built();  // every slice new
  const std::string stored_sha256 = store_built();
  const std::optional<UnchangedManifest> made = unchanged(t / "new.vx");
  ASSERT_TRUE(made);
  ASSERT_TRUE(made->written.ok());
  EXPECT_EQ(made->previous_sha256, stored_sha256);
  EXPECT_TRUE(made->restamped);

  IncrementalManifest full = build_manifest(t.path(), graph, nullptr, false);
  full.generated_at = made->generated_at;
  EXPECT_EQ(made->totals, full.totals);
  EXPECT_EQ(full.totals.rebuilt_slices, 0u);
  std::string payload;
  encode_incremental_manifest_cbor(payload, full, {});
  ASSERT_GT(payload.size(), std::size_t{8} << 20);  // in pieces, so only the first one is made again
  auto written =
      vxb::write_cbor_artifact_file(t / "full.vx", vxb::ArtifactKind::IncrementalManifest, 1, std::move(payload));
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(read(t / "new.vx"), read(t / "full.vx"));
  EXPECT_EQ(made->written.value(), written.value());

  // The file made so stands for the next build the same way.
  ASSERT_TRUE(os::rename_file(t / "new.vx", t / kStored).ok());
  const std::optional<UnchangedManifest> again = unchanged(t / "again.vx");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->previous_sha256, made->written.value());
}

// A stored manifest that rebuilt slices, on the basis a build has now, gives what that build
// gives: every readable slice reused, missing ones missing, and so totalled; the one made so is
// then restamped by the next build.
TEST_F(ManifestReuse, StoredManifestThatRebuiltSlicesGivesEverySliceReused) {
  doc_tree::DocTreeDocument doc;
  auto node = [](std::string id, std::string source) {
    doc_tree::IndexNode n;
    n.node_id = std::move(id);
    n.source_path = std::move(source);
    return n;
  };
  doc.structure.push_back(node("n1", "docs/a.md"));
  doc.structure.push_back(node("n2", "docs/gone.md"));  // never written: a missing slice
  struct Case {
    const char* name;
    const doc_tree::DocTreeDocument* document;
    std::function<void(ManifestReuse&, const doc_tree::DocTreeDocument*)> store;
    std::uint64_t stored_rebuilt;
  };
  const Case cases[] = {
      {"after a first build", nullptr, [](ManifestReuse& r, const doc_tree::DocTreeDocument* d) { r.store_built(d); },
       3},
      {"after a first build with a missing input", &doc,
       [](ManifestReuse& r, const doc_tree::DocTreeDocument* d) { r.store_built(d); }, 4},
      {"after a forced build", &doc,
       [](ManifestReuse& r, const doc_tree::DocTreeDocument* d) {
         r.store_built(d);
         r.store_built(d, true);
       },
       4},
      {"after an edit", &doc,
       [](ManifestReuse& r, const doc_tree::DocTreeDocument* d) {
         r.store_built(d);
         r.t.write("src/main.rs", "fn main() { run() }");
         r.store_built(d);
       },
       1},
  };
  // The stored file's piece digests: none kept, kept by its write, or kept but not the file's (one
  // piece's digest changed), which must be found out and leave the full write.
  enum class Pieces { None, Kept, NotTheFiles };
  for (const Case& c : cases) {
    for (const Pieces pieces : {Pieces::None, Pieces::Kept, Pieces::NotTheFiles}) {
      SCOPED_TRACE(std::string(c.name) + (pieces == Pieces::None   ? ""
                                          : pieces == Pieces::Kept ? ", pieces kept"
                                                                   : ", pieces not the file's"));
      SetUp();
      with_pieces = pieces != Pieces::None;
      t.write("docs/a.md", "# A");
      (void)os::remove_file(t / kStored);  // each case's first build finds no stored manifest
      c.store(*this, c.document);
      if (pieces == Pieces::NotTheFiles) {
        const std::string stored_sha256 = hash::sha256_hex(read(t / kStored));
        const auto kept = derived_cache::read_keyed_entry(t.path(), kPiecesEntry, kPiecesMagic, stored_sha256, 1 << 24);
        ASSERT_TRUE(kept);
        std::optional<vxb::PieceDigests> digests = vxb::decode_piece_digests(*kept);
        ASSERT_TRUE(digests);
        ASSERT_GT(digests->pieces.size(), 2u);
        digests->pieces[1].digest[0] ^= 1;
        derived_cache::write_keyed_entry(t.path(), kPiecesEntry, kPiecesMagic, stored_sha256,
                                         vxb::encode_piece_digests(*digests));
      }
      const IncrementalManifest stored = load_manifest(t.path()).value();
      EXPECT_EQ(stored.totals.rebuilt_slices, c.stored_rebuilt);

      const auto made = write_unchanged_manifest(t.path(), graph, c.document, t / "new.vx", 0, &fingerprint_files);
      ASSERT_TRUE(made);
      ASSERT_TRUE(made->written.ok());
      EXPECT_FALSE(made->restamped);
      IncrementalManifest full = build_manifest(t.path(), graph, c.document, false);
      full.generated_at = made->generated_at;
      EXPECT_EQ(made->totals, full.totals);
      EXPECT_EQ(full.totals.rebuilt_slices, 0u);
      EXPECT_EQ(full.totals.reused_slices + (c.document != nullptr ? 1 : 0), full.totals.slices);
      std::string payload;
      encode_incremental_manifest_cbor(payload, full, {});
      EXPECT_EQ(payload_of(t / "new.vx", vxb::ArtifactKind::IncrementalManifest, 1), payload);
      auto written =
          vxb::write_cbor_artifact_file(t / "full.vx", vxb::ArtifactKind::IncrementalManifest, 1, std::move(payload));
      ASSERT_TRUE(written.ok());
      EXPECT_EQ(made->written.value(), written.value());

      ASSERT_TRUE(os::rename_file(t / "new.vx", t / kStored).ok());
      const auto again = write_unchanged_manifest(t.path(), graph, c.document, t / "again.vx", 0, &fingerprint_files);
      ASSERT_TRUE(again);
      EXPECT_TRUE(again->restamped);
      EXPECT_EQ(again->totals, full.totals);
      std::string again_payload;
      full.generated_at = again->generated_at;
      encode_incremental_manifest_cbor(again_payload, full, {});
      EXPECT_EQ(payload_of(t / "again.vx", vxb::ArtifactKind::IncrementalManifest, 1), again_payload);
    }
  }
}

// A stored manifest that rebuilt nothing, too short to be stored in pieces, is made from the stored
// one too, and gives what a full build gives: one shorter than a piece, and one between one and
// two pieces long, which has no first piece of its own to make again.
TEST_F(ManifestReuse, AStoredManifestInOneStreamIsMadeFromTheStoredOne) {
  struct Case {
    const char* name;
    std::size_t entities;
    std::size_t at_least, below;  // the payload's length
  };
  const Case cases[] = {
      {"shorter than a piece", 2000, 0, std::size_t{4} << 20},
      {"between one and two pieces", 24000, std::size_t{4} << 20, std::size_t{8} << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto built = graph::EntityGraph::from_snapshot(large_graph(c.entities));
    ASSERT_TRUE(built.ok());
    graph = std::move(built).value();
    (void)os::remove_file(t / kStored);
    store_built();
    store_built();  // every slice reused
    ASSERT_EQ(load_manifest(t.path()).value().totals.rebuilt_slices, 0u);

    const std::optional<UnchangedManifest> made = unchanged(t / "new.vx");
    ASSERT_TRUE(made);
    ASSERT_TRUE(made->written.ok());
    IncrementalManifest full = build_manifest(t.path(), graph, nullptr, false);
    full.generated_at = made->generated_at;
    EXPECT_EQ(made->totals, full.totals);
    std::string payload;
    encode_incremental_manifest_cbor(payload, full, {});
    EXPECT_GE(payload.size(), c.at_least);
    EXPECT_LT(payload.size(), c.below);
    EXPECT_EQ(payload_of(t / "new.vx", vxb::ArtifactKind::IncrementalManifest, 1), payload);

    // And the next build takes the one made so.
    ASSERT_TRUE(os::rename_file(t / "new.vx", t / kStored).ok());
    const std::optional<UnchangedManifest> again = unchanged(t / "again.vx");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->totals, full.totals);
  }
}

TEST_F(ManifestReuse, ChangedInputsOrDamagedFilesAreNeverReused) {
  struct Case {
    const char* name;
    std::function<void(ManifestReuse&)> change;
  };
  const auto rewrite_stored = [](ManifestReuse& r, const std::function<void(std::string&)>& edit) {
    std::string bytes = read(r.t / kStored);
    edit(bytes);
    ASSERT_TRUE(os::write_atomic(r.t / kStored, bytes).ok());
  };
  const Case cases[] = {
      {"a byte of the stored file flipped",
       [&](ManifestReuse& r) { rewrite_stored(r, [](std::string& b) { b[b.size() / 2] ^= 0x10; }); }},
      {"the stored file cut short", [&](ManifestReuse& r) { rewrite_stored(r, [](std::string& b) { b.pop_back(); }); }},
      {"the stored file written by someone else",
       [](ManifestReuse& r) {
         IncrementalManifest other = build_manifest(r.t.path(), r.graph, nullptr, false);
         other.generated_at = "1999-01-01T00:00:00Z";
         ASSERT_TRUE(vxb::write_incremental_manifest_artifact(r.t / kStored, other).ok());
       }},
      {"the kept basis damaged",
       [](ManifestReuse& r) {
         std::string entry = read(r.t / ".vellix/cache/manifest-basis.bin");
         entry[entry.size() - 12] ^= 0x01;
         ASSERT_TRUE(os::write_atomic(r.t / ".vellix/cache/manifest-basis.bin", entry).ok());
       }},
      {"an input's content changed", [](ManifestReuse& r) { r.t.write("src/main.rs", "fn main() { run() }"); }},
      {"a fixed input appeared", [](ManifestReuse& r) { r.t.write(".gitignore", "target/\n"); }},
      {"an input went missing", [](ManifestReuse& r) { ASSERT_TRUE(os::remove_file(r.t / "src/lib.rs").ok()); }},
      {"the graph attributes another entity",
       [](ManifestReuse& r) {
         graph::GraphSnapshot s = large_graph(40000);
         s.nodes.back().file_path = "src/lib.rs";
         r.graph = graph::EntityGraph::from_snapshot(std::move(s)).value();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    store_built();
    store_built();
    ASSERT_TRUE(unchanged(t / "check.vx"));  // would be made from the stored file as it stands
    c.change(*this);
    EXPECT_FALSE(unchanged(t / "new.vx"));
    EXPECT_FALSE(os::exists(t / "new.vx"));
  }
}

// The graph's parts of the basis, taken once, give the basis made without them; the basis they
// keep from one call is handed to a later one only for the same inputs and contents.
TEST_F(ManifestReuse, BasisPartsGiveTheBasisMadeWithoutThem) {
  struct Case {
    const char* name;
    std::function<void(ManifestReuse&)> change;
    bool unchanged;  // the stored manifest still stands after the change
  };
  const Case cases[] = {
      {"nothing changed", [](ManifestReuse&) {}, true},
      {"an input's content changed", [](ManifestReuse& r) { r.t.write("src/main.rs", "fn main() { run() }"); }, false},
      {"an input went missing", [](ManifestReuse& r) { ASSERT_TRUE(os::remove_file(r.t / "src/lib.rs").ok()); }, false},
      {"a fixed input appeared", [](ManifestReuse& r) { r.t.write(".gitignore", "target/\n"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    store_built();
    store_built();
    BasisParts parts = graph_basis_parts(graph);
    const DocTreeAttribution none = doc_tree_attribution(nullptr);
    ASSERT_TRUE(write_unchanged_manifest(t.path(), graph, none, t / "check.vx", 0, &fingerprint_files, &parts));
    ASSERT_FALSE(parts.made.empty());
    store_built();  // the kept basis names the file just written: the stored one is vouched for again
    c.change(*this);
    const bool made =
        write_unchanged_manifest(t.path(), graph, none, t / "new.vx", 0, &fingerprint_files, &parts).has_value();
    EXPECT_EQ(made, c.unchanged);
    const ManifestEncoder encoder(t.path(), graph, nullptr, false, 0, &fingerprint_files);
    EXPECT_EQ(encoder.basis(&parts), encoder.basis());
    EXPECT_EQ(parts.made, encoder.basis());
  }
}

// A DocTree's attribution stands for the document: the same manifest is made from it, and it is
// kept for a DocTree file's digest only, intact.
TEST_F(ManifestReuse, DocTreeAttributionStandsForTheDocument) {
  t.write("docs/a.md", "# A");
  doc_tree::DocTreeDocument doc;
  auto node = [](std::string id, std::optional<std::string> source) {
    doc_tree::IndexNode n;
    n.node_id = std::move(id);
    n.source_path = std::move(source);
    return n;
  };
  doc.structure.push_back(node("n1", "docs/a.md"));
  doc.structure[0].nodes = {node("n2", "docs/a.md"), node("n3", std::nullopt), node("n4", "."), node("n5", "")};
  doc.structure.push_back(node("n6", "docs/gone.md"));
  doc.structure.push_back(node("n7", "src/lib.rs"));
  store_built(&doc);
  store_built(&doc);

  const DocTreeAttribution attribution = doc_tree_attribution(&doc);
  EXPECT_EQ(attribution.paths, (std::vector<std::string>{"docs/a.md", "docs/gone.md", "src/lib.rs"}));
  const auto from_document = write_unchanged_manifest(t.path(), graph, &doc, t / "doc.vx", 0, &fingerprint_files);
  ASSERT_TRUE(from_document);
  ASSERT_TRUE(from_document->written.ok());
  // The kept basis now names the file just written, as it would for a rebuild's next stored
  // manifest: unless both fell in the same second, the stored one is no longer vouched for, so
  // it is stored again before the second route is asked.
  store_built(&doc);
  const auto from_attribution =
      write_unchanged_manifest(t.path(), graph, attribution, t / "attribution.vx", 0, &fingerprint_files);
  ASSERT_TRUE(from_attribution);
  ASSERT_TRUE(from_attribution->written.ok());
  EXPECT_EQ(vxb::read_incremental_manifest_artifact(t / "doc.vx").value().slices,
            vxb::read_incremental_manifest_artifact(t / "attribution.vx").value().slices);
  EXPECT_EQ(from_document->totals, from_attribution->totals);
  // Another document's attribution is not this one's: the stored manifest does not stand.
  store_built(&doc);
  doc.structure.pop_back();
  EXPECT_FALSE(
      write_unchanged_manifest(t.path(), graph, doc_tree_attribution(&doc), t / "other.vx", 0, &fingerprint_files));

  const std::string sha256 = std::string(64, 'a');
  keep_doc_tree_attribution(t.path(), sha256, attribution);
  EXPECT_EQ(kept_doc_tree_attribution(t.path(), sha256), attribution);
  EXPECT_FALSE(kept_doc_tree_attribution(t.path(), std::string(64, 'b')));
  EXPECT_FALSE(kept_doc_tree_attribution(t.path(), ""));
  const std::string entry = t / ".vellix/cache/doc-tree-attribution.bin";
  std::string bytes = read(entry);
  bytes[bytes.size() - 3] ^= 0x01;
  ASSERT_TRUE(os::write_atomic(entry, bytes).ok());
  EXPECT_FALSE(kept_doc_tree_attribution(t.path(), sha256));
}

// The dashboard that embeds a manifest made from the stored one, made from the previous dashboard.
TEST_F(ManifestReuse, DashboardFromThePreviousIsTheFullWriteByteForByte) {
  namespace qd = quality::dashboard;
  store_built();
  const std::string manifest_sha256 = store_built();
  const std::string manifest_payload = payload_of(t / kStored, vxb::ArtifactKind::IncrementalManifest, 1);

  const profile::ProfileSettings settings = profile::settings_for_profile(profile::Profile::Default);
  qd::QualityDashboard previous = qd::build_dashboard(t.path(), settings, std::nullopt,
                                                      qd::HeldArtifacts{.graph = &graph, .manifest_as_payload = true});
  EXPECT_FALSE(previous.incremental_manifest);
  const qd::DashboardEnds previous_ends = qd::encode_dashboard_ends(previous, {});
  // The ends around the manifest's payload are the dashboard's own encoding.
  {
    std::string whole;
    qd::encode_dashboard_cbor(whole, previous, {}, manifest_payload);
    EXPECT_EQ(previous_ends.head + manifest_payload + previous_ends.tail, whole);
  }
  auto written = vxb::write_cbor_artifact_file(t / "previous.vx", vxb::ArtifactKind::QualityDashboard,
                                               qd::kDashboardArtifactSchemaVersion,
                                               previous_ends.head + manifest_payload + previous_ends.tail);
  ASSERT_TRUE(written.ok());
  qd::keep_dashboard_ends(t.path(), written.value(), manifest_sha256, previous_ends);
  const std::string previous_bytes = read(t / "previous.vx");

  const std::optional<UnchangedManifest> manifest = unchanged(t / "manifest.vx");
  ASSERT_TRUE(manifest);
  const std::string stamp = manifest->generated_at;

  struct Case {
    const char* name;
    std::function<void(qd::QualityDashboard&)> change;
    bool reused;
  };
  const Case cases[] = {
      {"another time stamp", [](qd::QualityDashboard& d) { d.generated_at = "2099-12-31T23:59:59Z"; }, true},
      {"a head as long that differs", [](qd::QualityDashboard& d) { d.graph.bytes ^= 1; }, true},
      {"a longer head", [](qd::QualityDashboard& d) { d.generated_at += "x"; }, false},
      {"another tail", [](qd::QualityDashboard& d) { d.profile.mcp_max_structured_bytes += 1; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qd::QualityDashboard now = previous;
    c.change(now);
    const qd::DashboardEnds ends = qd::encode_dashboard_ends(now, {});
    (void)os::remove_file(t / "new.vx");
    auto made = qd::write_dashboard_from_previous(t.path(), t / "new.vx", previous_bytes, manifest->previous_sha256,
                                                  stamp, ends);
    EXPECT_EQ(made.has_value(), c.reused);
    if (!made) {
      EXPECT_FALSE(os::exists(t / "new.vx"));
      continue;
    }
    ASSERT_TRUE(made->ok());
    const std::string full_payload =
        ends.head + payload_of(t / "manifest.vx", vxb::ArtifactKind::IncrementalManifest, 1) + ends.tail;
    auto full = vxb::write_cbor_artifact_file(t / "full.vx", vxb::ArtifactKind::QualityDashboard,
                                              qd::kDashboardArtifactSchemaVersion, full_payload);
    ASSERT_TRUE(full.ok());
    EXPECT_EQ(read(t / "new.vx"), read(t / "full.vx"));
    EXPECT_EQ(made->value(), full.value());
  }

  // Damaged, or kept for another manifest: never reused.
  const qd::DashboardEnds ends = qd::encode_dashboard_ends(previous, {});
  std::string flipped = previous_bytes;
  flipped[flipped.size() / 2] ^= 0x04;
  EXPECT_FALSE(qd::write_dashboard_from_previous(t.path(), t / "x.vx", flipped, manifest_sha256, stamp, ends));
  EXPECT_FALSE(
      qd::write_dashboard_from_previous(t.path(), t / "x.vx", previous_bytes.substr(1), manifest_sha256, stamp, ends));
  EXPECT_FALSE(
      qd::write_dashboard_from_previous(t.path(), t / "x.vx", previous_bytes, std::string(64, '0'), stamp, ends));
  EXPECT_FALSE(os::exists(t / "x.vx"));
  EXPECT_TRUE(qd::write_dashboard_from_previous(t.path(), t / "x.vx", previous_bytes, manifest_sha256, stamp, ends));
}

// Slices are encoded in runs on the pool: the bytes are those of the value tree, editor or not.
TEST(ManifestEncoding, ManySlicesEncodeAsTheValueTree) {
  IncrementalManifest m;
  m.generated_at = "2024-05-01T12:00:00Z";
  m.workspace = "/w";
  for (int i = 0; i < 1000; ++i) {
    IncrementalSlice s;
    s.path = "src/f" + std::to_string(i) + ".rs";
    s.fingerprint = std::string(16, static_cast<char>('a' + i % 6));
    s.bytes = static_cast<uint64_t>(i) * 37;
    s.state = i % 3 == 0 ? SliceState::Reused : SliceState::Rebuilt;
    s.reason = i % 3 == 0 ? "fingerprint_unchanged" : "new_slice";
    s.parser_version = "tree-sitter-rust";
    s.adapter_version = "vellix-core-v3";
    s.graph_entities = {"app::f" + std::to_string(i)};
    if (i % 5 == 0) s.graph_edges = {"app::f --Calls--> app::g"};
    s.doc_tree_nodes = {"n" + std::to_string(i)};
    s.search_records = s.doc_tree_nodes;
    m.slices.push_back(std::move(s));
  }
  m.totals.slices = m.slices.size();
  const std::string expected = cbor::encode(incremental_manifest_to_json_value(m));
  std::string plain;
  encode_incremental_manifest_cbor(plain, m, {});
  EXPECT_EQ(plain, expected);
  std::size_t edited = 0;
  std::string with_editor;
  encode_incremental_manifest_cbor(with_editor, m, [&](json::Value&) { ++edited; });
  EXPECT_EQ(with_editor, expected);
  EXPECT_GT(edited, m.slices.size());
}

}  // namespace
}  // namespace vellix::incremental_manifest
