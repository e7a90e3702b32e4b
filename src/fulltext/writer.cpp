#include "fulltext/writer.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "base/os/work_pool.hpp"
#include "fulltext/meta.hpp"
#include "fulltext/segment.hpp"

namespace vellix::fulltext {

namespace {
constexpr std::size_t kMaxThreads = 8;
// Documents queued for one worker before the caller waits for it: enough that the worker keeps
// busy while the caller prepares the next documents, few enough to bound what waits in memory.
// Every worker has a queue of its own, and a worker takes its whole queue at once, so a worker
// that is behind holds up to twice this beside its segments: a few MiB keep it fed.
constexpr std::size_t kQueueDocs = 1024;
constexpr std::uint64_t kQueueBytes = 2u << 20;
// The caller gathers each worker's documents into a batch and hands the batch over under one
// lock and at most one wake-up; a worker left with nothing to do gets what was gathered for it
// with the next document added. Documents are dealt in turn, so while one worker is put off the
// processor its documents are kept back in its batch and the others are still handed theirs; the
// caller waits for a worker only once the documents kept back for all workers reach kKeptBytes.
constexpr std::size_t kBatchDocs = 32;
constexpr std::uint64_t kBatchBytes = 256u << 10;
constexpr std::uint64_t kKeptBytes = 4u << 20;
// Batches a worker has indexed, left for free_indexed; once this many wait, a worker frees its
// own.
constexpr std::size_t kSpentBatches = 16;
// Segment files keep 32-bit offsets inside a term's postings; no worker budget goes beyond this.
constexpr std::uint64_t kMaxWorkerBudget = std::uint64_t{1} << 30;
}  // namespace

struct IndexWriter::Impl {
  // A document as added, or analysed by the caller already, with its ordinal.
  struct Queued {
    std::variant<Document, segment::Analysed> doc;
    std::uint64_t ordinal = 0;
  };
  // One worker indexes its own documents on its own thread, whatever the other workers do; the
  // caller only waits for a worker whose queue is full.
  struct Worker {
    std::unique_ptr<segment::Builder> builder;
    std::uint32_t next_segment = 0;
    std::vector<meta::SegmentEntry> segments;
    std::uint64_t peak = 0;
    std::optional<Error> error;
    // Documents of adopted segments, those of them passed by so far, and documents given to the
    // worker to build (on the caller's thread only).
    std::uint64_t adopted = 0;
    std::uint64_t passed = 0;
    std::uint64_t given = 0;
    // Documents dealt to the worker and not handed over yet (on the caller's thread only).
    std::vector<Queued> batch;
    std::uint64_t batch_bytes = 0;
    // Set by the worker's thread when it has emptied its queue and waits for more: the caller
    // then hands over the batch at once, however small.
    std::atomic<bool> starving{false};
    // Shared with the worker's thread, under `mu`.
    std::mutex mu;
    std::condition_variable changed;
    std::vector<Queued> queue;
    std::uint64_t queued_bytes = 0;
    bool waiting = false;  // the thread waits on `changed` for documents
    bool busy = false;     // the thread is indexing documents it took from the queue
    bool closing = false;  // no more documents: the thread ends once the queue is empty
    bool failed = false;   // `error` is set
    std::thread thread;
    // The worker's last full segment, encoded and written on a thread of its own while the worker
    // goes on with the next one; at most one per worker, so a worker holds at most two segments'
    // documents. Its failure is moved to `error` when the thread is joined.
    std::thread finisher;
    std::optional<Error> finish_error;
  };
  Directory* dir = nullptr;
  std::shared_ptr<const Schema> schema;
  std::size_t threads = 1;
  std::uint64_t worker_budget = 0;
  std::function<void(std::string_view, std::string_view)> segment_written;
  std::vector<std::unique_ptr<Worker>> workers;
  // Indexed batches left for free_indexed, and how many there are (read without the lock).
  std::mutex spent_mu;
  std::vector<std::vector<Queued>> spent;
  std::atomic<std::size_t> spent_count{0};
  std::uint64_t next_ordinal = 0;
  bool locked = false;
  bool finished = false;

