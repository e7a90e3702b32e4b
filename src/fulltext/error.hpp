// fulltext::Error: the one error value of the full-text engine.
//
// Every failure of the engine (a schema lookup, a document that does not fit the schema, the
// writer lock, a directory operation, a damaged index file, a query that does not parse) is one
// of these kinds with a message that says what went wrong and, for files, which one.
#pragma once

#include <string>
#include <string_view>

namespace vellix::fulltext {

struct Error {
  enum class Kind {
    FieldNotFound,    // a field name the schema does not define
    InvalidSchema,    // a schema that cannot be built (duplicate or empty names, too many fields)
    InvalidDocument,  // a value of the wrong type, a second value for a field, an unknown field
    LockBusy,         // another writer holds the directory's writer lock
    FileExists,       // a directory already has a file of that name
    FileNotFound,     // a directory has no file of that name
    Io,               // the operating system refused a directory operation
    Corrupt,          // an index file is damaged or not an index file of this engine
    QueryParse,       // a query text the parser rejects
    InvalidArgument,  // a call the engine cannot honour (an address out of range, a closed writer)
  };
  Kind kind = Kind::Io;
  std::string message;

  std::string_view text() const { return message; }
};

Error make_error(Error::Kind kind, std::string message);
// "corrupt index file `{file}`: {what}"
Error corrupt(std::string_view file, std::string_view what);

}  // namespace vellix::fulltext
