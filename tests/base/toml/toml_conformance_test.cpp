// Holds the TOML reader to the shared toml-test suite: every 1.0.0 document under valid/ must
// read to the value of its tagged-JSON twin, every one under invalid/ must be refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/toml/toml.hpp"

namespace {

// The expectation files hold only objects, arrays and strings.
struct Member;
// A node of a parsed expectation file. Only the field that goes with type is filled: str, items or
// members. It owns its data, so it may outlive the text it was read from.
struct Value {
  enum Type { String, Array, Object } type = String;
  std::string str;
  std::vector<Value> items;
  std::vector<Member> members;  // a pair would need Value complete here

  const Value* find(std::string_view key) const;
};
struct Member {
  std::string first;
  Value second;
};
// Returns the first member with this key, or null when there is none. The pointer goes into
// members and is valid only while that vector is left unchanged.
const Value* Value::find(std::string_view key) const {
  for (const auto& m : members)
    if (m.first == key) return &m.second;
  return nullptr;
}
namespace toml = vellix::toml;

const std::string kSuite = std::string(VELLIX_SHARED_DIR) + "/conformance/toml-test/tests/";

// Reads in binary so that line endings reach the parser untouched. A file that cannot be opened
// gives an empty string, which callers notice later: an empty list of files, or JSON that does not
// parse.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Just enough JSON to read the suite's expectation files (objects, arrays, strings).
class MiniJson {
 public:
  // Keeps only a view, so the text has to outlive the reader.
  explicit MiniJson(std::string_view s) : s_(s) {}
  // The text must be exactly one value with optional white space around it; anything left over
  // makes the whole read fail.
  std::optional<Value> read() {
    std::optional<Value> v = value();
    ws();
    if (i_ != s_.size()) return std::nullopt;
    return v;
  }

 private:
  void ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t')) ++i_;
  }
  // Reads four hex digits, most significant first, so "00e9" gives 0xE9. On failure the position
  // may have moved and cp may be half built; callers give up in that case.
  bool hex4(uint32_t& cp) {
    if (i_ + 4 > s_.size()) return false;
    cp = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s_[i_++];
      cp <<= 4;
      if (c >= '0' && c <= '9')
        cp |= c - '0';
      else if (c >= 'a' && c <= 'f')
        cp |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        cp |= c - 'A' + 10;
      else
        return false;
    }
    return true;
  }
  // Appends one code point in one to four bytes, depending on its size: 0x20AC falls in the
  // three-byte range and becomes E2 82 AC.
  static void utf8(std::string& o, uint32_t cp) {
    if (cp < 0x80)
      o += char(cp);
    else if (cp < 0x800)
      o += char(0xC0 | cp >> 6), o += char(0x80 | (cp & 63));
    else if (cp < 0x10000)
      o += char(0xE0 | cp >> 12), o += char(0x80 | (cp >> 6 & 63)), o += char(0x80 | (cp & 63));
    else
      o += char(0xF0 | cp >> 18), o += char(0x80 | (cp >> 12 & 63)), o += char(0x80 | (cp >> 6 & 63)),
          o += char(0x80 | (cp & 63));
  }
  // Must be called with the position on the opening quote, which is skipped without a check. On
  // success the position is just past the closing quote.
  bool string(std::string& o) {
    ++i_;
    while (i_ < s_.size() && s_[i_] != '"') {
      char c = s_[i_++];
      if (c != '\\') {
        o += c;
        continue;
      }
      if (i_ >= s_.size()) return false;
      char e = s_[i_++];
      switch (e) {
        case 'n': o += '\n'; break;
        case 't': o += '\t'; break;
        case 'r': o += '\r'; break;
        case 'b': o += '\b'; break;
        case 'f': o += '\f'; break;
        case '/': o += '/'; break;
        case '\\': o += '\\'; break;
        case '"': o += '"'; break;
        case 'u': {
          uint32_t cp;
          if (!hex4(cp)) return false;
          // Code points above U+FFFF are written in JSON as two escapes, a high and a low
          // surrogate. D83D and DE00 combine as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
          if (cp >= 0xD800 && cp < 0xDC00 && i_ + 1 < s_.size() && s_[i_] == '\\' && s_[i_ + 1] == 'u') {
            i_ += 2;
            uint32_t lo;
            if (!hex4(lo)) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          utf8(o, cp);
          break;
        }
        default: return false;
      }
    }
    // The loop also stops at the end of the text; without a closing quote the string is refused.
    if (i_ >= s_.size()) return false;
    ++i_;
    return true;
  }
  // Recursive descent: looks at the first character after white space, reads that value and leaves
  // the position just after it. Numbers, true, false and null are refused, since the expectation
  // files spell every scalar as a string.
  std::optional<Value> value() {
    ws();
    if (i_ >= s_.size()) return std::nullopt;
    if (s_[i_] == '"') {
      std::string str;
      if (!string(str)) return std::nullopt;
      Value v;
      v.str = std::move(str);
      return v;
    }
    if (s_[i_] == '[') {
      ++i_;
      Value arr;
      arr.type = Value::Array;
      ws();
      // The empty array needs its own exit because the loop below insists on a value first. That
      // also refuses a trailing comma. The comma expression steps over the bracket before
      // returning.
      if (i_ < s_.size() && s_[i_] == ']') return ++i_, arr;
      for (;;) {
        std::optional<Value> v = value();
        if (!v) return std::nullopt;
        arr.items.push_back(std::move(*v));
        ws();
        if (i_ < s_.size() && s_[i_] == ',') {
          ++i_;
          continue;
        }
        if (i_ < s_.size() && s_[i_] == ']') return ++i_, arr;
        return std::nullopt;
      }
    }
    if (s_[i_] == '{') {
      ++i_;
      Value obj;
      obj.type = Value::Object;
      ws();
      if (i_ < s_.size() && s_[i_] == '}') return ++i_, obj;
      for (;;) {
        ws();
        std::string k;
        // The quote is tested first because string() skips its first character unseen.
        if (i_ >= s_.size() || s_[i_] != '"' || !string(k)) return std::nullopt;
        ws();
        if (i_ >= s_.size() || s_[i_++] != ':') return std::nullopt;
        std::optional<Value> v = value();
        if (!v) return std::nullopt;
        obj.members.push_back(Member{std::move(k), std::move(*v)});
        ws();
        if (i_ < s_.size() && s_[i_] == ',') {
          ++i_;
          continue;
        }
        if (i_ < s_.size() && s_[i_] == '}') return ++i_, obj;
        return std::nullopt;
      }
    }
    return std::nullopt;
  }
  std::string_view s_;
  size_t i_ = 0;
};

