// substring_set: whether a text contains at least one of a fixed set of needles, answered in one
// pass over the text whatever the number of needles (an Aho–Corasick automaton over bytes).
//
// Matching is byte-wise and case-sensitive, as std::string_view::find is: contains_any(text) is
// true exactly when text.find(needle) != npos for some needle. An empty needle is contained in
// every text. Memory is linear in the total length of the needles. Built once, then read-only:
// threads may share one set.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellix::substring_set {

class SubstringSet {
 public:
  SubstringSet() = default;
  explicit SubstringSet(std::span<const std::string> needles);
  explicit SubstringSet(std::span<const std::string_view> needles);

  // No needle at all: nothing is contained.
  bool empty() const { return !always_ && nodes_.size() <= 1; }
  bool contains_any(std::string_view text) const;

 private:
  struct Edge {
    uint8_t byte;
    uint32_t target;
  };
  struct Node {
    uint32_t first_edge = 0;  // edges_[first_edge, first_edge + edge_count), sorted by byte
    uint32_t edge_count = 0;
    uint32_t fail = 0;
    bool match = false;  // a needle ends here, or at a node the failure chain reaches
  };

  void build(std::span<const std::string_view> needles);
  uint32_t child(uint32_t node, uint8_t byte) const;  // 0 (the root) when there is none
  uint32_t step(uint32_t state, uint8_t byte) const;  // through the failure links
  void build_dense(const std::vector<uint32_t>& breadth_first);

  bool always_ = false;  // an empty needle
  std::vector<Node> nodes_;
  std::vector<Edge> edges_;
  uint32_t root_next_[256] = {};  // the root's transitions, dense: most steps start there
  // Where the automaton is small enough, every transition is precomputed over byte classes
  // (bytes that occur in no needle share class 0), so a step is one table read.
  uint16_t byte_class_[256] = {};
  uint32_t classes_ = 0;  // 0: no dense table, steps follow the failure links
  std::vector<uint32_t> dense_;
};

}  // namespace vellix::substring_set