  ~Impl() { stop(); }

  // Waits for the worker's segment being encoded, if any, and takes over its failure.
  static void join_finisher(Worker& wk) {
    if (!wk.finisher.joinable()) return;
    wk.finisher.join();
    if (wk.finish_error && !wk.error) wk.error = std::move(wk.finish_error);
    wk.finish_error.reset();
  }

  // Encodes `builder` and writes it as the file `name`; the failure, if any.
  std::optional<Error> write_segment(segment::Builder& builder, const std::string& name) {
    const std::string bytes = builder.finish();
    if (auto st = dir->create(name, bytes); !st) return std::move(st).error();
    if (segment_written) segment_written(name, bytes);
    return std::nullopt;
  }

  // Ends the worker's current segment. The segment's bytes depend only on its documents, so
  // they are encoded beside the worker's next documents (`inline_write` false) or right here;
  // either way the worker's segment list has the segment in its place at once.
  void flush_segment(std::size_t w, bool inline_write = false) {
    Worker& wk = *workers[w];
    join_finisher(wk);
    if (wk.builder->doc_count() == 0 || wk.error) return;
    wk.peak = std::max(wk.peak, wk.builder->peak_accounted_bytes());
    const std::uint32_t docs = wk.builder->doc_count();
    char name[48];
    std::snprintf(name, sizeof name, "seg-%zu-%06u.vxfs", w, wk.next_segment++);
    {
      std::lock_guard lock(wk.mu);
      wk.segments.push_back(meta::SegmentEntry{name, docs});
    }
    if (!inline_write) {
      std::shared_ptr<segment::Builder> full(std::move(wk.builder));
      wk.builder = std::make_unique<segment::Builder>(*schema);
      try {
        wk.finisher =
            std::thread([this, &wk, full, file = std::string(name)] { wk.finish_error = write_segment(*full, file); });
        return;
      } catch (const std::system_error&) {
        // No thread to spare: the segment is written here.
      }
      if (auto failed = write_segment(*full, name)) wk.error = std::move(failed);
      return;
    }
    if (auto failed = write_segment(*wk.builder, name)) wk.error = std::move(failed);
  }

  // Indexes documents of worker `w` on the calling thread, stopping at its first error.
  void index(std::size_t w, std::vector<Queued>& docs) {
    Worker& wk = *workers[w];
    for (Queued& q : docs) {
      if (wk.error) break;
      std::visit([&](const auto& doc) { wk.builder->add(doc, q.ordinal); }, q.doc);
      if (wk.builder->accounted_reaches(worker_budget)) flush_segment(w);
    }
    // What the worker indexed is left for free_indexed, unless too much waits there already.
    if (wk.thread.joinable() && spent_count.load(std::memory_order_relaxed) < kSpentBatches) {
      std::lock_guard lock(spent_mu);
      spent.push_back(std::move(docs));
      spent_count.store(spent.size(), std::memory_order_relaxed);
      docs = {};
      return;
    }
    docs.clear();
  }

  void free_indexed() {
    if (spent_count.load(std::memory_order_relaxed) == 0) return;
    std::vector<Queued> freeing;
    {
      std::unique_lock lock(spent_mu, std::try_to_lock);
      if (!lock.owns_lock() || spent.empty()) return;
      freeing = std::move(spent.back());
      spent.pop_back();
      spent_count.store(spent.size(), std::memory_order_relaxed);
    }
  }

  void run_worker(std::size_t w) {
    Worker& wk = *workers[w];
    std::vector<Queued> active;
    for (;;) {
      {
        std::unique_lock lock(wk.mu);
        wk.busy = false;
        wk.failed = wk.error.has_value();
        wk.changed.notify_all();
        if (wk.queue.empty() && !wk.closing) {
          wk.starving.store(true, std::memory_order_relaxed);
          wk.waiting = true;
          wk.changed.wait(lock, [&] { return !wk.queue.empty() || wk.closing; });
          wk.waiting = false;
        }
        if (wk.queue.empty()) return;
        active.swap(wk.queue);
        wk.queued_bytes = 0;
        wk.busy = true;
        wk.changed.notify_all();
      }
      index(w, active);
    }
  }

