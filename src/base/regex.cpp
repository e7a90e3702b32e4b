/*
 * Compiles patterns by rewriting them into RE2's syntax and runs searches over the result.
 * Translator makes one pass from left to right, expanding the shorthand classes and resolving
 * verbose mode itself; compile then puts the RE2 object and the group tables into a RegexImpl that
 * copies of a Regex share and only read. Searches that report positions go through search, and
 * next_match builds on it the sequence of matches used by find_all, captures_all and replace_all.
 * A Captures holds a raw pointer to the RegexImpl and a view of the searched text, so both must
 * outlive it.
 */
#include "base/regex.hpp"

#include <re2/re2.h>
#include <unicode/uniset.h>

#include <cstdio>
#include <cstdlib>
#include <map>

#include "base/text.hpp"

namespace vellix::regex {

namespace detail {
struct RegexImpl {
  std::string pattern;
  std::string translated;
  std::unique_ptr<re2::RE2> re;
  std::vector<std::string> names;
  // The transparent comparator lets a string_view be looked up without building a std::string.
  std::map<std::string, std::size_t, std::less<>> index;
};
}  // namespace detail

namespace {

using detail::RegexImpl;

// Class bodies (without the surrounding brackets) for the Unicode shorthands. They are built
// from ICU's property data once, so that \s and \w agree exactly with text::is_whitespace and
// text::is_alphanumeric's tables instead of RE2's (older, ASCII-only for \s \w) ones.
std::string ranges_of(const icu::UnicodeSet& set) {
  std::string out;
  // The longest entry, \x{10FFFF}-\x{10FFFF}, takes 21 characters and a terminator, so it fits.
  char buf[32];
  for (int32_t i = 0; i < set.getRangeCount(); ++i) {
    UChar32 a = set.getRangeStart(i), b = set.getRangeEnd(i);
    if (a == b)
      std::snprintf(buf, sizeof buf, "\\x{%X}", unsigned(a));
    else
      std::snprintf(buf, sizeof buf, "\\x{%X}-\\x{%X}", unsigned(a), unsigned(b));
    out += buf;
  }
  return out;
}

// The result has no brackets, so a negated class is spelled out as the ranges of its complement: a
// nested [^...] could not stand inside [...]. [\S,] thus becomes the non-space ranges followed by
// a comma.
std::string class_body(const char* icu_pattern, bool negate) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeSet set(icu::UnicodeString(icu_pattern, -1, US_INV), status);
  // The set patterns are constants of this file, so a failure here cannot come from a caller's
  // pattern.
  if (U_FAILURE(status)) std::abort();
  if (negate) {
    set.complement();
    set.remove(0xD800, 0xDFFF);  // not encodable in UTF-8, never in the searched text
  }
  return ranges_of(set);
}

constexpr const char* kSpaceSet = "[:White_Space:]";
constexpr const char* kWordSet = "[[:L:][:M:][:Nd:][:Pc:]]";

// Built on first use; a function-local static is initialized once even when threads race for it,
// and the reference stays valid until the program exits.
const std::string& space_body() {
  static const std::string s = class_body(kSpaceSet, false);
  return s;
}
const std::string& non_space_body() {
  static const std::string s = class_body(kSpaceSet, true);
  return s;
}
const std::string& word_body() {
  static const std::string s = class_body(kWordSet, false);
  return s;
}
const std::string& non_word_body() {
  static const std::string s = class_body(kWordSet, true);
  return s;
}

// Body of a shorthand class for use inside [...], or nullptr when `c` is not one we translate.
const std::string* shorthand_body(char c) {
  static const std::string digit = "\\p{Nd}", non_digit = "\\P{Nd}";
  switch (c) {
    case 's': return &space_body();
    case 'S': return &non_space_body();
    case 'd': return &digit;
    case 'D': return &non_digit;
    case 'w': return &word_body();
    case 'W': return &non_word_body();
    default: return nullptr;
  }
}

// Includes x and - because open_group must recognize the whole run before it sorts the flags.
bool is_flag_char(char c) { return c == 'i' || c == 'm' || c == 's' || c == 'U' || c == 'x' || c == '-'; }

// Reads the pattern once, with in_class_ and verbose_ deciding how the next byte is treated and
// stack_ holding the verbose mode to restore when each open group ends. What it does not rewrite
// is copied, which leaves syntax errors for RE2 to report. i_ and out_ are not reset, so one
// object serves one run.
class Translator {
 public:
  Translator(std::string_view p, bool verbose) : p_(p), verbose_(verbose) {}

