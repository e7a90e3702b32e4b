// The interface analyzer over fixture workspaces: frontend surfaces and calls, the Rust scan, and
// the document-mention pass.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "base/os/fs.hpp"
#include "vellix_core/analyze/interfaces.hpp"

namespace vellix::analyze::interfaces {
namespace {

namespace fs = std::filesystem;
using graph::model::EntityKind;

// A comment line of 203 characters. It stands twice in kRunList, to put distance between the first
// fetch and RunList, and between format2 and load.
const std::string kPad = "// " + std::string(200, 'x');

const std::string kRunList =
    "import x from 'y';\n"
    "fetch('/api/v1/runs');\n" +
    kPad +
    "\n"
    "export function RunList() {\n"
    "  return fetchJson('/runs');\n"
    "}\n"
    "\n"
    "  const Header = () => null;\n"
    "function Page() {}\n"
    "export const Page = 1;\n"
    "export default function App() {}\n"
    "export function* gen() {}\n"
    "export const Typed: FC = () => {};\n"
    "function format() {}\n"
    "const format2 = 1;\n" +
    kPad +
    "\n"
    "export async function load() {\n"
    "  fetch(`/api/v1/runs/${id}/cancel`, { method: 'POST' });\n"
    "}\n";

Entity entity(const std::string& id, EntityKind kind) {
  Entity e;
  e.id = id;
  e.kind = kind;
  return e;
}

// A workspace on disk that lives as long as the object. The destructor removes the directory, so
// pass it by reference: a copy would remove the same tree when it goes out of scope.
class TempWorkspace {
 public:
  TempWorkspace() {
    auto dir = os::make_temp_dir("vellix-interfaces");
    if (dir) base_ = *dir;
    root_ = base_;
  }
  ~TempWorkspace() {
    if (!base_.empty()) (void)os::remove_tree(base_);
  }
  // Moves the workspace below `sub` of the temporary directory.
  void nest(const std::string& sub) { root_ = base_ + "/" + sub; }
  const std::string& root() const { return root_; }
  // Creates missing parent directories and replaces a file already there. Binary mode keeps the
  // bytes as given. The path is taken below the current root, so nest must be called before the
  // first write.
  void write(const std::string& rel, const std::string& content) const {
    fs::path p = fs::path(root_) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }

