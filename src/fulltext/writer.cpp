#include "fulltext/writer.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/os/work_pool.hpp"
#include "fulltext/meta.hpp"
#include "fulltext/segment.hpp"

namespace vellix::fulltext {

namespace {
constexpr std::size_t kMaxThreads = 8;
// Documents waiting for the workers: handed over in batches so the threads run in parallel.
constexpr std::size_t kBatchDocs = 512;
constexpr std::uint64_t kBatchBytes = 8u << 20;
// Segment files keep 32-bit offsets inside a term's postings; no worker budget goes beyond this.
constexpr std::uint64_t kMaxWorkerBudget = std::uint64_t{1} << 30;
}  // namespace

struct IndexWriter::Impl {
  struct Worker {
    std::unique_ptr<segment::Builder> builder;
    std::vector<std::pair<Document, std::uint64_t>> pending;  // filled by the caller's thread
    std::vector<std::pair<Document, std::uint64_t>> active;   // being indexed by the workers
    std::uint32_t next_segment = 0;
    std::vector<meta::SegmentEntry> segments;
    std::uint64_t peak = 0;
    std::optional<Error> error;
  };
  Directory* dir = nullptr;
  std::shared_ptr<const Schema> schema;
  std::size_t threads = 1;
  std::uint64_t worker_budget = 0;
  std::vector<Worker> workers;
  std::uint64_t next_ordinal = 0;
  std::size_t pending_docs = 0;
  std::uint64_t pending_bytes = 0;
  bool locked = false;
  bool finished = false;
  // Indexes the previous batch while the caller fills the next one.
  std::thread runner;

  ~Impl() { wait(); }

  void flush_segment(std::size_t w) {
    Worker& wk = workers[w];
    if (wk.builder->doc_count() == 0 || wk.error) return;
    const std::uint32_t docs = wk.builder->doc_count();
    const std::string bytes = wk.builder->finish();
    char name[48];
    std::snprintf(name, sizeof name, "seg-%zu-%06u.vxfs", w, wk.next_segment++);
    if (auto st = dir->create(name, bytes); !st) {
      wk.error = std::move(st).error();
      return;
    }
    wk.segments.push_back(meta::SegmentEntry{name, docs});
  }

  void run_worker(std::size_t w) {
    Worker& wk = workers[w];
    for (auto& [doc, ordinal] : wk.active) {
      if (wk.error) break;
      wk.builder->add(doc, ordinal);
      wk.peak = std::max(wk.peak, wk.builder->accounted_bytes());
      if (wk.builder->accounted_bytes() >= worker_budget) flush_segment(w);
    }
    wk.active.clear();
  }

  // Waits for the batch being indexed.
  void wait() {
    if (runner.joinable()) runner.join();
  }

  // Hands the pending documents to the workers (after the previous batch is done) and returns
  // without waiting for them; the errors of the previous batch are returned.
  Status<Error> start_batch() {
    wait();
    if (auto st = first_error(); !st) return st;
    if (pending_docs == 0) return ok_unit();
    for (Worker& wk : workers) std::swap(wk.pending, wk.active);
    pending_docs = 0;
    pending_bytes = 0;
    try {
      runner =
          std::thread([this] { os::parallel_for(workers.size(), threads, [&](std::size_t w) { run_worker(w); }); });
    } catch (const std::system_error&) {
      // No thread to spare: index the batch here.
      os::parallel_for(workers.size(), threads, [&](std::size_t w) { run_worker(w); });
    }
    return ok_unit();
  }

  Status<Error> first_error() const {
    for (const Worker& wk : workers) {
      if (wk.error) return Err(*wk.error);
    }
    return ok_unit();
  }

