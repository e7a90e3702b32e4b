#include "fulltext/writer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fulltext/directory.hpp"
#include "fulltext/fixture.hpp"
#include "fulltext/index.hpp"

// The test files share one program (and one unit in a unity build): these helpers keep to a
// namespace of their own.
namespace vellix::fulltext::hand_over_tests {
namespace {

using testing::make_doc;
using testing::open_index;

Schema body_schema() {
  Schema s;
  s.add_text_field("title", Indexing::Default, true)
      .add_text_field("body", Indexing::Default, true)
      .add_u64_field("line", true);
  return s.build().value();
}

// Documents of uneven sizes (a few large ones among many small), so that the workers' segments
// end after different numbers of documents and the workers run at different speeds.
std::vector<Document> uneven_docs(const Schema& schema, std::size_t count, std::size_t big_bytes) {
  std::vector<Document> docs;
  for (std::size_t d = 0; d < count; ++d) {
    std::string body = "doc" + std::to_string(d);
    const std::size_t words = d % 97 == 0 ? big_bytes / 8 : 3 + d % 23;
    for (std::size_t i = 0; i < words; ++i) body += " w" + std::to_string((d * 7 + i * 13) % 501);
    docs.push_back(
        make_doc(schema, {{"title", "t" + std::to_string(d % 11)}, {"body", body}, {"line", std::uint64_t(d)}}));
  }
  return docs;
}

std::map<std::string, std::string> files_of(const Directory& dir) {
  std::map<std::string, std::string> out;
  const std::vector<std::string> names = dir.list().value();
  for (const std::string& name : names) out[name] = std::string(dir.read(name).value().bytes);
  return out;
}

// A directory whose segment writes for one worker fail, and whose segment writes for another
// worker are slow (the worker waits for its last segment's write before it ends the next one, so
// it falls far behind the others).
class SkewedDirectory final : public Directory {
 public:
  SkewedDirectory(std::optional<std::size_t> slow, std::optional<std::size_t> failing)
      : slow_(slow), failing_(failing) {}
  Result<std::vector<std::string>, Error> list() const override { return inner_.list(); }
  Result<FileBytes, Error> read(const std::string& name) const override { return inner_.read(name); }
  Status<Error> create(const std::string& name, std::string_view content) override {
    if (failing_ && is_segment_of(name, *failing_)) return Err(make_error(Error::Kind::Io, "disk full"));
    if (slow_ && is_segment_of(name, *slow_)) std::this_thread::sleep_for(std::chrono::milliseconds(3));
    return inner_.create(name, content);
  }
  Status<Error> remove(const std::string& name) override { return inner_.remove(name); }

 private:
  static bool is_segment_of(const std::string& name, std::size_t worker) {
    return name.rfind("seg-" + std::to_string(worker) + "-", 0) == 0;
  }
  std::optional<std::size_t> slow_;
  std::optional<std::size_t> failing_;
  RamDirectory inner_;
};

// Adds the documents, as documents or as analyses, and commits; the first error.
std::optional<Error> add_all(IndexWriter& w, const Schema& schema, const std::vector<Document>& docs, bool analysed) {
  for (const Document& d : docs) {
    auto added = [&] {
      if (!analysed) return w.add_document(d);
      return w.add_analysed(analyse_document(schema, d).value());
    }();
    if (!added) return added.error();
  }
  if (auto st = w.commit(); !st) return st.error();
  return std::nullopt;
}

// Documents are dealt to the workers by a fixed rule, however far one worker falls behind the
// others: the caller keeps back a slow worker's documents and hands the others theirs, but every
// file holds the same bytes as when no worker is slow, and the documents kept back when the
// writer commits are all indexed. Indexed documents may be freed on another thread meanwhile.
TEST(WriterHandOver, ASlowWorkerChangesNoFile) {
  const Schema schema = body_schema();
  struct Case {
    std::size_t threads;
    std::size_t docs;       // not a multiple of any batch size, so some are kept back at commit
    std::size_t big_bytes;  // of every 97th document
    std::uint64_t budget;
    bool analysed;
    bool freeing;  // a thread beside the caller frees indexed documents all along
  };
  const std::vector<Case> cases = {
      {3, 1501, 800000, 48 * 1024, false, false},  // the slow worker's queue fills up
      {3, 1501, 800000, 48 * 1024, true, true},
      {2, 1201, 3u << 20, 4u << 20, true, true},  // documents larger than all a worker may have kept back
      {1, 777, 2000, 48 * 1024, false, true},
  };
  for (const Case& c : cases) {
    const auto docs = uneven_docs(schema, c.docs, c.big_bytes);
    std::optional<std::map<std::string, std::string>> reference;
    for (const std::optional<std::size_t> slow :
         {std::optional<std::size_t>{}, std::optional<std::size_t>{0}, std::optional<std::size_t>{c.threads - 1}}) {
      SCOPED_TRACE(::testing::Message() << c.threads << " threads, " << c.docs << " docs, analysed " << c.analysed
                                        << ", slow worker " << (slow ? std::to_string(*slow) : "none"));
      SkewedDirectory dir(slow, std::nullopt);
      auto w = IndexWriter::create(dir, schema, {.threads = c.threads, .memory_budget = c.budget});
      ASSERT_TRUE(w.ok());
      std::atomic<bool> added{false};
      std::thread freeing;
      if (c.freeing) {
        freeing = std::thread([&] {
          while (!added.load()) {
            w->free_indexed();
            std::this_thread::yield();
          }
        });
      }
      const std::optional<Error> failure = add_all(*w, schema, docs, c.analysed);
      added.store(true);
      if (freeing.joinable()) freeing.join();
      ASSERT_FALSE(failure) << failure->message;
      EXPECT_EQ(w->stats().documents, c.docs);
      ASSERT_TRUE(w->close().ok());
      const auto files = files_of(dir);
      if (!reference) {
        reference = files;
        EXPECT_EQ(open_index(dir).num_docs(), c.docs);
        EXPECT_GT(open_index(dir).segment_count(), c.threads);
        continue;
      }
      EXPECT_EQ(files, *reference);
    }
  }
}

// A worker whose segment writes fail while the caller is kept waiting by another, slow worker:
// the failure reaches the caller (from an add or the commit) and the caller never waits for room
// that does not come.
TEST(WriterHandOver, AFailingWorkerBesideASlowOneReachesTheCaller) {
  const Schema schema = body_schema();
  struct Case {
    std::size_t slow;
    std::size_t failing;
    bool analysed;
  };
  const std::vector<Case> cases = {{0, 1, false}, {2, 0, true}, {1, 1, false}};
  const auto docs = uneven_docs(schema, 3001, 40000);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "slow " << c.slow << ", failing " << c.failing << ", analysed " << c.analysed);
    SkewedDirectory dir(c.slow, c.failing);
    auto w = IndexWriter::create(dir, schema, {.threads = 3, .memory_budget = 24 * 1024});
    ASSERT_TRUE(w.ok());
    const std::optional<Error> failure = add_all(*w, schema, docs, c.analysed);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->message, "disk full");
    ASSERT_TRUE(w->close().ok());
    EXPECT_FALSE(dir.exists("meta.vxfm"));
    EXPECT_FALSE(dir.exists("writer.lock"));
  }
}

}  // namespace
}  // namespace vellix::fulltext::hand_over_tests
