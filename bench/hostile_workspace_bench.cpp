// The whole analysis over a generated hostile workspace: what a checkout built to hurt the analyzers
// costs in memory, and whether it changes the output between one worker and eight.
//
// The workspace holds FIFOs under names every analyzer reads (`.rs`, `.md`, `.json`, `.py`, a crate's
// `Cargo.toml`), links leading out of it (to files and to a directory beside it that holds a
// "secret"), a link that points at itself, a directory named `x.rs`, a 3 MB binary `.rs`, 8 MB
// single-line sources in six languages, a 300 MB deflate bomb as `docs/bomb.docx`, 100,000-deep
// JSON and TOML (also as the manifests that the ignore rules and the crate discovery parse), file
// names that are not UTF-8, and 200-deep directories, beside an ordinary crate.
//
// `analyze_workspace` runs twice in one process: first on every processor (the peak resident set,
// `peak_rss_mb`, is read after this run; target under 512 MB on 8 cores), then with the process held
// to one processor, where every work pool runs inline. `identical` is 1 when both give the same
// entities and relations; `outside_reads` counts entities that show anything of the directory beside
// the workspace (0 expected). Run it alone for the resident-set figure:
// --benchmark_filter=BM_HostileWorkspace.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/os/fs.hpp"
#include "base/os/work_pool.hpp"
#include "bench_support.hpp"
#include "vellix_core/analyze/analyze.hpp"