  Result<std::string, Error> run() {
    while (i_ < p_.size()) {
      char c = p_[i_];
      // This test must come before the verbose one, or a space or # inside [...] would be dropped.
      if (in_class_) {
        class_char(c);
        continue;
      }
      if (verbose_ && skip_verbose_space()) continue;
      switch (c) {
        case '\\': escape(); break;
        case '[': open_class(); break;
        case '(': open_group(); break;
        case ')':
          // Verbose mode set inside a group ends with it: (a(?x) b) c becomes (ab) c. An unmatched
          // ) has no saved mode and is still copied, so that RE2 rejects it.
          if (!stack_.empty()) {
            verbose_ = stack_.back();
            stack_.pop_back();
          }
          out_ += c;
          ++i_;
          break;
        default:
          out_ += c;
          ++i_;
          break;
      }
    }
    return out_;
  }

 private:
  // Skips white space or a comment at i_; false when there is neither.
  bool skip_verbose_space() {
    char c = p_[i_];
    // The newline that ends the comment is not consumed here; the next round drops it as white
    // space.
    if (c == '#') {
      while (i_ < p_.size() && p_[i_] != '\n') ++i_;
      return true;
    }
    text::Decoded d = text::decode_utf8(p_, i_);
    if (d.valid && text::is_whitespace(d.cp)) {
      i_ += d.len;
      return true;
    }
    return false;
  }

  // Copies one whole (possibly multi-byte) character starting at i_.
  void copy_char() {
    text::Decoded d = text::decode_utf8(p_, i_);
    // The fallback to 1 guarantees progress if the decoder reports length 0; otherwise run would
    // never end.
    std::size_t len = d.len ? d.len : 1;
    out_.append(p_.substr(i_, len));
    i_ += len;
  }

  // Consumes the backslash together with the character after it, so an escaped bracket,
  // parenthesis, space or # never reaches the code that gives it a meaning.
  void escape() {
    if (i_ + 1 >= p_.size()) {  // trailing backslash: let RE2 report it
      out_ += '\\';
      ++i_;
      return;
    }
    char c = p_[i_ + 1];
    // Inside a class the bare body joins the ranges around it. Outside, \s+ becomes the bracketed
    // white space ranges followed by +, while \d+ becomes \p{Nd}+, which is a complete class
    // without brackets.
    if (const std::string* body = shorthand_body(c)) {
      if (in_class_) {
        out_ += *body;
      } else if (c == 'd' || c == 'D') {
        out_ += *body;
      } else {
        out_ += '[';
        out_ += *body;
        out_ += ']';
      }
      i_ += 2;
      return;
    }
    out_ += '\\';
    ++i_;
    copy_char();
  }

  // A ^ and a ] right after the bracket are consumed here because class_char would take that ] for
  // the end of the class. In []a] the class holds ] and a.
  void open_class() {
    in_class_ = true;
    out_ += '[';
    ++i_;
    if (i_ < p_.size() && p_[i_] == '^') {
      out_ += '^';
      ++i_;
    }
    if (i_ < p_.size() && p_[i_] == ']') {  // a leading ] is a literal
      out_ += ']';
      ++i_;
    }
  }

  void class_char(char c) {
    if (c == '\\') {
      escape();
    } else if (c == '[' && i_ + 1 < p_.size() && p_[i_ + 1] == ':') {
      // A named class such as [:alpha:] is copied whole, as its own ] would otherwise end the
      // enclosing class. Without a closing :] the [ is an ordinary character.
      std::size_t close = p_.find(":]", i_ + 2);
      if (close == std::string_view::npos) {
        copy_char();
      } else {
        out_.append(p_.substr(i_, close + 2 - i_));
        i_ = close + 2;
      }
    } else if (c == ']') {
      in_class_ = false;
      out_ += ']';
      ++i_;
    } else {
      copy_char();
    }
  }

