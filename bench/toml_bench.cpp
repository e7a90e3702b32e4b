// Reading speed of the TOML reader: many manifest-sized documents, and one large document.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/toml/toml.hpp"

namespace {

// The number goes into the name, version, description, repository and tool name, so no two
// documents are equal; 42 gives version "0.42.1". The text mixes basic, literal and multi-line
// strings, arrays, inline tables, arrays of tables, a date-time and a float, to exercise many
// value forms of the reader.
std::string manifest(int i) {
  std::string n = std::to_string(i);
  std::string s = "[package]\nname = \"crate-" + n + "\"\nversion = \"0." + n +
                  ".1\"\nedition = \"2021\"\n"
                  "authors = [\"Someone <someone@example.com>\", \"Other <other@example.com>\"]\n"
                  "description = \"\"\"\nA crate that does a thing, number " +
                  n +
                  ".\n\"\"\"\n"
                  "license = 'MIT OR Apache-2.0'\nrepository = \"https://example.com/crate-" +
                  n +
                  "\"\n"
                  "keywords = [\"parse\", \"tree\", \"fast\"]\n\n[lib]\npath = \"src/lib.rs\"\n"
                  "doctest = false\n\n[dependencies]\n";
  // Dependencies 0, 3, 6 and 9 are plain version strings and the other eight inline tables: dep3
  // is "1.3", while dep4 is a table with version "0.4".
  for (int d = 0; d < 12; ++d) {
    std::string dn = std::to_string(d);
    if (d % 3 == 0)
      s += "dep" + dn + " = \"1." + dn + "\"\n";
    else
      s += "dep" + dn + " = { version = \"0." + dn + "\", features = [\"std\", \"derive\"], optional = true }\n";
  }
  s += "\n[dev-dependencies]\ncriterion = \"0.5\"\n\n[features]\ndefault = [\"std\"]\nstd = []\n"
       "\n[profile.release]\nlto = true\nopt-level = 3\ncodegen-units = 1\n\n"
       "[[bin]]\nname = \"tool-" +
       n +
       "\"\npath = \"src/main.rs\"\n\n[[bench]]\nname = \"speed\"\n"
       "harness = false\n\n[package.metadata.docs]\nall-features = true\n"
       "released = 2024-05-01T10:00:00Z\nratio = 0.75\n";
  return s;
}

// The documents are generated before the timed loop, and `bytes` sums their sizes for the
// throughput.
void BM_TomlManifests(benchmark::State& state) {
  std::vector<std::string> docs;
  size_t bytes = 0;
  for (int i = 0; i < 10000; ++i) {
    docs.push_back(manifest(i));
    bytes += docs.back().size();
  }
  for (auto _ : state) {
    for (const std::string& d : docs) {
      // The result lives for one pass of the loop, so destroying the parsed document is timed
      // along with the parse.
      auto r = vellix::toml::parse(d);
      if (!r.ok()) state.SkipWithError("manifest refused");
      benchmark::DoNotOptimize(r);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["docs"] = 10000;
}
BENCHMARK(BM_TomlManifests)->Unit(benchmark::kMillisecond);

void BM_TomlOneMegabyte(benchmark::State& state) {
  std::string doc;
  int i = 0;
  // The size is tested between tables, so the document ends with a complete one, at or just past
  // 1,048,576 bytes.
  while (doc.size() < (1 << 20)) {
    std::string n = std::to_string(i++);
    // Each header appends to the same array of tables, which grows with the document. For 12 the
    // entry has weight 12 and score 1.12e-3. The doubled backslashes leave real TOML escapes in
    // the note for the reader to decode.
    doc += "[[landmine]]\nid = \"LM-" + n + "\"\ntitle = \"Something to avoid, case " + n +
           "\"\nseverity = 'high'\nweight = " + n + "\nscore = 1." + n +
           "e-3\ntags = [\"a\", \"b\", \"c\"]\nwhere = { file = \"src/x" + n +
           ".rs\", line = 12 }\nnote = \"\"\"\nEscaped \\\"text\\\" and\\tmore.\"\"\"\n\n";
  }
  for (auto _ : state) {
    auto r = vellix::toml::parse(doc);
    if (!r.ok()) state.SkipWithError("document refused");
    benchmark::DoNotOptimize(r);
  }
  // Uses the actual size, since the document can overshoot the loop's bound.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_TomlOneMegabyte)->Unit(benchmark::kMillisecond);

}  // namespace