// Date-times compare by what they say, not by how they are spelt.
std::string canonical_datetime(std::string s) {
  // Lower-case t and z are allowed spellings, so letters are brought to upper case.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Index 10 is the character right after a YYYY-MM-DD date, where a space may stand in place of
  // T.
  if (s.size() > 10 && s[10] == ' ') s[10] = 'T';
  size_t dot = s.find('.');
  if (dot != std::string::npos) {
    size_t end = dot + 1;
    while (end < s.size() && std::isdigit(static_cast<unsigned char>(s[end]))) ++end;
    // Drops trailing zeros from the fraction, and the dot too when nothing remains: 07:32:00.500
    // becomes 07:32:00.5 and 07:32:00.000 becomes 07:32:00. Whatever follows the digits, such as
    // an offset, is kept.
    size_t last = end;
    while (last > dot + 1 && s[last - 1] == '0') --last;
    s.erase(last == dot + 1 ? dot : last, end - (last == dot + 1 ? dot : last));
  }
  return s;
}

// The sign of a NaN is ignored, and the special words are handled here so that only ordinary
// numbers reach strtod.
double suite_float(const std::string& s) {
  if (s == "nan" || s == "+nan" || s == "-nan") return std::nan("");
  if (s == "inf" || s == "+inf") return INFINITY;
  if (s == "-inf") return -INFINITY;
  return std::strtod(s.c_str(), nullptr);
}

// A scalar is written as an object with exactly the string members type and value. A real table
// that happens to have those two keys is not mistaken for one, because its members are themselves
// objects.
bool is_tagged(const Value& v) {
  if (v.type != Value::Object || v.members.size() != 2) return false;
  const Value* t = v.find("type");
  const Value* x = v.find("value");
  return t && x && t->type == Value::String && x->type == Value::String;
}

