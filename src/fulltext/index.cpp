#include "fulltext/index.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <utility>

#include "base/os/work_pool.hpp"
#include "fulltext/codec.hpp"
#include "fulltext/meta.hpp"
#include "fulltext/segment.hpp"

namespace vellix::fulltext {

namespace {

using segment::kEnd;
using segment::PostingCursor;

// A query runs beside other work of its command (a search's staleness check): a few workers.
constexpr std::size_t kQueryWorkers = 4;

// What a term group needs at query time, computed once from index-wide statistics.
struct GroupPlan {
  const TermGroup* group = nullptr;
  std::size_t slot = 0;  // the group's position in the query, clause order then group order
  float weight = 0;      // idf * (k1 + 1)
  std::array<float, 256> norm_factor{};
  // Per segment, per term: the dictionary entry (none: the segment lacks the term).
  std::vector<std::vector<std::optional<segment::TermInfo>>> infos;
};

struct ClausePlan {
  Occur occur = Occur::Should;
  std::vector<GroupPlan> groups;
};

// The cursor of one (clause, field) group in one segment: a term or a phrase.
class GroupCursor {
 public:
  GroupCursor(const segment::Reader& seg, const GroupPlan& plan)
      : seg_(seg), plan_(plan), field_(&seg.field(plan.group->field)) {}
  // Builds the term cursors; false when the segment lacks a term.
  bool init(std::size_t seg_index, bool field_has_positions) {
    const TermGroup& g = *plan_.group;
    for (std::size_t t = 0; t < g.terms.size(); ++t) {
      const auto& info = plan_.infos[seg_index][t];
      if (!info) return false;
      terms_.emplace_back(seg_, *field_, *info, field_has_positions);
    }
    phrase_ = g.terms.size() > 1;
    if (phrase_) find_phrase();
    doc_ = phrase_ ? doc_ : terms_[0].doc();
    return true;
  }
  std::uint32_t doc() const { return doc_; }
  void next() {
    if (doc_ == kEnd) return;
    terms_[0].next();
    settle();
  }
  void advance(std::uint32_t target) {
    if (doc_ == kEnd || doc_ >= target) return;
    terms_[0].advance(target);
    settle();
  }
  float score() const {
    const std::uint32_t tf = phrase_ ? phrase_tf_ : terms_[0].freq();
    const float tff = static_cast<float>(tf);
    const std::uint8_t norm = seg_.norm(*field_, doc_);
    return plan_.weight * tff / (tff + plan_.norm_factor[norm]);
  }
  float boost() const { return plan_.group->boost; }
  std::size_t slot() const { return plan_.slot; }
  bool corrupt() const {
    return std::any_of(terms_.begin(), terms_.end(), [](const PostingCursor& c) { return c.corrupt(); });
  }

 private:
  void settle() {
    if (phrase_) {
      find_phrase();
    } else {
      doc_ = terms_[0].doc();
    }
  }
  // Moves to the next document, from the first term's current one, that holds the phrase.
  void find_phrase() {
    for (;;) {
      std::uint32_t d = terms_[0].doc();
      if (d == kEnd) break;
      // Align every term on one document.
      bool aligned = false;
      while (!aligned) {
        aligned = true;
        for (PostingCursor& c : terms_) {
          c.advance(d);
          if (c.doc() == kEnd) {
            doc_ = kEnd;
            return;
          }
          if (c.doc() > d) {
            d = c.doc();
            aligned = false;
          }
        }
      }
      phrase_tf_ = count_phrase();
      if (phrase_tf_ > 0) {
        doc_ = d;
        return;
      }
      terms_[0].next();
    }
    doc_ = kEnd;
  }
  std::uint32_t count_phrase() {
    const TermGroup& g = *plan_.group;
    positions_.resize(terms_.size());
    for (std::size_t t = 0; t < terms_.size(); ++t) terms_[t].positions(positions_[t]);
    std::uint32_t count = 0;
    for (std::uint32_t p : positions_[0]) {
      bool all = true;
      for (std::size_t t = 1; t < terms_.size() && all; ++t) {
        const std::uint64_t want = std::uint64_t{p} + g.offsets[t];
        all = std::binary_search(positions_[t].begin(), positions_[t].end(), want,
                                 [](std::uint64_t a, std::uint64_t b) { return a < b; });
      }
      if (all) ++count;
    }
    return count;
  }