namespace {

namespace os = vellix::os;

void put(const std::string& ws, const std::string& rel, std::string_view bytes) {
  (void)os::write_atomic(ws + "/" + rel, bytes, {.create_parents = true});
}

void make_dirs(const std::string& path) {
  for (size_t at = 1; at <= path.size(); ++at)
    if (at == path.size() || path[at] == '/') ::mkdir(path.substr(0, at).c_str(), 0755);
}

void fifo(const std::string& ws, const std::string& rel) {
  const std::string path = ws + "/" + rel;
  make_dirs(path.substr(0, path.rfind('/')));
  ::mkfifo(path.c_str(), 0644);
}

void link_to(const std::string& ws, const std::string& rel, const std::string& target) {
  const std::string path = ws + "/" + rel;
  make_dirs(path.substr(0, path.rfind('/')));
  (void)::symlink(target.c_str(), path.c_str());
}

std::string nested(size_t depth, std::string_view head, std::string_view open, std::string_view close) {
  std::string out(head);
  out.reserve(out.size() + depth * (open.size() + close.size()) + 1);
  for (size_t i = 0; i < depth; ++i) out += open;
  for (size_t i = 0; i < depth; ++i) out += close;
  out += '\n';
  return out;
}

void put_le(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// A ZIP archive with one deflated `word/document.xml` of `inflated` bytes (a paragraph of one
// letter repeated), compressed here in pieces so that the bomb never sits in memory inflated.
std::string docx_bomb(size_t inflated) {
  const std::string head = "<w:document><w:body><w:p><w:r><w:t>";
  const std::string tail = "</w:t></w:r></w:p></w:body></w:document>";
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  std::string deflated, out_buffer(1 << 16, '\0');
  uLong crc = crc32(0, nullptr, 0);
  const std::string filler(1 << 20, 'a');
  size_t left = inflated - head.size() - tail.size();
  auto feed = [&](std::string_view piece, int flush) {
    crc = crc32(crc, reinterpret_cast<const Bytef*>(piece.data()), static_cast<uInt>(piece.size()));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    z.avail_in = static_cast<uInt>(piece.size());
    do {
      z.next_out = reinterpret_cast<Bytef*>(out_buffer.data());
      z.avail_out = static_cast<uInt>(out_buffer.size());
      deflate(&z, flush);
      deflated.append(out_buffer.data(), out_buffer.size() - z.avail_out);
    } while (z.avail_out == 0);
  };
  feed(head, Z_NO_FLUSH);
  while (left > 0) {
    const size_t n = std::min(left, filler.size());
    feed(std::string_view(filler).substr(0, n), Z_NO_FLUSH);
    left -= n;
  }
  feed(tail, Z_FINISH);
  deflateEnd(&z);

  const std::string name = "word/document.xml";
  std::string zip;
  auto common = [&](std::string& out) {
    put_le(out, 20, 2);  // version needed
    put_le(out, 0, 2);   // flags
    put_le(out, 8, 2);   // deflate
    put_le(out, 0, 4);   // time and date
    put_le(out, crc, 4);
    put_le(out, deflated.size(), 4);
    put_le(out, inflated, 4);
    put_le(out, name.size(), 2);
    put_le(out, 0, 2);  // extra
  };
  put_le(zip, 0x04034b50, 4);
  common(zip);
  zip += name;
  zip += deflated;
  const size_t directory_at = zip.size();
  std::string directory;
  put_le(directory, 0x02014b50, 4);
  put_le(directory, 20, 2);  // version made by
  common(directory);
  put_le(directory, 0, 2);  // comment
  put_le(directory, 0, 2);  // disk
  put_le(directory, 0, 2);  // internal attributes
  put_le(directory, 0, 4);  // external attributes
  put_le(directory, 0, 4);  // offset of the local header
  directory += name;
  zip += directory;
  put_le(zip, 0x06054b50, 4);
  put_le(zip, 0, 4);  // disks
  put_le(zip, 1, 2);
  put_le(zip, 1, 2);
  put_le(zip, directory.size(), 4);
  put_le(zip, directory_at, 4);
  put_le(zip, 0, 2);
  return zip;
}

std::string binary_bytes(size_t n) {
  std::string out(n, '\0');
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

// Writes the workspace at `ws` and the directory its links lead to at `outside`; returns the size
// of the deflate bomb on disk.
size_t write_hostile_workspace(const std::string& ws, const std::string& outside) {
  put(outside, "secret.rs", "pub fn leaked_secret_function() {}\n");
  put(outside, "secret.md", "# LEAKED_SECRET_TITLE\n\nleaked_secret_text\n");
  put(outside, "Cargo.toml", "[package]\nname = \"leaked_secret_crate\"\n");

  put(ws, "Cargo.toml", "[workspace]\nmembers = [\"crates/*\"]\n");
  put(ws, "crates/h/Cargo.toml", "[package]\nname = \"h\"\nversion = \"0.1.0\"\n");
  put(ws, "crates/h/src/lib.rs", "pub mod a;\n/// Calls into `a`.\npub fn f() { a::g(); }\n");
  put(ws, "crates/h/src/a.rs", "pub fn g() {}\n#[test]\nfn checks_g() { g(); }\n");
  put(ws, "README.md", "# Hostile\n\nSee `h::f`.\n");

  for (const char* rel : {"crates/h/src/fifo.rs", "docs/fifo.md", "fifo.json", "fifo.py", "crates/fifo/Cargo.toml",
                          ".vellixignore", "notes/fifo.docx"})
    fifo(ws, rel);

  link_to(ws, "crates/h/src/out.rs", outside + "/secret.rs");
  link_to(ws, "docs/out.md", outside + "/secret.md");
  link_to(ws, "linked_dir", outside);
  link_to(ws, "crates/linked", outside);
  link_to(ws, "crates/h/src/self_loop.rs", "self_loop.rs");

  put(ws, "crates/h/src/x.rs/inner.rs", "pub fn inside_a_directory_named_x_rs() {}\n");
  put(ws, "crates/h/src/blob.rs", binary_bytes(3u << 20));

  // 8 MB, just under the 8 MiB that the adapters read of a file, so that each is read whole.
  std::string tokens;
  tokens.reserve(8'000'000);
  while (tokens.size() < 8'000'000 - 64) tokens += "1,";
  put(ws, "long/long.py", "x = [" + tokens + "]\n");
  put(ws, "long/long.js", "const x = [" + tokens + "];\n");
  put(ws, "long/long.ts", "const x: number[] = [" + tokens + "];\n");
  put(ws, "long/long.go", "package long\nvar x = []int{" + tokens + "}\n");
  put(ws, "long/long.c", "int x[] = {" + tokens + "};\n");
  put(ws, "long/long.md", "# Long\n\n" + std::string(8'000'000 - 64, 'w') + "\n");
  put(ws, "crates/h/src/long.rs", "pub const X: [u8; 4194304] = [" + tokens + "];\n");

  const std::string bomb = docx_bomb(300u << 20);
  put(ws, "docs/bomb.docx", bomb);

  const size_t deep = 100000;
  put(ws, "deep/deep.json", nested(deep, "", "[", "]"));
  put(ws, "deep/deep.ipynb", nested(deep, "", "{\"cells\":[", "]}"));
  put(ws, "deep/package.json", nested(deep, "", "{\"a\":", "1}"));
  put(ws, "deep/deep.toml", nested(deep, "a = ", "[", "]"));
  put(ws, "deep/pyproject.toml", nested(deep, "[project]\nname = ", "[", "]"));
  put(ws, "crates/deep/Cargo.toml", nested(deep, "[package]\nname = \"deep\"\nx = ", "[", "]"));
  put(ws, "vellix.toml", nested(deep, "x = ", "[", "]"));

  put(ws, "crates/h/src/bad\xff.rs", "pub fn named_badly() {}\n");
  put(ws, "docs/bad\xfe\xfd.md", "# Bad name\n");

  std::string dirs;
  for (int i = 0; i < 200; ++i) dirs += "d/";
  put(ws, "crates/h/src/" + dirs + "leaf.rs", "pub fn deepest() {}\n");
  put(ws, "tree/" + dirs + "leaf.py", "def deepest():\n    return 1\n");
  return bomb.size();
}

// Holds the calling thread (and so the work pools it starts) to its first `n` processors.
bool hold_to_processors(size_t n, const cpu_set_t& all) {
  cpu_set_t some;
  CPU_ZERO(&some);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && static_cast<size_t>(taken) < n; ++cpu)
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &some);
      ++taken;
    }
  return sched_setaffinity(0, sizeof some, &some) == 0;
}

