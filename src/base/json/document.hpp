// json::Document: a read-only JSON tree over the CBOR bytes of a stored payload.
//
// cbor::decode builds a json::Value tree, which takes several times the payload in memory. A
// Document instead owns the CBOR bytes and keeps a small structural index beside them: one
// entry of eight bytes per array and map (where its subtree ends, in bytes and in entries), so
// that a reader skips a whole sibling subtree in O(1). Scalars, strings and keys are read from
// their CBOR heads on access; strings are views into the owned bytes. Objects that are large or
// that repeat a key carry a small side table (a sorted key index, the effective member order).
//
// It accepts and refuses exactly what cbor::decode does, with the same DecodeError texts, and
// reads as the tree decode would give: a repeated key keeps its first position and its last
// value, floats carry no f32 tag, non-negative integers are u64 and negative ones i64. to_value()
// builds that tree; the writers below give the bytes the json::Value writers give for it.
//
// A Document is immutable once built; copies share it, and any number of threads may read it.
// DocRef and the iterators point into it and stay valid while some copy of it lives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/cbor.hpp"
#include "base/json/value.hpp"
#include "base/result.hpp"

namespace vellix::json {

namespace document_detail {
struct Impl;
struct Entry;
}  // namespace document_detail

class DocArray;
class DocObject;

// One node of a document: a small handle (pointer and two offsets), cheap to copy.
class DocRef : public NodeTests<DocRef> {
 public:
  // An unset handle, only for assigning a real one to.
  DocRef() = default;

  Type type() const;
  // Decoded floats never carry the f32 tag: a double that was stored as single precision
  // because it fits one exactly must still print its own digits.
  bool is_f32() const { return false; }

  // Unchecked accessors: the caller has tested the type.
  bool as_bool() const;
  uint64_t as_u64() const;
  int64_t as_i64() const;
  double as_f64() const;
  std::string_view as_string() const;  // a view into the document's bytes
  DocArray as_array() const;
  DocObject as_object() const;

  // Elements of an array or members of an object (as the value tree counts them); 0 otherwise.
  size_t size() const;
  // Member lookup on an object, as json::Value::find answers it on the decoded tree.
  std::optional<DocRef> find(std::string_view key) const;

  // The value tree cbor::decode gives for this node.
  json::Value to_value() const;

 private:
  friend class Document;
  friend class DocArray;
  friend class DocObject;
  friend struct document_detail::Impl;
  DocRef(const document_detail::Impl* d, uint32_t off, uint32_t box) : d_(d), off_(off), box_(box) {}

  const document_detail::Impl* d_ = nullptr;
  uint32_t off_ = 0;  // the item's CBOR head
  uint32_t box_ = 0;  // for an array or map: its entry in the structural index
};

struct DocMember {
  std::string_view key;
  DocRef value;
};

class DocArray {
 public:
  class iterator {
   public:
    using value_type = DocRef;
    using difference_type = std::ptrdiff_t;
    DocRef operator*() const { return DocRef(d_, pos_, box_); }
    iterator& operator++();
    bool operator==(const iterator& o) const { return pos_ == o.pos_; }

   private:
    friend class DocArray;
    iterator(const document_detail::Impl* d, uint32_t pos, uint32_t box) : d_(d), pos_(pos), box_(box) {}
    const document_detail::Impl* d_;
    uint32_t pos_;  // head of the current element
    uint32_t box_;  // index entry of the next array or map at or after pos_
  };

  iterator begin() const;
  iterator end() const;
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  friend class DocRef;
  explicit DocArray(DocRef a);
  DocRef a_;
  size_t size_;
};

class DocObject {
 public:
  class iterator {
   public:
    using value_type = DocMember;
    using difference_type = std::ptrdiff_t;
    const DocMember& operator*() const { return cur_; }
    const DocMember* operator->() const { return &cur_; }
    iterator& operator++();
    bool operator==(const iterator& o) const { return step_ == o.step_; }

   private:
    friend class DocObject;
    iterator(const document_detail::Impl* d, uint32_t step, uint32_t end, uint32_t box,
             const document_detail::Entry* list);
    void load();
    const document_detail::Impl* d_;
    // Stored members are walked in the bytes (step_ is the current key's head); an object with a
    // side order (repeated keys) walks that list instead (step_ counts list entries).
    uint32_t step_;
    uint32_t box_;
    uint32_t end_;
    const document_detail::Entry* list_;
    DocMember cur_;
  };

  iterator begin() const;
  iterator end() const;
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::optional<DocRef> find(std::string_view key) const { return o_.find(key); }

 private:
  friend class DocRef;
  explicit DocObject(DocRef o);
  DocRef o_;
  size_t size_;
  const document_detail::Entry* order_;  // the side order of an object with repeated keys, else null
};

class Document {
 public:
  // Payloads are indexed with 32-bit offsets.
  static constexpr uint64_t kMaxBytes = 0xFFFFFFFFull;
  static constexpr uint64_t kMaxContainers = 0x7FFFFFFFull;
  struct Limits {
    uint64_t max_bytes = kMaxBytes;
    uint64_t max_containers = kMaxContainers;
  };

  // Validates the whole payload (one item, nothing after it) and indexes it.
  static Result<Document, cbor::DecodeError> from_cbor(std::string bytes);
  // The same with lower limits (tests reach the size guards this way).
  static Result<Document, cbor::DecodeError> from_cbor(std::string bytes, const Limits& limits);

  DocRef root() const;
  std::string_view bytes() const;
  // Memory of the index and side tables, not counting the owned bytes.
  size_t index_bytes() const;

  json::Value to_value() const { return root().to_value(); }

 private:
  explicit Document(std::shared_ptr<const document_detail::Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const document_detail::Impl> impl_;
};

// The writers of json/write.hpp over a document: the same bytes as for its value tree.
std::string to_pretty(const Document& doc);
std::string to_compact(const Document& doc);
void write_pretty(std::string& out, DocRef v);
void write_compact(std::string& out, DocRef v);
// The pretty text of `v` as it stands at nesting level `depth` of an enclosing document (its inner
// lines indented for that level), handed to `sink` in pieces of about `chunk_bytes` (more only
// for a single long scalar), so that printing a large document never holds all of its text.
void write_pretty_chunked(DocRef v, size_t depth, const std::function<void(std::string_view)>& sink,
                          size_t chunk_bytes = size_t{1} << 16);

}  // namespace vellix::json

namespace vellix::cbor {
// The bytes cbor::encode gives for the document's value tree.
std::string encode(const json::Document& doc);
void encode_to(std::string& out, json::DocRef v);
}  // namespace vellix::cbor