  // Each path that writes an opening parenthesis for a group pushes the current mode, to be popped
  // at its ). A bare flag group consumes its own ) here and so pushes nothing.
  void open_group() {
    // A flag group: (?flags) changes the enclosing group's mode, (?flags:...) opens a group.
    if (i_ + 2 < p_.size() && p_[i_ + 1] == '?') {
      std::size_t j = i_ + 2;
      while (j < p_.size() && is_flag_char(p_[j])) ++j;
      // At least one flag character is required, so (?:...) and (?P<n>...) fail this test and are
      // copied as ordinary openings.
      if (j > i_ + 2 && j < p_.size() && (p_[j] == ')' || p_[j] == ':')) {
        bool scoped = p_[j] == ':';
        bool next_verbose = verbose_;
        bool negative = false;
        std::string on, off;
        // Takes x out and regroups the rest: (?xi-s:a) gives on = i and off = s, hence (?i-s:a),
        // with verbose mode on until the group closes.
        for (std::size_t k = i_ + 2; k < j; ++k) {
          char f = p_[k];
          if (f == '-') {
            negative = true;
          } else if (f == 'x') {
            next_verbose = !negative;
          } else {
            (negative ? off : on) += f;
          }
        }
        std::string flags = on;
        if (!off.empty()) flags += "-" + off;
        // With x as its only flag, (?x) writes nothing at all, but (?x:...) still needs its
        // parenthesis and becomes (?:...).
        if (scoped) {
          stack_.push_back(verbose_);
          out_ += flags.empty() ? "(?:" : "(?" + flags + ":";
        } else if (!flags.empty()) {
          out_ += "(?" + flags + ")";
        }
        // Assigned after the push above, so that the saved value is the outer mode.
        verbose_ = next_verbose;
        i_ = j + 1;
        return;
      }
      // Named group in the (?<name>...) spelling, which this RE2 only knows as (?P<name>...).
      if (p_[i_ + 2] == '<' && i_ + 3 < p_.size() && p_[i_ + 3] != '=' && p_[i_ + 3] != '!') {
        // Only the opening is rewritten; run copies the name and the > as plain text. The
        // lookbehind forms (?<= and (?<! are excluded by the condition and reach RE2 as written,
        // which rejects them.
        stack_.push_back(verbose_);
        out_ += "(?P<";
        i_ += 3;
        return;
      }
    }
    stack_.push_back(verbose_);
    out_ += '(';
    ++i_;
  }

  std::string_view p_;
  bool verbose_;
  std::size_t i_ = 0;
  bool in_class_ = false;
  std::vector<bool> stack_;
  std::string out_;
};

}  // namespace

Result<std::string, Error> translate(std::string_view pattern, Options options) {
  return Translator(pattern, options.verbose).run();
}

Result<Regex, Error> Regex::compile(std::string_view pattern, Options options) {
  auto translated = translate(pattern, options);
  if (!translated) return Err(std::move(translated).error());
  auto impl = std::make_shared<RegexImpl>();
  impl->pattern = std::string(pattern);
  impl->translated = std::move(translated).value();
  re2::RE2::Options o;
  o.set_encoding(re2::RE2::Options::EncodingUTF8);
  o.set_log_errors(false);
  o.set_case_sensitive(!options.case_insensitive);
  impl->re = std::make_unique<re2::RE2>(impl->translated, o);
  // The error names the caller's pattern, but the message is RE2's and may quote the translated
  // text.
  if (!impl->re->ok()) return Err(Error{impl->pattern, impl->re->error()});
  std::size_t n = std::size_t(impl->re->NumberOfCapturingGroups());
  // RE2 lists just the named groups, so presizing leaves an empty name for group 0 and the unnamed
  // ones. For (a)(?P<y>b) names has three entries with y last, and index maps y to 2.
  impl->names.assign(n + 1, std::string());
  for (const auto& [idx, name] : impl->re->CapturingGroupNames()) {
    impl->names[std::size_t(idx)] = name;
    impl->index.emplace(name, std::size_t(idx));
  }
  return Regex(std::move(impl));
}