  void start_workers() {
    for (std::size_t w = 0; w < workers.size(); ++w) {
      try {
        workers[w]->thread = std::thread([this, w] { run_worker(w); });
      } catch (const std::system_error&) {
        // No thread to spare: this worker's documents are indexed on the caller's thread.
      }
    }
  }

  // Deals a checked document to its worker; the error of a failed segment write of that worker.
  Status<Error> enqueue(std::size_t w, Queued queued, std::uint64_t bytes) {
    Worker& wk = *workers[w];
    ++wk.given;
    if (!wk.thread.joinable()) {
      std::vector<Queued> one;
      one.push_back(std::move(queued));
      index(w, one);
      if (wk.error) return Err(*wk.error);
      return ok_unit();
    }
    wk.batch.push_back(std::move(queued));
    wk.batch_bytes += bytes;
    if (wk.batch.size() >= kBatchDocs || wk.batch_bytes >= kBatchBytes) {
      if (auto st = hand_batch(wk, /*wait=*/false); !st) return st;
    }
    // A worker that has run out of documents gets its batch now, whoever's document this is (the
    // error of another worker's failed write surfaces from a later document of its own).
    for (auto& other : workers) {
      if (!other->starving.load(std::memory_order_relaxed)) continue;
      if (auto st = hand_batch(*other, /*wait=*/false); !st && other.get() == &wk) return st;
    }
    // Too much kept back: the caller waits for the worker that is furthest behind.
    for (;;) {
      std::uint64_t kept = 0;
      Worker* behind = nullptr;
      for (auto& other : workers) {
        kept += other->batch_bytes;
        if (behind == nullptr || other->batch_bytes > behind->batch_bytes) behind = other.get();
      }
      if (kept < kKeptBytes || behind->batch.empty()) break;
      if (auto st = hand_batch(*behind, /*wait=*/true); !st && behind == &wk) return st;
    }
    return ok_unit();
  }

  // Hands the worker's batch over when its queue has room, waiting for that with `wait`. A failed
  // worker's batch is dropped (it indexes nothing more) and its error returned.
  Status<Error> hand_batch(Worker& wk, bool wait) {
    if (wk.batch.empty()) return ok_unit();
    std::unique_lock lock(wk.mu);
    const auto room = [&] { return wk.failed || (wk.queue.size() < kQueueDocs && wk.queued_bytes < kQueueBytes); };
    if (!room()) {
      if (!wait) return ok_unit();
      wk.changed.wait(lock, room);
    }
    if (wk.failed) {
      lock.unlock();
      wk.batch.clear();
      wk.batch_bytes = 0;
      return Err(*wk.error);
    }
    if (wk.queue.empty()) {
      wk.queue.swap(wk.batch);
    } else {
      wk.queue.insert(wk.queue.end(), std::make_move_iterator(wk.batch.begin()),
                      std::make_move_iterator(wk.batch.end()));
      wk.batch.clear();
    }
    wk.queued_bytes += wk.batch_bytes;
    wk.batch_bytes = 0;
    wk.starving.store(false, std::memory_order_relaxed);
    if (wk.waiting) wk.changed.notify_all();
    return ok_unit();
  }

  // Hands over every batch, waiting for room; the first error among them.
  Status<Error> hand_all() {
    Status<Error> first = ok_unit();
    for (auto& wk : workers) {
      if (auto st = hand_batch(*wk, /*wait=*/true); !st && first) first = std::move(st);
    }
    return first;
  }

  // Waits until the worker has indexed what it was given.
  void drain(Worker& wk) {
    if (!wk.thread.joinable()) return;
    (void)hand_batch(wk, /*wait=*/true);
    std::unique_lock lock(wk.mu);
    wk.changed.wait(lock, [&] { return wk.queue.empty() && !wk.busy; });
  }
  void drain() {
    for (auto& wk : workers) drain(*wk);
  }

