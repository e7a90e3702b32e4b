// Small indexes for the engine's tests: a schema, documents given as field-name/value pairs,
// and a writer run into a RamDirectory.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fulltext/directory.hpp"
#include "fulltext/document.hpp"
#include "fulltext/index.hpp"
#include "fulltext/schema.hpp"
#include "fulltext/writer.hpp"

namespace vellix::fulltext::testing {

// One value of a test document: text, or a number.
struct V {
  V(std::string f, std::string t) : field(std::move(f)), text(std::move(t)) {}
  V(std::string f, const char* t) : field(std::move(f)), text(t) {}
  V(std::string f, std::uint64_t n) : field(std::move(f)), is_number(true), number(n) {}
  std::string field;
  std::string text;
  bool is_number = false;
  std::uint64_t number = 0;
};
using Values = std::vector<V>;

inline Document make_doc(const Schema& schema, const Values& values) {
  Document d;
  for (const V& v : values) {
    Field f = schema.field(v.field).value();
    if (v.is_number) {
      d.add_u64(f, v.number);
    } else {
      d.add_text(f, v.text);
    }
  }
  return d;
}

// Writes the documents into `dir`; fails the test on any error.
inline void write_index(Directory& dir, const Schema& schema, const std::vector<Document>& docs,
                        WriterOptions options = {}) {
  auto w = IndexWriter::create(dir, schema, options);
  ASSERT_TRUE(w.ok()) << w.error().message;
  for (const Document& d : docs) {
    auto r = w->add_document(d);
    ASSERT_TRUE(r.ok()) << r.error().message;
  }
  auto c = w->commit();
  ASSERT_TRUE(c.ok()) << c.error().message;
  auto cl = w->close();
  ASSERT_TRUE(cl.ok()) << cl.error().message;
}

inline Index open_index(const Directory& dir) {
  auto idx = Index::open(dir);
  EXPECT_TRUE(idx.ok()) << (idx.ok() ? "" : idx.error().message);
  return std::move(idx).value();
}

// A text field of a stored document, "" when absent.
inline std::string stored_text(const Index& index, DocAddress a, const std::string& field) {
  auto d = index.doc(a);
  if (!d) {
    ADD_FAILURE() << d.error().message;
    return "";
  }
  auto v = d->first_text(index.field(field).value());
  return v ? std::string(*v) : "";
}

}  // namespace vellix::fulltext::testing