Regex Regex::must_compile(std::string_view pattern, Options options) {
  auto r = compile(pattern, options);
  if (!r) {
    std::fprintf(stderr, "internal error: fixed pattern %s does not compile: %s\n", r.error().pattern.c_str(),
                 r.error().message.c_str());
    std::abort();
  }
  return std::move(r).value();
}

const std::string& Regex::pattern() const { return impl_->pattern; }
const std::string& Regex::translated() const { return impl_->translated; }
std::size_t Regex::group_count() const { return impl_->names.size() - 1; }
const std::vector<std::string>& Regex::group_names() const { return impl_->names; }

std::optional<std::size_t> Regex::group_index(std::string_view name) const {
  auto it = impl_->index.find(name);
  if (it == impl_->index.end()) return std::nullopt;
  return it->second;
}

// Anchored at both ends, so RE2 looks for a way to cover the whole text: a|ab matches ab here,
// although find would return just the a.
bool Regex::full_match(std::string_view text) const {
  return re2::RE2::FullMatch(re2::StringPiece(text.data(), text.size()), *impl_->re);
}

bool Regex::is_match(std::string_view text) const {
  return re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *impl_->re);
}

// On success out holds exactly ngroups entries, so a caller that asks for 1 gets group 0 alone; on
// failure out is left as it was.
bool Regex::search(std::string_view text, std::size_t start, std::size_t ngroups, Captures& out) const {
  // A start equal to the size is allowed, since an empty match can lie at the very end.
  if (start > text.size()) return false;
  std::vector<re2::StringPiece> subs(ngroups);
  re2::StringPiece sp(text.data(), text.size());
  if (!impl_->re->Match(sp, start, text.size(), re2::RE2::UNANCHORED, subs.data(), int(ngroups))) return false;
  out.re_ = impl_.get();
  out.text_ = text;
  out.groups_.assign(ngroups, std::nullopt);
  for (std::size_t i = 0; i < ngroups; ++i) {
    // RE2 leaves data() null for a group that took no part, and its entry stays nullopt.
    if (subs[i].data() == nullptr) continue;
    std::size_t b = std::size_t(subs[i].data() - text.data());
    out.groups_[i] = Span{b, b + subs[i].size()};
  }
  return true;
}

// Advances the cursor to the next match, rejecting an empty one that touches the previous match's
// end. With x* on "ab", [0,0) is returned; the next search finds it again, steps to 1 and returns
// [1,1), and then [2,2) in the same way. The call after that finds [2,2) again at the end of the
// text and finishes.
bool Regex::next_match(std::string_view text, Cursor& c, bool want_groups, Captures& out) const {
  std::size_t ngroups = want_groups ? group_count() + 1 : 1;
  while (!c.done) {
    if (!search(text, c.pos, ngroups, out)) break;
    Span m = *out.groups_[0];
    if (m.empty() && c.last_end && m.end == *c.last_end) {
      if (c.pos >= text.size()) break;
      text::Decoded d = text::decode_utf8(text, c.pos);
      // Steps over a whole character so that the next search does not start inside a multi-byte
      // one.
      c.pos += d.len ? d.len : 1;
      continue;
    }
    c.pos = m.end;
    c.last_end = m.end;
    return true;
  }
  // Later calls with this cursor return false without searching again.
  c.done = true;
  return false;
}

std::optional<Match> Regex::find(std::string_view text, std::size_t start) const {
  Captures caps;
  if (!search(text, start, 1, caps)) return std::nullopt;
  return caps.whole();
}

std::optional<Captures> Regex::captures(std::string_view text, std::size_t start) const {
  Captures caps;
  if (!search(text, start, group_count() + 1, caps)) return std::nullopt;
  return caps;
}

std::vector<Match> Regex::find_all(std::string_view text) const {
  std::vector<Match> out;
  Cursor c;
  Captures caps;
  while (next_match(text, c, false, caps)) out.push_back(caps.whole());
  return out;
}

// caps is overwritten by each match, so the list stores copies.
std::vector<Captures> Regex::captures_all(std::string_view text) const {
  std::vector<Captures> out;
  Cursor c;
  Captures caps;
  while (next_match(text, c, true, caps)) out.push_back(caps);
  return out;
}

