/*
 * Sizes, empties and grows the hash table, whose slot count must stay a power of two because
 * probing masks the hash.
 */
#include "base/string_index.hpp"

namespace vellix::string_index {

// 8 strings give 16 slots, 9 give 32.
std::size_t FirstIndex::slots_for(std::size_t strings) {
  std::size_t slots = 16;
  while (slots < 2 * strings) slots *= 2;
  return slots;
}

void FirstIndex::reset(std::size_t slots, std::size_t kept_slots) {
  if (slots_.capacity() > kept_slots) std::vector<Slot>().swap(slots_);
  if (spare_.capacity() > kept_slots) std::vector<Slot>().swap(spare_);
  spare_.clear();
  slots_.assign(slots, Slot{});
  count_ = 0;
}

void FirstIndex::reserve(std::size_t strings) {
  const std::size_t wanted = slots_for(strings);
  while (slots_.size() < wanted) grow();
}

// Entries are distinct, so placing them needs no comparison. Hashes 5 and 21 share slot 5 of 16
// but separate in 32.
void FirstIndex::grow() {
  spare_.assign(slots_.empty() ? 16 : 2 * slots_.size(), Slot{});
  const std::size_t mask = spare_.size() - 1;
  for (const Slot& slot : slots_) {
    if (slot.index == 0) continue;
    std::size_t i = slot.hash & mask;
    while (spare_[i].index != 0) i = (i + 1) & mask;
    spare_[i] = slot;
  }
  slots_.swap(spare_);
}

}  // namespace vellix::string_index
