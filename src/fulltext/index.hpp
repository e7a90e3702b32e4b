// fulltext::Index: an opened index, searched and read.
//
// open() reads the metadata file and every segment it names from a directory and checks their
// headers; nothing is rebuilt. The index keeps the file bytes alive (a RamDirectory's shared
// buffer stays shared), so it outlives the directory object. Over a file mapping (a MappedSource)
// a segment's pages are given back once it is opened, once the query's terms are looked up in it
// and once its matches are scored, and stored documents are read from the file: a search keeps
// resident about one segment, not the index.
//
// Scoring is BM25 per field with k1 = 1.2 and b = 0.75, over index-wide statistics (so the
// segment layout never changes a score): for a term group on field f,
//   idf   = ln(1 + (N - n + 0.5) / (n + 0.5)), N the index's documents, n those with the term
//           in f (for a phrase: the sum of its terms' idfs);
//   score = idf * tf * (k1 + 1) / (tf + k1 * (1 - b + b * len / avglen)),
// with tf the term frequency (1 on a raw field; for a phrase its occurrence count), len the
// decoded norm of the document's field length (kept tokens) and avglen the field's total length
// divided by N. Group scores times their boost are summed in f32, in clause order then group
// order, so equal inputs give bit-identical scores. Each group precomputes its 256 norm factors.
//
// search(query, k) returns the k best hits, best first; ties go to the smaller ordinal. k is
// capped at num_docs() before anything is allocated. Match-all gives every document score 1 in
// ordinal order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "fulltext/directory.hpp"
#include "fulltext/document.hpp"
#include "fulltext/error.hpp"
#include "fulltext/query.hpp"
#include "fulltext/schema.hpp"

namespace vellix::fulltext {

namespace segment {
class Reader;
}

inline constexpr double kBm25K1 = 1.2;
inline constexpr double kBm25B = 0.75;

struct DocAddress {
  std::uint32_t segment = 0;
  std::uint32_t doc = 0;
  friend bool operator==(DocAddress, DocAddress) = default;
};

struct Hit {
  float score = 0;
  DocAddress address;
  std::uint64_t ordinal = 0;
  // Only when asked for: each term group's part of the score (its BM25 score times its boost),
  // one entry per group of the query in clause order then group order, 0 where it did not match.
  std::vector<float> group_scores;
};

class Index {
 public:
  static Result<Index, Error> open(const Directory& dir);
  Index(Index&&) noexcept;
  Index& operator=(Index&&) noexcept;
  ~Index();

  const Schema& schema() const { return *schema_; }
  Result<Field, Error> field(std::string_view name) const { return schema_->field(name); }
  std::vector<std::string> field_names() const { return schema_->field_names(); }
  // Live documents, summed over the segments.
  std::uint64_t num_docs() const { return num_docs_; }
  std::size_t segment_count() const { return segments_.size(); }

  Result<std::vector<Hit>, Error> search(const Query& query, std::uint64_t k, bool group_scores = false) const;
  Result<StoredDocument, Error> doc(DocAddress address) const;

 private:
  Index() = default;
  std::shared_ptr<const Schema> schema_;
  std::vector<std::unique_ptr<segment::Reader>> segments_;
  std::uint64_t num_docs_ = 0;
};

}  // namespace vellix::fulltext