void Regex::expand(const Captures& caps, std::string_view rep, std::string& out) {
  auto is_name_char = [](char ch) { return text::is_ascii_alphanumeric(ch) || ch == '_'; };
  auto insert = [&](std::string_view ref) {
    // Only a reference made entirely of digits is an index: $1a asks for a group named 1a, while
    // ${1}a inserts group 1 and then an a.
    bool numeric = !ref.empty();
    for (char ch : ref) numeric = numeric && text::is_ascii_digit(ch);
    if (!numeric) {
      out += caps.str(ref);
      return;
    }
    std::size_t idx = 0;
    for (char ch : ref) {
      // Up to this bound, idx * 10 + 9 still fits in size_t; a longer number inserts nothing
      // instead of wrapping round to an existing group.
      if (idx > (std::size_t(-1) - 9) / 10) return;  // no such group
      idx = idx * 10 + std::size_t(ch - '0');
    }
    out += caps.str(idx);
  };
  std::size_t i = 0;
  while (i < rep.size()) {
    std::size_t dollar = rep.find('$', i);
    if (dollar == std::string_view::npos) {
      out.append(rep.substr(i));
      break;
    }
    out.append(rep.substr(i, dollar - i));
    i = dollar + 1;
    if (i >= rep.size()) {
      out += '$';
      break;
    }
    if (rep[i] == '$') {
      out += '$';
      ++i;
    } else if (rep[i] == '{') {
      std::size_t close = rep.find('}', i + 1);
      if (close == std::string_view::npos || close == i + 1) {
        // i still points at the brace, so the next round copies it and what follows as ordinary
        // text.
        out += '$';  // not a reference: the dollar stands for itself
      } else {
        insert(rep.substr(i + 1, close - i - 1));
        i = close + 1;
      }
    } else {
      std::size_t j = i;
      while (j < rep.size() && is_name_char(rep[j])) ++j;
      if (j == i) {
        out += '$';
      } else {
        insert(rep.substr(i, j - i));
        i = j;
      }
    }
  }
}

std::string Regex::replace_all(std::string_view text, std::string_view replacement, std::size_t* count) const {
  std::string out;
  std::size_t n = 0, copied = 0;
  // Without a $ there is nothing to expand, so RE2 is asked for group 0 only, which spares it the
  // work of locating groups.
  bool plain = replacement.find('$') == std::string_view::npos;
  Cursor c;
  Captures caps;
  while (next_match(text, c, !plain, caps)) {
    Span m = *caps.groups_[0];
    out.append(text.substr(copied, m.start - copied));
    if (plain)
      out.append(replacement);
    else
      expand(caps, replacement, out);
    // copied marks the end of the text already handled. Replacing b in abc appends a and the
    // replacement, sets copied to 2, and the tail c is added after the loop.
    copied = m.end;
    ++n;
  }
  if (count) *count = n;
  if (n == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

// An index beyond the groups that were asked for and a group that took no part give the same empty
// result.
std::optional<Match> Captures::get(std::size_t i) const {
  if (i >= groups_.size() || !groups_[i]) return std::nullopt;
  Span s = *groups_[i];
  return Match{s, text_.substr(s.start, s.size())};
}

std::optional<Match> Captures::name(std::string_view group_name) const {
  // A default-constructed Captures has no pattern to look names up in.
  if (!re_) return std::nullopt;
  auto it = re_->index.find(group_name);
  if (it == re_->index.end()) return std::nullopt;
  return get(it->second);
}

std::string_view Captures::str(std::size_t i) const {
  auto m = get(i);
  return m ? m->text : std::string_view();
}

std::string_view Captures::str(std::string_view group_name) const {
  auto m = name(group_name);
  return m ? m->text : std::string_view();
}

// The quoted text also passes through translate intact: a literal \s is quoted as \\s, where
// escape consumes the two backslashes as a pair and the s stays a plain letter.
std::string escape(std::string_view literal) {
  return re2::RE2::QuoteMeta(re2::StringPiece(literal.data(), literal.size()));
}

}  // namespace vellix::regex
