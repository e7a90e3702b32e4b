// string_index: a table from a string to the index of the first string given to it with the same
// bytes, for a caller that holds the strings itself (a list of views, texts back to back in one
// buffer, the nodes of a tree) under indexes of its own.
//
// The table holds no bytes: a slot is a string's table hash (hash::table_hash) beside its index
// + 1 (0 marks a free slot), so a probe compares hashes before it reads a string, and a table that
// grows places its entries again without hashing them anew. Open addressing with linear probing,
// a power of two in size, at most half full: it doubles before an insertion would fill more than
// half of it, so a table made with slots_for(n) never grows for n strings. Not for threads to
// share while one of them inserts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/hash.hpp"
#include "base/text.hpp"

namespace vellix::string_index {

class FirstIndex {
 public:
  // The smallest power of two, 16 at the least, that holds `strings` at most half full.
  static std::size_t slots_for(std::size_t strings);

  // Empties the table and gives it `slots` free slots (a power of two). Storage is kept from one
  // use to the next, unless it holds more than `kept_slots`: a caller that reuses one table for
  // inputs of any size does not keep the largest one's room for good.
  void reset(std::size_t slots, std::size_t kept_slots = SIZE_MAX);

  // Grows the table, keeping its strings, until `strings` fit without growing.
  void reserve(std::size_t strings);

  // How many strings the table holds.
  std::size_t size() const { return count_; }

  // The index of the first string with the bytes of `s`, `string_at(i)` giving back string i;
  // none when there is none.
  template <class StringAt>
  std::optional<std::size_t> find(std::string_view s, StringAt&& string_at) const {
    return find_hashed(hash::table_hash(s), s, string_at);
  }

  // As find, for a caller that has the string's hash::table_hash already (`h`).
  template <class StringAt>
  std::optional<std::size_t> find_hashed(std::uint64_t h, std::string_view s, StringAt&& string_at) const {
    if (slots_.empty()) return std::nullopt;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      const Slot slot = slots_[i];
      if (slot.index == 0) return std::nullopt;
      if (slot.hash == h && text::same_bytes(string_at(slot.index - 1), s)) return slot.index - 1;
    }
  }

  // As find, but a string not there yet is added under `index` (which string_at then gives
  // back) and none is returned.
  template <class StringAt>
  std::optional<std::size_t> insert(std::string_view s, std::size_t index, StringAt&& string_at) {
    return insert_hashed(hash::table_hash(s), s, index, string_at);
  }

  // As insert, for a caller that has the string's hash::table_hash already (`h`).
  template <class StringAt>
  std::optional<std::size_t> insert_hashed(std::uint64_t h, std::string_view s, std::size_t index,
                                           StringAt&& string_at) {
    if (2 * (count_ + 1) > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      const Slot slot = slots_[i];
      if (slot.index == 0) {
        slots_[i] = Slot{h, index + 1};
        ++count_;
        return std::nullopt;
      }
      if (slot.hash == h && text::same_bytes(string_at(slot.index - 1), s)) return slot.index - 1;
    }
  }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::size_t index = 0;
  };
  // Doubles the table (a table without slots gets 16): every entry placed again in `spare_`,
  // which then becomes the table.
  void grow();

  std::vector<Slot> slots_;
  std::vector<Slot> spare_;  // the storage the table had before it last grew
  std::size_t count_ = 0;
};

}  // namespace vellix::string_index
