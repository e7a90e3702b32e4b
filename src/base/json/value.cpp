/*
 * Stores object members in a vector in insertion order and finds them by key through one private
 * lookup, which scans short objects and consults a hash index once one exists. Replacing a value
 * leaves the index alone, appending extends or first creates it, and erasing rebuilds or drops it.
 * Every change to the member list made here must therefore leave the index matching the vector
 * before the next lookup. Value lookups forward to the object and give null for other types.
 */
#include "base/json/value.hpp"

#include <cstring>
#include <unordered_map>

namespace vellix::json {

namespace {
// Objects smaller than this are searched linearly; larger ones keep a hash index.
constexpr size_t kIndexThreshold = 16;

uint64_t key_hash(std::string_view key) { return std::hash<std::string_view>{}(key); }
}  // namespace

struct Object::Index {
  // Maps a key's hash to its position in the vector. Positions survive a reallocation where
  // pointers would not, and the multimap lets different keys with the same hash coexist.
  std::unordered_multimap<uint64_t, uint32_t> by_hash;
};

Object::Object(const Object& other) : members_(other.members_) {
  if (other.index_) build_index();
}
Object& Object::operator=(const Object& other) {
  if (this != &other) {
    members_ = other.members_;
    index_.reset();
    if (other.index_) build_index();
  }
  return *this;
}
// Defaulted here rather than in the header because destroying the unique_ptr needs the complete
// Index type.
Object::Object() = default;
Object::Object(Object&&) noexcept = default;
Object& Object::operator=(Object&&) noexcept = default;
Object::~Object() = default;

void Object::build_index() {
  index_ = std::make_unique<Index>();
  index_->by_hash.reserve(members_.size());
  for (size_t i = 0; i < members_.size(); ++i) {
    index_->by_hash.emplace(key_hash(members_[i].key), static_cast<uint32_t>(i));
  }
}

// The index is kept up to date by the writers, never built by a lookup: a const object may be
// read from several threads at once.
std::optional<size_t> Object::position(std::string_view key) const {
  if (!index_) {
    // Keys of one object mostly differ in length or first byte; test those before memcmp.
    const size_t n = key.size();
    for (size_t i = 0; i < members_.size(); ++i) {
      const std::string& k = members_[i].key;
      // The n == 0 test comes first so that key[0] is not read from an empty view.
      if (k.size() == n && (n == 0 || (k[0] == key[0] && std::memcmp(k.data(), key.data(), n) == 0))) {
        return i;
      }
    }
    return std::nullopt;
  }
  auto [lo, hi] = index_->by_hash.equal_range(key_hash(key));
  for (auto it = lo; it != hi; ++it) {
    // An equal hash proves nothing by itself, so the stored key decides.
    if (members_[it->second].key == key) return it->second;
  }
  return std::nullopt;
}

void Object::index_new_member(size_t pos) {
  if (index_) {
    // The member must already be in the vector, since its key is read from there. With 15 members
    // no index exists; adding the 16th builds one over all 16.
    index_->by_hash.emplace(key_hash(members_[pos].key), static_cast<uint32_t>(pos));
  } else if (members_.size() >= kIndexThreshold) {
    build_index();
  }
}

const Value* Object::find(std::string_view key) const {
  auto pos = position(key);
  return pos ? &members_[*pos].value : nullptr;
}

Value* Object::find(std::string_view key) {
  auto pos = position(key);
  return pos ? &members_[*pos].value : nullptr;
}

Value& Object::set(std::string key, Value value) {
  if (auto pos = position(key)) {
    members_[*pos].value = std::move(value);
    return members_[*pos].value;
  }
  members_.push_back(Member{std::move(key), std::move(value)});
  index_new_member(members_.size() - 1);
  return members_.back().value;
}

Value& Object::append_absent(std::string key) {
  members_.emplace_back();
  members_.back().key = std::move(key);
  index_new_member(members_.size() - 1);
  // The reference lasts only until a later insertion reallocates the vector or an erase shifts the
  // members.
  return members_.back().value;
}

Value& Object::operator[](std::string_view key) {
  if (auto pos = position(key)) return members_[*pos].value;
  members_.push_back(Member{std::string(key), Value()});
  index_new_member(members_.size() - 1);
  return members_.back().value;
}

bool Object::erase(std::string_view key) {
  auto pos = position(key);
  if (!pos) return false;
  members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(*pos));
  // Every position after the erased member has moved down by one, so the old index is useless.
  // Going from 16 members to 15 leaves none, and lookups scan again.
  index_.reset();
  if (members_.size() >= kIndexThreshold) build_index();
  return true;
}

bool operator==(const Object& a, const Object& b) {
  if (a.members_.size() != b.members_.size()) return false;
  for (size_t i = 0; i < a.members_.size(); ++i) {
    if (a.members_[i].key != b.members_[i].key || !(a.members_[i].value == b.members_[i].value)) {
      return false;
    }
  }
  return true;
}

const Value* Value::find(std::string_view key) const { return is_object() ? as_object().find(key) : nullptr; }

Value* Value::find(std::string_view key) { return is_object() ? as_object().find(key) : nullptr; }

bool operator==(const Value& a, const Value& b) {
  // Different alternatives never match, so integer 1 and float 1.0 are unequal.
  if (a.v_.index() != b.v_.index()) return false;
  return a.v_ == b.v_;
}

Value string_array(const std::vector<std::string>& items) {
  Array out;
  out.reserve(items.size());
  for (const std::string& s : items) out.emplace_back(s);
  return Value(std::move(out));
}

}  // namespace vellix::json