  const segment::Reader& seg_;
  const GroupPlan& plan_;
  const segment::FieldSections* field_ = nullptr;
  std::vector<PostingCursor> terms_;
  std::vector<std::vector<std::uint32_t>> positions_;
  std::uint32_t doc_ = kEnd;
  std::uint32_t phrase_tf_ = 0;
  bool phrase_ = false;
};

float sort_key(float s) { return std::isnan(s) ? -INFINITY : s; }

// a ranks before b.
bool better(const Hit& a, const Hit& b) {
  const float sa = sort_key(a.score), sb = sort_key(b.score);
  if (sa != sb) return sa > sb;
  return a.ordinal < b.ordinal;
}

// A bounded heap of the k best hits; the worst kept hit is on top.
class TopK {
 public:
  explicit TopK(std::size_t k) : k_(k) { heap_.reserve(k); }
  void offer(const Hit& h) {
    if (k_ == 0) return;
    if (heap_.size() < k_) {
      heap_.push_back(h);
      std::push_heap(heap_.begin(), heap_.end(), better);
    } else if (better(h, heap_.front())) {
      std::pop_heap(heap_.begin(), heap_.end(), better);
      heap_.back() = h;
      std::push_heap(heap_.begin(), heap_.end(), better);
    }
  }
  std::vector<Hit> take() {
    std::sort_heap(heap_.begin(), heap_.end(), better);
    return std::move(heap_);
  }