  // Ends the worker threads; with `discard`, documents still queued are dropped unindexed.
  void stop(bool discard = true) {
    if (!discard) (void)hand_all();
    for (auto& wk : workers) {
      std::lock_guard lock(wk->mu);
      if (discard) {
        wk->queue.clear();
        wk->batch.clear();
        wk->batch_bytes = 0;
      }
      wk->closing = true;
      wk->changed.notify_all();
    }
    for (auto& wk : workers) {
      if (wk->thread.joinable()) wk->thread.join();
      join_finisher(*wk);
    }
    std::lock_guard lock(spent_mu);
    spent.clear();
    spent_count.store(0, std::memory_order_relaxed);
  }

  Status<Error> first_error() const {
    for (const auto& wk : workers) {
      if (wk->error) return Err(*wk->error);
    }
    return ok_unit();
  }

  // Refuses a document to build for a worker that still has adopted documents to pass by.
  Status<Error> check_built() const {
    const Worker& wk = *workers[next_ordinal % threads];
    if (wk.passed != wk.adopted)
      return Err(make_error(Error::Kind::InvalidArgument, "a document was added where an adopted segment holds one"));
    return ok_unit();
  }

  Status<Error> release() {
    stop();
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
  m.segment_written = std::move(options.segment_written);
  m.worker_budget = std::min(kMaxWorkerBudget, std::max<std::uint64_t>(1, options.memory_budget / options.threads));
  for (std::size_t i = 0; i < options.threads; ++i) {
    auto& wk = m.workers.emplace_back(std::make_unique<Impl::Worker>());
    wk->builder = std::make_unique<segment::Builder>(*m.schema);
  }
  m.start_workers();
  return w;
}

Result<std::uint64_t, Error> IndexWriter::add_document(Document doc) {
  Impl& m = *impl_;
  if (m.finished) return Err(make_error(Error::Kind::InvalidArgument, "the writer is already committed or closed"));
  if (auto st = check_document(*m.schema, doc); !st) return Err(std::move(st).error());
  if (auto st = m.check_built(); !st) return Err(std::move(st).error());
  const std::uint64_t ordinal = m.next_ordinal++;
  std::uint64_t bytes = 0;
  for (const FieldValue& v : doc.values()) {
    if (const auto* s = std::get_if<std::string>(&v.value)) bytes += s->size();
  }
  if (auto st = m.enqueue(ordinal % m.threads, Impl::Queued{std::move(doc), ordinal}, bytes); !st)
    return Err(std::move(st).error());
  return ordinal;
}

Result<std::uint64_t, Error> IndexWriter::add_analysed(AnalysedDocument doc) {
  Impl& m = *impl_;
  if (m.finished) return Err(make_error(Error::Kind::InvalidArgument, "the writer is already committed or closed"));
  if (doc.fields != m.schema->size())
    return Err(make_error(Error::Kind::InvalidDocument, "the document was analysed under another schema"));
  if (auto st = m.check_built(); !st) return Err(std::move(st).error());
  const std::uint64_t ordinal = m.next_ordinal++;
  const std::uint64_t bytes = doc.analysed.held_bytes();
  if (auto st = m.enqueue(ordinal % m.threads, Impl::Queued{std::move(doc.analysed), ordinal}, bytes); !st)
    return Err(std::move(st).error());
  return ordinal;
}

Result<AnalysedDocument, Error> analyse_document(const Schema& schema, const Document& doc) {
  if (auto st = check_document(schema, doc); !st) return Err(std::move(st).error());
  return AnalysedDocument{segment::analyse(schema, doc), schema.size()};
}

void IndexWriter::free_indexed() { impl_->free_indexed(); }

Status<Error> IndexWriter::adopt_segment(std::size_t worker, std::string_view bytes) {
  return adopt_segment(worker, FileBytes{nullptr, bytes, nullptr});
}

Status<Error> IndexWriter::adopt_segment(std::size_t worker, FileBytes file) {
  const std::string_view bytes = file.bytes;
  Impl& m = *impl_;
  const auto refuse = [](std::string what) { return Err(make_error(Error::Kind::InvalidArgument, std::move(what))); };
  if (m.finished) return refuse("the writer is already committed or closed");
  if (worker >= m.threads) return refuse("no such worker");
  Impl::Worker& wk = *m.workers[worker];
  // The worker's segment must have just ended: nothing given to it waits to be indexed and its
  // builder holds no document.
  m.drain(wk);
  if (wk.builder->doc_count() != 0) return refuse("a segment is adopted only where the worker's segment ends");
  if (wk.error) return Err(*wk.error);
  // The worker's next ordinals: those it was given and those of its adopted segments come first.
  const std::uint64_t position = wk.adopted + wk.given;
  char name[48];
  std::snprintf(name, sizeof name, "seg-%zu-%06u.vxfs", worker, wk.next_segment);
  auto reader = segment::Reader::open(name, FileBytes{nullptr, bytes, nullptr}, m.schema);
  if (!reader) return Err(std::move(reader).error());
  const std::uint32_t docs = (*reader)->doc_count();
  if (docs == 0) return refuse("an adopted segment holds no document");
  for (std::uint32_t d = 0; d < docs; ++d) {
    if ((*reader)->ordinal(d) != worker + m.threads * (position + d))
      return refuse("the adopted segment does not hold the worker's next documents");
  }
  reader->reset();
  // Bytes nobody keeps alive are copied.
  if (auto st = file.owner ? m.dir->adopt(name, std::move(file)) : m.dir->create(name, bytes); !st) return st;
  std::lock_guard lock(wk.mu);
  wk.segments.push_back(meta::SegmentEntry{name, docs});
  ++wk.next_segment;
  wk.adopted += docs;
  return ok_unit();
}

Result<std::uint64_t, Error> IndexWriter::skip_document() {
  Impl& m = *impl_;
  if (m.finished) return Err(make_error(Error::Kind::InvalidArgument, "the writer is already committed or closed"));
  Impl::Worker& wk = *m.workers[m.next_ordinal % m.threads];
  if (wk.passed == wk.adopted)
    return Err(make_error(Error::Kind::InvalidArgument, "no adopted segment holds the next document"));
  ++wk.passed;
  return m.next_ordinal++;
}

std::vector<std::vector<std::pair<std::string, std::uint32_t>>> IndexWriter::worker_segments() const {
  std::vector<std::vector<std::pair<std::string, std::uint32_t>>> out;
  for (const auto& wk : impl_->workers) {
    const std::lock_guard lock(wk->mu);
    auto& list = out.emplace_back();
    for (const meta::SegmentEntry& e : wk->segments) list.emplace_back(e.name, e.doc_count);
  }
  return out;
}

Status<Error> IndexWriter::commit() {
  Impl& m = *impl_;
  if (m.finished) return Err(make_error(Error::Kind::InvalidArgument, "the writer is already committed or closed"));
  m.finished = true;
  m.stop(/*discard=*/false);
  if (auto st = m.first_error(); !st) return st;
  os::parallel_for(m.workers.size(), m.threads, [&](std::size_t w) { m.flush_segment(w, /*inline_write=*/true); });
  if (auto st = m.first_error(); !st) return st;
  meta::Meta md;
  md.schema = *m.schema;
  for (const auto& wk : m.workers) md.segments.insert(md.segments.end(), wk->segments.begin(), wk->segments.end());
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
  impl_->drain();
  WriterStats s;
  s.documents = impl_->next_ordinal;
  for (const auto& wk : impl_->workers) {
    const std::lock_guard lock(wk->mu);
    s.segments += wk->segments.size();
    // The segment still being built counts too.
    s.peak_accounted_bytes += std::max(wk->peak, wk->builder ? wk->builder->peak_accounted_bytes() : 0);
  }
  return s;
}

}  // namespace vellix::fulltext