// The peak of the measured loop alone: the high-water mark is reset before it.
using vellix::bench::reset_peak_rss;
double peak_rss_mb() { return vellix::bench::peak_rss_since_reset_mb(); }

bool shows_outside(const vellix::graph::model::Entity& e) {
  for (const std::string* text : {&e.id, &e.description, &e.file_path})
    if (text->find("leaked_secret") != std::string::npos || text->find("LEAKED_SECRET") != std::string::npos)
      return true;
  return e.signature && e.signature->find("leaked_secret") != std::string::npos;
}

void BM_HostileWorkspace(benchmark::State& state) {
  auto dir = os::make_temp_dir("vellix-hostile-");
  if (!dir) {
    state.SkipWithError("cannot make a temporary directory");
    return;
  }
  const std::string ws = *dir + "/ws", outside = *dir + "/outside";
  state.counters["bomb_kb"] = static_cast<double>(write_hostile_workspace(ws, outside)) / 1024.0;
  cpu_set_t all;
  CPU_ZERO(&all);
  if (sched_getaffinity(0, sizeof all, &all) != 0) {
    state.SkipWithError("cannot read the processor mask");
    (void)os::remove_tree(*dir);
    return;
  }
  for (auto _ : state) {
    using clock = std::chrono::steady_clock;
    reset_peak_rss();
    auto t0 = clock::now();
    vellix::analyze::WorkspaceAnalysis many = vellix::analyze::analyze_workspace(ws);
    auto t1 = clock::now();
    state.counters["peak_rss_mb"] = peak_rss_mb();
    state.counters["workers"] = static_cast<double>(os::usable_processors());
    state.counters["all_workers_s"] = std::chrono::duration<double>(t1 - t0).count();

    if (!hold_to_processors(1, all)) {
      state.SkipWithError("cannot hold the process to one processor");
      break;
    }
    auto t2 = clock::now();
    vellix::analyze::WorkspaceAnalysis one = vellix::analyze::analyze_workspace(ws);
    auto t3 = clock::now();
    (void)sched_setaffinity(0, sizeof all, &all);
    state.counters["one_worker_s"] = std::chrono::duration<double>(t3 - t2).count();

    const bool same = many.entities == one.entities && many.relations == one.relations;
    state.counters["identical"] = same ? 1 : 0;
    state.counters["entities"] = static_cast<double>(many.entities.size());
    state.counters["relations"] = static_cast<double>(many.relations.size());
    state.counters["rust_files_not_parsed"] = static_cast<double>(many.rust_parse.files_not_parsed);
    size_t outside_reads = 0;
    for (const auto& e : many.entities) outside_reads += shows_outside(e) ? 1 : 0;
    state.counters["outside_reads"] = static_cast<double>(outside_reads);
    if (!same) state.SkipWithError("the outputs on one worker and on all differ");
    if (outside_reads != 0) state.SkipWithError("something outside the workspace was read");
  }
  (void)os::remove_tree(*dir);
}
BENCHMARK(BM_HostileWorkspace)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