// Empty when equal; otherwise where and how they differ.
std::string compare(const toml::Node& n, const Value& want, const std::string& where) {
  // Has to come before the table check, since a tagged scalar is an object as well.
  if (is_tagged(want)) {
    const std::string& type = want.find("type")->str;
    const std::string& text = want.find("value")->str;
    auto differ = [&](const std::string& got) { return where + ": got " + got + ", want " + type + " " + text; };
    if (type == "string") {
      if (!n.is_string()) return differ(std::string(n.type_word()));
      return *n.as_string() == text ? "" : differ("\"" + std::string(*n.as_string()) + "\"");
    }
    if (type == "integer") {
      if (!n.is_integer()) return differ(std::string(n.type_word()));
      // Going through stoll evens out the spelling of the wanted number, so "+5" equals 5.
      return std::to_string(*n.as_integer()) == std::to_string(std::stoll(text))
                 ? ""
                 : differ(std::to_string(*n.as_integer()));
    }
    if (type == "float") {
      if (!n.is_float()) return differ(std::string(n.type_word()));
      double got = *n.as_float(), exp = suite_float(text);
      // NaN never equals itself, so two NaNs are accepted here before the exact comparison.
      if (std::isnan(got) && std::isnan(exp)) return "";
      return got == exp ? "" : differ(std::to_string(got));
    }
    if (type == "bool") {
      if (!n.is_bool()) return differ(std::string(n.type_word()));
      return (*n.as_bool() ? "true" : "false") == text ? "" : differ("other boolean");
    }
    // A type word that matches none of the three names is taken to be a local time.
    toml::Kind kind = type == "datetime"         ? toml::Kind::OffsetDateTime
                      : type == "datetime-local" ? toml::Kind::LocalDateTime
                      : type == "date-local"     ? toml::Kind::LocalDate
                                                 : toml::Kind::LocalTime;
    if (n.kind() != kind) return differ(std::string(n.type_word()) + " of another kind");
    std::string got = n.as_datetime()->to_string();
    return canonical_datetime(got) == canonical_datetime(text) ? "" : differ(got);
  }
  if (want.type == Value::Array) {
    if (!n.is_array()) return where + ": got " + std::string(n.type_word()) + ", want array";
    // Equal lengths let the loop index both arrays with the same i.
    if (n.items().size() != want.items.size()) return where + ": array length differs";
    for (size_t i = 0; i < n.items().size(); ++i) {
      // The path grows with each level, as in "file.toml.a[2]", so the message points at the first
      // element that differs.
      std::string d = compare(*n.items()[i], want.items[i], where + "[" + std::to_string(i) + "]");
      if (!d.empty()) return d;
    }
    return "";
  }
  if (!n.is_table()) return where + ": got " + std::string(n.type_word()) + ", want table";
  // With equal sizes, finding every wanted key below also shows that the document has no extra
  // ones.
  if (n.entries().size() != want.members.size()) return where + ": table size differs";
  for (const auto& [key, value] : want.members) {
    const toml::Node* child = n.get(key);
    if (!child) return where + ": missing key " + key;
    std::string d = compare(*child, value, where + "." + key);
    if (!d.empty()) return d;
  }
  return "";
}

std::vector<std::string> suite_files(std::string_view prefix) {
  std::vector<std::string> out;
  std::istringstream list(slurp(kSuite + "files-toml-1.0.0"));
  std::string line;
  while (std::getline(list, line)) {
    // The list names other files besides the .toml ones. Searching backwards from position 0 can
    // match only at the start, so "valid/" does not pick up "invalid/" paths. The size check keeps
    // the subtraction from wrapping on short lines.
    if (line.rfind(prefix, 0) == 0 && line.size() > 5 && line.compare(line.size() - 5, 5, ".toml") == 0)
      out.push_back(line);
  }
  return out;
}

TEST(TomlConformance, ValidDocumentsReadToTheirJsonTwin) {
  std::vector<std::string> files = suite_files("valid/");
  // Without this, a missing suite would leave the loop with nothing to do and the test would pass.
  ASSERT_FALSE(files.empty()) << "suite not found under " << kSuite;
  for (const std::string& f : files) {
    std::string text = slurp(kSuite + f);
    auto doc = toml::parse(text);
    if (!doc.ok()) {
      // A refused document is recorded and the loop moves on, so one run lists every such file. An
      // unreadable expectation file, by contrast, ends the test.
      ADD_FAILURE() << f << " was refused:\n" << doc.error().to_string();
      continue;
    }
    // Replaces the five characters of ".toml" to get the name of the JSON twin.
    std::string json_path = kSuite + f.substr(0, f.size() - 5) + ".json";
    std::string json_text = slurp(json_path);
    std::optional<Value> want = MiniJson(json_text).read();
    ASSERT_TRUE(want.has_value()) << json_path;
    std::string diff = compare(doc->root(), *want, f);
    EXPECT_EQ(diff, "");
  }
}

TEST(TomlConformance, InvalidDocumentsAreRefused) {
  std::vector<std::string> files = suite_files("invalid/");
  ASSERT_FALSE(files.empty()) << "suite not found under " << kSuite;
  for (const std::string& f : files) {
    auto doc = toml::parse(slurp(kSuite + f));
    EXPECT_FALSE(doc.ok()) << f << " was accepted";
    // An error exists only when parsing failed, and it must then have something to say.
    if (!doc.ok()) {
      EXPECT_FALSE(doc.error().to_string().empty());
    }
  }
}

}  // namespace