 private:
  std::size_t k_;
  std::vector<Hit> heap_;
};

}  // namespace

Index::Index(Index&&) noexcept = default;
Index& Index::operator=(Index&&) noexcept = default;
Index::~Index() = default;

Result<Index, Error> Index::open(const Directory& dir) {
  auto meta_bytes = dir.read(meta::kFileName);
  if (!meta_bytes) return Err(std::move(meta_bytes).error());
  auto md = meta::decode(meta_bytes->bytes);
  if (!md) return Err(std::move(md).error());
  Index index;
  index.schema_ = std::make_shared<const Schema>(std::move(md->schema));
  for (std::size_t i = 0; i < md->segments.size(); ++i) {
    const meta::SegmentEntry& e = md->segments[i];
    auto file = dir.read(e.name);
    if (!file) {
      if (file.error().kind == Error::Kind::FileNotFound) {
        return Err(corrupt(meta::kFileName, "segment `" + e.name + "` is missing"));
      }
      return Err(std::move(file).error());
    }
    auto seg = segment::Reader::open(e.name, std::move(file).value(), index.schema_);
    if (!seg) return Err(std::move(seg).error());
    if ((*seg)->doc_count() != e.doc_count) {
      return Err(corrupt(e.name, "document count differs from the index metadata"));
    }
    index.num_docs_ += e.doc_count;
    (*seg)->release_pages();
    index.segments_.push_back(std::move(seg).value());
  }
  return index;
}

Result<StoredDocument, Error> Index::doc(DocAddress address) const {
  if (address.segment >= segments_.size()) {
    return Err(make_error(Error::Kind::InvalidArgument, "document address out of range"));
  }
  return segments_[address.segment]->document(address.doc);
}

Result<std::vector<Hit>, Error> Index::search(const Query& query, std::uint64_t k, bool group_scores) const {
  const std::size_t cap = static_cast<std::size_t>(std::min<std::uint64_t>(k, num_docs_));
  TopK top(cap);
  if (cap == 0) return top.take();

  if (query.match_all()) {
    for (std::size_t s = 0; s < segments_.size(); ++s) {
      const segment::Reader& seg = *segments_[s];
      for (std::uint32_t d = 0; d < seg.doc_count(); ++d) {
        top.offer(Hit{1.0f, DocAddress{static_cast<std::uint32_t>(s), d}, seg.ordinal(d), {}});
      }
    }
    return top.take();
  }

  // Every term of the query is looked up segment by segment, so that a mapped segment's pages
  // are given back before the next one is read; the plans below take the answers in their own
  // order, so an error is the one a lookup in that order meets first.
  using Lookup = Result<std::optional<segment::TermInfo>, Error>;
  std::vector<std::size_t> first_lookup;  // per group: its first term's row, or SIZE_MAX
  std::vector<std::pair<Field, std::string_view>> lookup_terms;
  for (const Clause& c : query.clauses()) {
    for (const TermGroup& g : c.groups) {
      const bool readable = g.field.id < schema_->size() && schema_->entry(g.field).indexed();
      first_lookup.push_back(readable ? lookup_terms.size() : SIZE_MAX);
      if (readable)
        for (const std::string& t : g.terms) lookup_terms.emplace_back(g.field, t);
    }
  }
  std::vector<std::optional<Lookup>> lookups(lookup_terms.size() * segments_.size());
  // The segments' lookups are independent of one another: each worker fills its segments' rows.
  const std::size_t workers = std::min(kQueryWorkers, os::pool_size(0, segments_.size()));
  os::parallel_for(segments_.size(), workers, [&](std::size_t s) {
    for (std::size_t row = 0; row < lookup_terms.size(); ++row)
      lookups[row * segments_.size() + s].emplace(
          segments_[s]->lookup(lookup_terms[row].first, lookup_terms[row].second));
    segments_[s]->release_pages();
  });

  // Plans: index-wide statistics for every group.
  const double n_docs = static_cast<double>(num_docs_);
  std::vector<ClausePlan> plans;
  bool any_positive = false;
  std::size_t slots = 0;
  for (const Clause& c : query.clauses()) {
    ClausePlan cp;
    cp.occur = c.occur;
    for (const TermGroup& g : c.groups) {
      const std::size_t slot = slots++;
      if (g.field.id >= schema_->size() || !schema_->entry(g.field).indexed() || g.terms.empty() ||
          g.offsets.size() != g.terms.size()) {
        return Err(make_error(Error::Kind::InvalidArgument, "query group names no indexed field"));
      }
      const bool positions = schema_->entry(g.field).has_positions();
      if (g.terms.size() > 1 && !positions) {
        return Err(make_error(Error::Kind::InvalidArgument, "phrase on a field without positions"));
      }
      GroupPlan gp;
      gp.group = &g;
      gp.slot = slot;
      gp.infos.resize(segments_.size());
      double idf = 0;
      bool present = true;
      std::uint64_t total_length = 0;
      for (std::size_t s = 0; s < segments_.size(); ++s) total_length += segments_[s]->field(g.field).total_length;
      for (std::size_t t = 0; t < g.terms.size(); ++t) {
        std::uint64_t n = 0;
        for (std::size_t s = 0; s < segments_.size(); ++s) {
          Lookup& info = *lookups[(first_lookup[slot] + t) * segments_.size() + s];
          if (!info) return Err(std::move(info).error());
          if (*info) n += (*info)->doc_freq;
          gp.infos[s].push_back(*info);
        }
        if (n == 0) present = false;
        const double nd = static_cast<double>(n);
        idf += std::log(1.0 + (n_docs - nd + 0.5) / (nd + 0.5));
      }
      if (!present) continue;  // a group with a missing term matches nowhere
      gp.weight = static_cast<float>(idf * (kBm25K1 + 1.0));
      double avglen = static_cast<double>(total_length) / n_docs;
      if (!(avglen > 0)) avglen = 1.0;
      for (std::size_t i = 0; i < 256; ++i) {
        const double len = static_cast<double>(codec::norm_decode(static_cast<std::uint8_t>(i)));
        gp.norm_factor[i] = static_cast<float>(kBm25K1 * (1.0 - kBm25B + kBm25B * len / avglen));
      }
      cp.groups.push_back(std::move(gp));
    }
    if (cp.occur == Occur::Must && cp.groups.empty()) return top.take();  // a required clause matches nowhere
    if (cp.occur != Occur::MustNot && !cp.groups.empty()) any_positive = true;
    plans.push_back(std::move(cp));
  }
  if (!any_positive) return top.take();

  // Segments are scored independently, on a few workers, each into a bounded list of its own; the
  // lists are then offered in segment order. The ranking is a strict order (score, then the
  // ordinal every document has to itself), so the best hits are the same whatever the order they
  // are offered in, and the error is the one the first failing segment in order meets.
  const auto score_segment = [&](std::size_t s, TopK& top) -> std::optional<Error> {
    const segment::Reader& seg = *segments_[s];
    // Cursors per clause; a group whose terms this segment lacks has none.
    std::vector<std::vector<std::unique_ptr<GroupCursor>>> cursors(plans.size());
    bool must_missing = false;
    for (std::size_t c = 0; c < plans.size(); ++c) {
      for (const GroupPlan& gp : plans[c].groups) {
        auto cur = std::make_unique<GroupCursor>(seg, gp);
        if (cur->init(s, schema_->entry(gp.group->field).has_positions())) cursors[c].push_back(std::move(cur));
      }
      if (plans[c].occur == Occur::Must && cursors[c].empty()) must_missing = true;
    }
    auto check_corrupt = [&]() -> std::optional<Error> {
      for (const auto& cl : cursors) {
        for (const auto& g : cl) {
          if (g->corrupt()) return seg.corrupt_error("postings do not decode");
        }
      }
      return std::nullopt;
    };
    if (must_missing) {
      if (auto e = check_corrupt()) return e;
      seg.release_pages();
      return std::nullopt;
    }
    auto clause_min = [&](std::size_t c) {
      std::uint32_t m = kEnd;
      for (const auto& g : cursors[c]) m = std::min(m, g->doc());
      return m;
    };
    for (;;) {
      // The next candidate: no required clause can match before the largest of their minima.
      std::uint32_t target = 0;
      for (std::size_t c = 0; c < plans.size(); ++c) {
        if (plans[c].occur == Occur::Must) target = std::max(target, clause_min(c));
      }
      if (target == kEnd) break;
      std::uint32_t d = kEnd;
      for (std::size_t c = 0; c < plans.size(); ++c) {
        if (plans[c].occur == Occur::MustNot) continue;
        for (auto& g : cursors[c]) {
          g->advance(target);
          d = std::min(d, g->doc());
        }
      }
      if (d == kEnd) break;
      bool keep = true;
      for (std::size_t c = 0; c < plans.size() && keep; ++c) {
        if (plans[c].occur == Occur::Must) {
          keep = clause_min(c) == d;
        } else if (plans[c].occur == Occur::MustNot) {
          for (auto& g : cursors[c]) {
            g->advance(d);
            if (g->doc() == d) keep = false;
          }
        }
      }
      if (keep) {
        Hit hit{0.0f, DocAddress{static_cast<std::uint32_t>(s), d}, seg.ordinal(d), {}};
        if (group_scores) hit.group_scores.assign(slots, 0.0f);
        for (std::size_t c = 0; c < plans.size(); ++c) {
          if (plans[c].occur == Occur::MustNot) continue;
          for (const auto& g : cursors[c]) {
            if (g->doc() != d) continue;
            const float part = g->score() * g->boost();
            hit.score += part;
            if (group_scores) hit.group_scores[g->slot()] = part;
          }
        }
        top.offer(hit);
      }
      for (std::size_t c = 0; c < plans.size(); ++c) {
        if (plans[c].occur == Occur::MustNot) continue;
        for (auto& g : cursors[c]) {
          if (g->doc() == d) g->next();
        }
      }
    }
    if (auto e = check_corrupt()) return e;
    // The next segment lies elsewhere in the file; what this one needed is decoded.
    seg.release_pages();
    return std::nullopt;
  };
  std::vector<std::optional<Error>> failures(segments_.size());
  std::vector<std::vector<Hit>> found(segments_.size());
  os::parallel_for(segments_.size(), workers, [&](std::size_t s) {
    TopK own(cap);
    failures[s] = score_segment(s, own);
    if (!failures[s]) found[s] = own.take();
  });
  for (std::size_t s = 0; s < segments_.size(); ++s) {
    if (failures[s]) return Err(std::move(*failures[s]));
    for (const Hit& hit : found[s]) top.offer(hit);
  }
  return top.take();
}

}  // namespace vellix::fulltext