 private:
  // base_ is the directory to remove and stays fixed; root_ is what gets written to and analysed,
  // and equals base_ until nest moves it.
  std::string base_, root_;
};

const std::string kFront = "apps/pellan-explorer/frontend/";
// The prefix of surface ids for files below kFront: a fixed head, then the path with its slashes
// and hyphens turned into `::`, so `apps/pellan-explorer/frontend/` ends up as
// `apps::pellan::explorer::frontend::`.
const std::string kSurface = "pellan_explorer::frontend::apps::pellan::explorer::frontend::";

// by_id points into analysis.entities, so the entities must not change once it is filled, and a
// copied Outcome would still point into the original.
struct Outcome {
  InterfaceAnalysis analysis;
  std::map<std::string, const Entity*> by_id;
  bool has(const std::string& id) const { return by_id.count(id) > 0; }
  // Compares whole relations, so an expected count of 1 shows both that the relation is there and
  // that it was not added twice.
  size_t count(const Relation& r) const {
    return static_cast<size_t>(std::count(analysis.relations.begin(), analysis.relations.end(), r));
  }
};

Outcome run(const TempWorkspace& ws, const std::vector<Entity>& input) {
  Outcome r{analyze_interfaces(ws.root(), input), {}};
  // Should two entities share an id, the later one would win in the map.
  for (const Entity& e : r.analysis.entities) r.by_id[e.id] = &e;
  return r;
}

TEST(InterfacesAnalyzer, FrontendSurfacesAndCalls) {
  TempWorkspace ws;
  ws.write(kFront + "src/views/run-list.tsx", kRunList);
  // Gives the same module as run-list.tsx, `src::views::run::list`, so both files define one
  // RunList entity.
  ws.write(kFront + "src/views/run/list.tsx", "export function RunList() {}\n");
  ws.write(kFront + "src/blank.ts", "a\n\nexport function f() {}\n");
  ws.write(kFront + "src/types.d.ts", "export const Shape = 1;\n");
  ws.write(kFront + "src/empty.js", "");
  ws.write(kFront + "src/App.TSX", "export function App() {}\n");
  ws.write(kFront + "src/util.mjs", "export function util() {}\n");
  ws.write(kFront + "src/dist.ts", "export function Dist() {}\n");
  ws.write(kFront + "src/dist/bundle.ts", "export function Bundle() {}\n");
  ws.write(kFront + "node_modules/m/index.js", "export function Dep() {}\n");
  // A FIFO with a code extension: an ordinary blocking open for reading would wait for a writer
  // and hang the test.
  ASSERT_EQ(::mkfifo((ws.root() + "/" + kFront + "src/fifo.ts").c_str(), 0600), 0);
  // The calls are expected to resolve to these endpoints: `/runs` passed to fetchJson stands for
  // `/api/v1/runs`, and `${id}` in a template string for `{id}`.
  Outcome r = run(ws, {entity("endpoint::GET /api/v1/runs", EntityKind::ApiEndpoint),
                       entity("endpoint::POST /api/v1/runs/{id}/cancel", EntityKind::ApiEndpoint)});

  const std::string file = "file::" + kFront + "src/views/run-list.tsx";
  const std::string mod = kSurface + "src::views::run::list::";
  ASSERT_TRUE(r.has(file));
  EXPECT_EQ(r.by_id.at(file)->end_line, 19u);
  EXPECT_EQ(r.by_id.at(file)->description, "");
  const std::map<std::string, uint64_t> want_lines = {{"RunList", 4}, {"Header", 7}, {"Page", 10}, {"load", 17}};
  for (const auto& [name, line] : want_lines) {
    ASSERT_TRUE(r.has(mod + name)) << name;
    EXPECT_EQ(r.by_id.at(mod + name)->description, "Frontend surface `" + name + "`");
    EXPECT_EQ(r.by_id.at(mod + name)->kind, EntityKind::FrontendSurface);
    EXPECT_EQ(r.count({file, mod + name, RelationKind::FileDefines}), 1u) << name;
    // run/list.tsx sorts first, so RunList keeps its line; the others are this file's.
    if (name != "RunList") {
      EXPECT_EQ(r.by_id.at(mod + name)->line, line) << name;
    }
  }
  // Forms that give no surface: a default export, a generator, a constant with a type annotation,
  // and lower-case names without export. The exported lower-case load does give one.
  for (const char* name : {"App", "gen", "Typed", "format", "format2"}) EXPECT_FALSE(r.has(mod + name)) << name;

  // Two files with one module: the file walked first owns the entity, both define it.
  EXPECT_EQ(r.by_id.at(mod + "RunList")->file_path, kFront + "src/views/run/list.tsx");
  // The order goes by path component, where `run` comes before `run-list.tsx`. Comparing whole
  // path strings would reverse it, as a hyphen sorts before a slash.
  EXPECT_EQ(r.count({"file::" + kFront + "src/views/run/list.tsx", mod + "RunList", RelationKind::FileDefines}), 1u);

  // Calls: above every surface → the file; otherwise the nearest surface above.
  EXPECT_EQ(r.count({file, "endpoint::GET /api/v1/runs", RelationKind::CallsEndpoint}), 1u);
  EXPECT_EQ(r.count({mod + "RunList", "endpoint::GET /api/v1/runs", RelationKind::CallsEndpoint}), 1u);
  EXPECT_EQ(r.count({mod + "load", "endpoint::POST /api/v1/runs/{id}/cancel", RelationKind::CallsEndpoint}), 1u);

  EXPECT_EQ(r.by_id.at(kSurface + "src::blank::f")->line, 2u) << "leading blank lines belong to the match";
  EXPECT_TRUE(r.has(kSurface + "src::types::d::Shape"));
  EXPECT_TRUE(r.has("file::" + kFront + "src/empty.js"));
  EXPECT_EQ(r.by_id.at("file::" + kFront + "src/empty.js")->end_line, 1u);
  EXPECT_TRUE(r.has(kSurface + "src::dist::Dist"));
  // The extension match is case-sensitive and leaves out `.mjs`. A directory named dist is
  // skipped, while the file dist.ts above is not.
  for (const char* rel :
       {"src/App.TSX", "src/util.mjs", "src/dist/bundle.ts", "node_modules/m/index.js", "src/fifo.ts"})
    EXPECT_FALSE(r.has("file::" + kFront + rel)) << rel;
}

// The skipped name lies in the path of the workspace itself, not below its root, and still nothing
// is scanned.
TEST(InterfacesAnalyzer, WorkspaceBelowASkippedDirectoryScansNoFrontend) {
  TempWorkspace ws;
  ws.nest("dist/ws");
  ws.write(kFront + "src/a.ts", "export function A() {}\n");
  Outcome r = run(ws, {});
  EXPECT_TRUE(r.analysis.entities.empty());
}

// Gives the mention tests their needles: the flag `--dry-run` from the field dry_run, the
// environment names read in lib.rs, and the config field cache_dir. It creates no docs directory,
// so a test can put a link there.
void write_rust_crate(const TempWorkspace& ws) {
  ws.write("Cargo.toml", "[workspace]\nmembers = [\"crates/app\"]\n");
  ws.write("crates/app/Cargo.toml", "[package]\nname = \"app\"\nversion = \"0.1.0\"\n");
  ws.write("crates/app/src/lib.rs",
           "#[derive(clap::Parser)]\npub struct Cli {\n    #[arg(long)]\n    pub dry_run: bool,\n}\n"
           "pub fn f() { let _ = std::env::var(\"PATH\"); }\n"
           // Overlapping needles: found through the matcher's suffix links, or not at all.
           "pub fn g() { std::env::var(\"CLASSPATHS\"); std::env::var(\"SPATH\"); std::env::var(\"ASSPA\"); "
           "std::env::var(\"LASSX\"); }\n");
  ws.write("crates/app/src/config.rs", "pub struct Settings {\n    pub cache_dir: u32,\n}\n");
}

TEST(InterfacesAnalyzer, LinkedFrontendOrDocumentDirectoriesAreNotEntered) {
  TempWorkspace outside;
  outside.write("frontend/src/a.ts", "export function A() {}\n");
  outside.write("docs/a.md", "--dry-run\n");
  TempWorkspace ws;
  write_rust_crate(ws);
  fs::create_directories(fs::path(ws.root()) / "apps/pellan-explorer");
  // The trailing slash of kFront is cut off, because the link itself needs a plain final name.
  fs::create_directory_symlink(fs::path(outside.root()) / "frontend",
                               fs::path(ws.root()) / kFront.substr(0, kFront.size() - 1));
  fs::create_directory_symlink(fs::path(outside.root()) / "docs", fs::path(ws.root()) / "docs");
  // The document is listed as an entity and its text holds a known flag, so only the link keeps
  // the mention from being found.
  Outcome r = run(ws, {entity("doc::docs/a.md", EntityKind::DesignDoc)});
  EXPECT_FALSE(r.has("file::" + kFront + "src/a.ts"));
  EXPECT_TRUE(r.has("cli::app::--dry-run"));
  EXPECT_TRUE(std::none_of(r.analysis.relations.begin(), r.analysis.relations.end(),
                           [](const Relation& rel) { return rel.kind == RelationKind::DocumentDescribes; }));
}

TEST(InterfacesAnalyzer, DocumentMentions) {
  TempWorkspace ws;
  write_rust_crate(ws);
  // `CLASSPATH` contains ASSPA at offsets 2 to 6, SPATH at 4 to 8 and PATH at 5 to 8. CLASSPATHS
  // fails only at its last letter and LASSX after `LASS`, so neither is mentioned.
  ws.write("docs/cli.md", "Use --dry-run. CLASSPATH matters, CLASSPATH twice. Set cache_dir.\n");
  // The field name dry_run is not the flag `--dry-run`, and the struct name alone is not a config
  // field, so this listed document describes nothing.
  ws.write("design/env.md", "Nothing relevant here: dry_run, Settings.\n");
  ws.write("docs/unlisted.md", "--dry-run PATH cache_dir\n");
  // Listed as an entity below, yet it gives no relation, since it lies outside docs and design.
  // unlisted.md is the opposite case: in docs, but without an entity.
  ws.write("README.md", "--dry-run PATH cache_dir\n");
  ws.write("docs/sub/deep.md", "PATH\n");
  Outcome r = run(
      ws, {entity("doc::docs/cli.md", EntityKind::DesignDoc), entity("doc::design/env.md", EntityKind::DesignDoc),
           entity("doc::docs/sub/deep.md", EntityKind::DesignDoc), entity("doc::README.md", EntityKind::DesignDoc)});
  ASSERT_TRUE(r.has("cli::app::--dry-run"));
  ASSERT_TRUE(r.has("env::PATH"));
  ASSERT_TRUE(r.has("config::app::config::Settings::cache_dir"));
  std::vector<Relation> described;
  for (const Relation& rel : r.analysis.relations)
    if (rel.kind == RelationKind::DocumentDescribes) described.push_back(rel);
  const std::vector<Relation> want = {
      {"doc::docs/cli.md", "cli::app::--dry-run", RelationKind::DocumentDescribes},
      {"doc::docs/cli.md", "env::PATH", RelationKind::DocumentDescribes},
      {"doc::docs/cli.md", "config::app::config::Settings::cache_dir", RelationKind::DocumentDescribes},
      {"doc::docs/cli.md", "env::SPATH", RelationKind::DocumentDescribes},
      {"doc::docs/cli.md", "env::ASSPA", RelationKind::DocumentDescribes},
      {"doc::docs/sub/deep.md", "env::PATH", RelationKind::DocumentDescribes},
  };
  // One relation per (document, entity), however often it is mentioned; needles are substrings.
  EXPECT_EQ(described.size(), want.size());
  for (const Relation& w : want) EXPECT_EQ(r.count(w), 1u) << w.from << " -> " << w.to;
}

TEST(InterfacesAnalyzer, MentionPassNeedsDesignDocsAndRustScanRunsWithoutFrontend) {
  TempWorkspace ws;
  write_rust_crate(ws);
  ws.write("docs/cli.md", "--dry-run\n");
  // With no document entity passed in, the flag in docs/cli.md gives no relation, though the file
  // is on disk.
  Outcome r = run(ws, {});
  EXPECT_TRUE(r.has("cli::app::--dry-run"));
  EXPECT_TRUE(std::none_of(r.analysis.relations.begin(), r.analysis.relations.end(),
                           [](const Relation& rel) { return rel.kind == RelationKind::DocumentDescribes; }));
}

}  // namespace
}  // namespace vellix::analyze::interfaces