  Status<Error> release() {
    wait();
    if (!locked) return ok_unit();
    locked = false;
    return dir->remove(meta::kLockName);
  }
};

IndexWriter::IndexWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
IndexWriter::IndexWriter(IndexWriter&&) noexcept = default;
IndexWriter& IndexWriter::operator=(IndexWriter&& other) noexcept {
  if (this != &other) {
    if (impl_) (void)impl_->release();
    impl_ = std::move(other.impl_);
  }
  return *this;
}
IndexWriter::~IndexWriter() {
  if (impl_) (void)impl_->release();
}

Result<IndexWriter, Error> IndexWriter::create(Directory& dir, const Schema& schema, WriterOptions options) {
  auto built = schema.build();
  if (!built) return Err(std::move(built).error());
  if (options.threads == 0 || options.threads > kMaxThreads) {
    return Err(make_error(Error::Kind::InvalidArgument, "a writer takes 1 to 8 threads"));
  }
  if (auto st = dir.create(meta::kLockName, ""); !st) {
    if (st.error().kind == Error::Kind::FileExists) {
      return Err(make_error(Error::Kind::LockBusy,
                            "cannot take the index writer lock `writer.lock`: "
                            "another writer holds it"));
    }
    return Err(std::move(st).error());
  }
  auto impl = std::make_unique<Impl>();
  impl->dir = &dir;
  impl->locked = true;
  IndexWriter w(std::move(impl));
  if (dir.exists(meta::kFileName)) {
    return Err(make_error(Error::Kind::FileExists, "file `meta.vxfm` already exists: the directory holds an index"));
  }
  Impl& m = *w.impl_;
  m.schema = std::make_shared<const Schema>(std::move(built).value());
  m.threads = options.threads;
  m.worker_budget = std::min(kMaxWorkerBudget, std::max<std::uint64_t>(1, options.memory_budget / options.threads));
  m.workers.resize(options.threads);
  for (auto& wk : m.workers) wk.builder = std::make_unique<segment::Builder>(*m.schema);
  return w;
}

Result<std::uint64_t, Error> IndexWriter::add_document(Document doc) {
  Impl& m = *impl_;
  if (m.finished) return Err(make_error(Error::Kind::InvalidArgument, "the writer is already committed or closed"));
  if (auto st = check_document(*m.schema, doc); !st) return Err(std::move(st).error());
  const std::uint64_t ordinal = m.next_ordinal++;
  for (const FieldValue& v : doc.values()) {
    if (const auto* s = std::get_if<std::string>(&v.value)) m.pending_bytes += s->size();
  }
  m.workers[ordinal % m.threads].pending.emplace_back(std::move(doc), ordinal);
  ++m.pending_docs;
  if (m.pending_docs >= kBatchDocs * m.threads || m.pending_bytes >= kBatchBytes) {
    if (auto st = m.start_batch(); !st) return Err(std::move(st).error());
  }
  return ordinal;
}

Status<Error> IndexWriter::commit() {
  Impl& m = *impl_;
  if (m.finished) return Err(make_error(Error::Kind::InvalidArgument, "the writer is already committed or closed"));
  m.finished = true;
  if (auto st = m.start_batch(); !st) return st;
  m.wait();
  if (auto st = m.first_error(); !st) return st;
  os::parallel_for(m.workers.size(), m.threads, [&](std::size_t w) { m.flush_segment(w); });
  if (auto st = m.first_error(); !st) return st;
  meta::Meta md;
  md.schema = *m.schema;
  for (const auto& wk : m.workers) md.segments.insert(md.segments.end(), wk.segments.begin(), wk.segments.end());
  std::sort(md.segments.begin(), md.segments.end(),
            [](const meta::SegmentEntry& a, const meta::SegmentEntry& b) { return a.name < b.name; });
  return m.dir->create(meta::kFileName, meta::encode(md));
}

Status<Error> IndexWriter::close() {
  if (!impl_) return ok_unit();
  impl_->finished = true;
  return impl_->release();
}

WriterStats IndexWriter::stats() const {
  impl_->wait();
  WriterStats s;
  s.documents = impl_->next_ordinal;
  for (const auto& wk : impl_->workers) {
    s.segments += wk.segments.size();
    s.peak_accounted_bytes += wk.peak;
  }
  return s;
}

}  // namespace vellix::fulltext
