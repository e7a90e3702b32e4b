// fulltext::IndexWriter: builds a new index in a directory.
//
// The writer takes the directory's lock file "writer.lock" (created exclusively: a second
// writer gets the lock error) and removes it on close. Documents get ordinals in add order and
// are dealt to the worker threads by a fixed rule (ordinal modulo the thread count), never by
// which worker is free. Each worker has budget / threads bytes of accounted memory and writes a
// segment as soon as its accounted memory reaches that after a document (a document is never
// split). commit() writes the remaining segments and then, last, the metadata file; there is
// one commit and no merge. The files and their bytes depend only on the documents, the schema,
// the thread count and the budget.
//
// Each worker runs on its own thread and indexes its documents in ordinal order while the caller
// adds more; the documents it indexed are freed by free_indexed, called on any thread, or by the
// worker once many wait for that. The caller hands each worker its documents in batches;
// while one worker is behind (its queue full), its documents are kept back and the others still
// get theirs, and add_document waits only once a few MiB are kept back. A segment the budget
// ends is encoded and written on a thread of its own while its worker fills the next one (a
// worker waits for that before it ends another), so a worker holds at most two segments. A failed segment write
// surfaces from a later add_document for that worker or from commit. All threads have ended
// when commit, close or the destructor returns.
//
// A worker may take segments of an earlier index instead of building them (adopt_segment): a
// segment holds the documents of one worker only, in ordinal order, and its bytes depend on
// nothing else, so a segment that an earlier writer with the same settings made from the same
// documents, starting where one of this worker's segments starts, is the one this writer would
// make. That is before the worker's first document, or right after a segment it ended (the
// budget ends a segment after the same document whatever came before the segment). Its documents
// are then passed by (skip_document) rather than added, and the worker builds on from the next
// one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "fulltext/directory.hpp"
#include "fulltext/document.hpp"
#include "fulltext/error.hpp"
#include "fulltext/schema.hpp"
#include "fulltext/segment.hpp"

namespace vellix::fulltext {

struct WriterOptions {
  std::size_t threads = 1;                   // 1..8
  std::uint64_t memory_budget = 50'000'000;  // shared evenly by the threads
  // Called with the name and bytes of every segment the writer builds (not of adopted ones), on
  // the thread that encoded it, once the file is written; never for a failed write. Calls for
  // segments of different workers may come at once; the worker waits for the call before it ends
  // its next segment, and commit waits for all of them.
  std::function<void(std::string_view name, std::string_view bytes)> segment_written{};
};

struct WriterStats {
  std::uint64_t documents = 0;
  std::size_t segments = 0;
  // The largest accounted memory any worker reached, summed over the workers.
  std::uint64_t peak_accounted_bytes = 0;
};

// A document checked against a schema and taken apart for indexing (tokens, terms, positions,
// the stored record) by analyse_document, on whatever thread the caller chooses; a writer of the
// same schema then only files it. Adding it gives the same index as adding the document.
struct AnalysedDocument {
  segment::Analysed analysed;
  std::size_t fields = 0;  // the schema's field count
};
// The analysis of `doc`, or the error add_document would give for it.
Result<AnalysedDocument, Error> analyse_document(const Schema& schema, const Document& doc);

class IndexWriter {
 public:
  // Fails with the lock error when another writer holds the directory, or when the directory
  // already holds an index.
  static Result<IndexWriter, Error> create(Directory& dir, const Schema& schema, WriterOptions options = {});
  IndexWriter(IndexWriter&&) noexcept;
  IndexWriter& operator=(IndexWriter&&) noexcept;
  ~IndexWriter();  // closes

  // The document's ordinal, or the error of a document that does not fit the schema (nothing
  // is added then), or of a failed segment write.
  Result<std::uint64_t, Error> add_document(Document doc);
  // The same for a document analysed under the writer's schema (another schema's field count is
  // refused).
  Result<std::uint64_t, Error> add_analysed(AnalysedDocument doc);
  // Takes `bytes`, a segment file, as worker `worker`'s next segment, where that worker's segment
  // ends: before it has been given any document, after an adopted segment, or once the documents
  // it was given have ended a segment with the last of them (this waits for the worker to index
  // them). The file is checked against the schema and must hold exactly the worker's next
  // ordinals under the dealing rule. Refused otherwise (nothing is taken then, and the worker
  // builds on as before). Segments of different workers may be adopted from several threads at
  // once, while no document is added or passed.
  Status<Error> adopt_segment(std::size_t worker, std::string_view bytes);
  // The same for a file kept alive by `file.owner`: it goes to the directory through
  // Directory::adopt, so a directory that holds views carries it to the commit without a copy.
  Status<Error> adopt_segment(std::size_t worker, FileBytes file);
  // Frees some of the documents the workers have indexed, on the calling thread, which may be any
  // thread (one that makes documents ahead of the caller, say, so that neither the caller nor the
  // workers spend time on that); returns at once when another thread is at it.
  void free_indexed();
  // Passes the next ordinal by: its worker must still have adopted documents to pass. The
  // ordinal, or the refusal.
  Result<std::uint64_t, Error> skip_document();
  // Writes every pending segment and the metadata; afterwards nothing can be added.
  Status<Error> commit();
  // Per worker, its segments in the order it wrote (or adopted) them: names and document counts.
  std::vector<std::vector<std::pair<std::string, std::uint32_t>>> worker_segments() const;
  // Releases the lock; an uncommitted index stays without metadata (and does not open).
  Status<Error> close();
  WriterStats stats() const;

 private:
  struct Impl;
  explicit IndexWriter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vellix::fulltext
