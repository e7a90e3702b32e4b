/*
 * Turns an argument list into converted values keyed by argument id, or into an exit that carries
 * a stream, a code and a text. A Parser walks the words once, with one parse_level call per
 * command on the chosen path, and these levels share one read position. An argument passes the
 * repeat and conflict checks, is converted, and lands in its level's ArgMatches, or in the root's
 * when it is global. A finished level checks its requirements and then fills in defaults, the
 * innermost first. Callers then move the values out by type, and asking for another kind than the
 * stored one aborts.
 */
#include "base/cli/parser.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "base/text.hpp"

namespace vellix::cli::parser {
namespace {

// argv is bytes: text values must be valid UTF-8; messages show other bytes lossily.
bool valid_utf8(std::string_view s) { return text::is_valid_utf8(s); }
std::string lossy_utf8(std::string_view s) { return text::from_utf8_lossy(s); }

// Changes ASCII letters alone, whatever the locale: "out_dir" becomes "OUT_DIR", the placeholder
// seen in messages and help.
std::string upper_id(std::string_view id) {
  std::string s(id);
  for (auto& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// Gives the long spelling of an id: "dry_run" becomes "dry-run", typed as --dry-run.
std::string kebab(std::string_view id) {
  std::string s(id);
  std::replace(s.begin(), s.end(), '_', '-');
  return s;
}

// For a mismatch between how an argument is declared and how it is taken out, which no user input
// can repair, so it aborts instead of returning an Exit. The view may lack a terminator, hence the
// explicit length in the format.
[[noreturn]] void broken_invariant(std::string_view what) {
  std::fprintf(stderr, "internal error: command-line parse result: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

// Reasons in the words of the standard integer parser the messages were designed around.
enum class NumberError { None, Empty, InvalidDigit, TooLarge, TooSmall };

// The result follows the colon in "invalid value 'x' for ...". None has no wording, and convert
// asks only after a failure.
const char* reason_text(NumberError e) {
  switch (e) {
    case NumberError::Empty: return "cannot parse integer from empty string";
    case NumberError::InvalidDigit: return "invalid digit found in string";
    case NumberError::TooLarge: return "number too large to fit in target type";
    case NumberError::TooSmall: return "number too small to fit in target type";
    case NumberError::None: break;
  }
  return "";
}

// Accepts one leading '+' and then decimal digits; a lone "+" or any '-' is an invalid digit.
// `out` is written only on success, and the first problem from the left decides the reason.
NumberError parse_unsigned(std::string_view s, std::uint64_t& out) {
  if (s.empty()) return NumberError::Empty;
  std::size_t i = s[0] == '+' ? 1 : 0;
  if (i == s.size()) return NumberError::InvalidDigit;
  std::uint64_t v = 0;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c < '0' || c > '9') return NumberError::InvalidDigit;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, because unsigned arithmetic would wrap silently. With v at
    // 1844674407370955161, the digit 5 gives a limit equal to v and reaches the maximum exactly,
    // while 6 lowers the limit by one and is refused.
    if (v > (kMax - d) / 10) return NumberError::TooLarge;
    v = v * 10 + d;
  }
  out = v;
  return NumberError::None;
}

// Negative numbers are built downwards from zero instead of being negated at the end, since the
// minimum has no positive counterpart in 64 bits.
NumberError parse_signed(std::string_view s, std::int64_t& out) {
  if (s.empty()) return NumberError::Empty;
  const bool negative = s[0] == '-';
  std::size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
  if (i == s.size()) return NumberError::InvalidDigit;
  std::int64_t v = 0;
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c < '0' || c > '9') return NumberError::InvalidDigit;
    const int d = c - '0';
    if (negative) {
      // The quotient rounds towards zero. With v at -922337203685477580, the digit 8 is accepted
      // and gives the minimum itself; for 9 the limit becomes -922337203685477579, v lies below
      // it, and the number is too small.
      if (v < (kMin + d) / 10) return NumberError::TooSmall;
      v = v * 10 - d;
    } else {
      if (v > (kMax - d) / 10) return NumberError::TooLarge;
      v = v * 10 + d;
    }
  }
  out = v;
  return NumberError::None;
}

// substr clamps the length, so a text shorter than the prefix simply compares unequal.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Looks at the first two characters only: "-5" and "-5x" pass, "-" and "-x" do not. "-5x" is thus
// taken as the value and fails later as an invalid digit, not as a missing value.
bool looks_negative_number(std::string_view s) { return s.size() > 1 && s[0] == '-' && s[1] >= '0' && s[1] <= '9'; }

// The form an argument takes in messages: "--name <VALUE>", "--flag" or "<VALUE>".
std::string display(const Arg& a) {
  if (a.is_positional()) return "<" + a.value_name + ">";
  // The short letter stands in only when there is no long name.
  std::string s = a.long_name.empty() ? std::string("-") + a.short_name : "--" + a.long_name;
  if (a.takes_value()) s += " <" + a.value_name + ">";
  return s;
}

// The two leading spaces indent the line, which callers put on a line of its own beneath the
// message.
std::string possible_values_line(const Arg& a) {
  std::string s = "  [possible values: ";
  for (std::size_t i = 0; i < a.possible_values.size(); ++i) {
    if (i != 0) s += ", ";
    s += a.possible_values[i];
  }
  return s + "]";
}

bool visible(const Command& c) { return !c.hidden; }

// Decides whether a help page gets a Commands section and whether "help help" has a page to show;
// a command whose verbs are all hidden has neither.
bool has_visible_subcommands(const Command& c) {
  return std::any_of(c.subcommands.begin(), c.subcommands.end(), visible);
}

// Takes what follows the last slash: "/usr/bin/tool" gives "tool". An empty list, or a first word
// that is empty or ends in a slash, falls back to the root command's name.
std::string program_name(const std::vector<std::string>& args, const Command& root) {
  if (args.empty()) return root.name;
  std::string_view p = args[0];
  const auto slash = p.rfind('/');
  if (slash != std::string_view::npos) p = p.substr(slash + 1);
  if (p.empty()) return root.name;
  return lossy_utf8(p);
}

// The pointers refer into root.args, so the command tree must stay in place and unchanged while
// they are in use.
std::vector<const Arg*> globals_of(const Command& root) {
  std::vector<const Arg*> out;
  for (const auto& a : root.args) {
    if (a.global) out.push_back(&a);
  }
  return out;
}

// `width` must be at least left.size(), or the unsigned subtraction wraps to a huge count. The
// column starts two spaces after the widest entry: a 12-character left side in a width of 20 gets
// 10 spaces. Without a right side no trailing blanks are written.
std::string pad_line(const std::string& left, std::size_t width, const std::string& right) {
  if (right.empty()) return left + "\n";
  return left + std::string(width - left.size() + 2, ' ') + right + "\n";
}

// Angle brackets mark a required word and square brackets an optional one; "..." follows when it
// takes several words, as in "[FILE]...".
std::string positional_form(const Arg& a, bool required) {
  std::string s = required ? "<" + a.value_name + ">" : "[" + a.value_name + "]";
  if (a.multiple_words) s += "...";
  return s;
}

// Builds the whole page as text: description, usage, commands, arguments, options. `path` is the
// full command as typed down to `cmd`, while `root` is needed for the global options a subcommand
// inherits.
std::string help_page(const Command& cmd, std::string_view path, const Command& root, bool is_root, bool long_help) {
  std::string out;
  const std::string& about = long_help && !cmd.long_about.empty() ? cmd.long_about : cmd.about;
  if (!about.empty()) out += about + "\n\n";
  out += "Usage: " + render_usage(cmd, path) + "\n";

  if (has_visible_subcommands(cmd)) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& s : cmd.subcommands) {
      if (!s.hidden) rows.emplace_back("  " + s.name, s.about);
    }
    // The parser handles `help` itself and no entry in subcommands is needed for it, so its row is
    // added by hand. It must come before the width is measured.
    rows.emplace_back("  help", "Print this message or the help of the given subcommand(s)");
    std::size_t width = 0;
    for (const auto& r : rows) width = std::max(width, r.first.size());
    out += "\nCommands:\n";
    for (const auto& r : rows) out += pad_line(r.first, width, r.second);
  }

  std::vector<std::pair<std::string, std::string>> positionals, options;
  // Appends the default, the possible values and the visible aliases to the help text, joined by
  // single spaces; an argument with no help text starts directly with the first bracket. Hidden
  // aliases are left out on purpose of their kind: they parse but are not shown.
  auto extras = [](const Arg& a) {
    std::string s = a.help;
    auto add = [&s](const std::string& part) {
      if (!s.empty()) s += ' ';
      s += part;
    };
    if (a.default_value && a.takes_value()) add("[default: " + *a.default_value + "]");
    if (!a.possible_values.empty()) {
      std::string pv = "[possible values: ";
      for (std::size_t i = 0; i < a.possible_values.size(); ++i) {
        if (i != 0) pv += ", ";
        pv += a.possible_values[i];
      }
      add(pv + "]");
    }
    if (!a.visible_aliases.empty()) {
      std::string al = "[aliases: ";
      for (std::size_t i = 0; i < a.visible_aliases.size(); ++i) {
        if (i != 0) al += ", ";
        al += "--" + a.visible_aliases[i];
      }
      add(al + "]");
    }
    return s;
  };
  auto option_row = [&](const Arg& a) {
    // The six blanks are as wide as "  -x, ", which keeps long names in one column whether or not
    // there is a short letter.
    std::string left = a.short_name != 0 ? std::string("  -") + a.short_name + ", " : "      ";
    left += "--" + a.long_name;
    if (a.takes_value()) left += " <" + a.value_name + ">";
    options.emplace_back(left, extras(a));
  };
  for (const auto& a : cmd.args) {
    if (a.is_positional()) {
      // A positional that another argument can replace is shown in square brackets, because
      // leaving it out can be valid.
      positionals.emplace_back("  " + positional_form(a, a.required && a.required_unless.empty()), extras(a));
    } else {
      option_row(a);
    }
  }
  // The root's own argument list already contains the globals, so adding them there would print
  // them twice.
  if (!is_root) {
    for (const Arg* g : globals_of(root)) option_row(*g);
  }
  // The hint to try '--help' appears only when the long page would really say something else than
  // the short one.
  const bool differs = !cmd.long_about.empty() && cmd.long_about != cmd.about;
  options.emplace_back("  -h, --help", differs ? "Print help (see more with '--help')" : std::string("Print help"));
  if (is_root && !cmd.version.empty()) options.emplace_back("  -V, --version", "Print version");

  // Arguments and options share one width, so the help texts line up across both sections; the
  // Commands section is measured separately.
  std::size_t width = 0;
  for (const auto& r : positionals) width = std::max(width, r.first.size());
  for (const auto& r : options) width = std::max(width, r.first.size());
  if (!positionals.empty()) {
    out += "\nArguments:\n";
    for (const auto& r : positionals) out += pad_line(r.first, width, r.second);
  }
  out += "\nOptions:\n";
  for (const auto& r : options) out += pad_line(r.first, width, r.second);
  return out;
}

// The page of the `help` verb itself, which every command with verbs has.
std::string help_verb_page(std::string_view path) {
  return "Print this message or the help of the given subcommand(s)\n\nUsage: " + std::string(path) +
         " help [COMMAND]...\n\nArguments:\n  [COMMAND]...  Print help for the subcommand(s)\n";
}

// One run of the parser over one argument list.
class Parser {
 public:
  Parser(const Command& root, const std::vector<std::string>& args)
      : root_(root), args_(args), program_(program_name(args, root)), globals_(globals_of(root)) {}

  // `matches` is the target for global values at every depth, so its address must be set before
  // the first level starts. It is a local, and the pointer is of use only during this call.
  Result<ArgMatches, Exit> run() {
    ArgMatches matches;
    root_matches_ = &matches;
    if (auto exit = parse_level(root_, program_, matches, true)) return Err(std::move(*exit));
    return matches;
  }

 private:
  // State of one command while its words are read. Counts are keyed by the argument's address, so
  // they depend on the Arg objects staying where they are.
  struct Level {
    const Command* cmd;
    std::string path;
    ArgMatches* matches;
    bool is_root;
    std::map<const Arg*, int> counts;
  };

  // Usage errors go to stderr with code 2 and show the usage of the level where the problem arose;
  // requested help goes to stdout with code 0.
  Exit usage_error(const Level& lv, const std::string& message) const {
    return Exit{Stream::Stderr, 2, render_error(message, render_usage(*lv.cmd, lv.path))};
  }

  Exit help_exit(const Command& cmd, std::string_view path, bool is_root, bool long_help) const {
    return Exit{Stream::Stdout, 0, help_page(cmd, path, root_, is_root, long_help)};
  }

  // The command's own arguments are searched before the globals, so a subcommand can reuse a
  // global's name and its own argument wins. At the root the globals are part of the first search.
  const Arg* find_long(const Level& lv, std::string_view name) const {
    auto matches = [name](const Arg& a) {
      if (a.is_positional()) return false;
      if (a.long_name == name) return true;
      for (const auto& al : a.hidden_aliases) {
        if (al == name) return true;
      }
      for (const auto& al : a.visible_aliases) {
        if (al == name) return true;
      }
      return false;
    };
    for (const auto& a : lv.cmd->args) {
      if (matches(a)) return &a;
    }
    if (!lv.is_root) {
      for (const Arg* g : globals_) {
        if (matches(*g)) return g;
      }
    }
    return nullptr;
  }

  const Arg* find_short(const Level& lv, char c) const {
    for (const auto& a : lv.cmd->args) {
      if (a.short_name == c) return &a;
    }
    if (!lv.is_root) {
      for (const Arg* g : globals_) {
        if (g->short_name == c) return g;
      }
    }
    return nullptr;
  }

  // A global has one count and one store for the whole run. Giving it once before and once after a
  // verb therefore counts as a repeat, and its value is found in the root's matches either way.
  int& count_of(Level& lv, const Arg* a) { return a->global ? global_counts_[a] : lv.counts[a]; }
  ArgMatches& target(Level& lv, const Arg* a) { return a->global ? *root_matches_ : *lv.matches; }

  // Records one occurrence of `a`: single use and conflicts are checked here.
  std::optional<Exit> occur(Level& lv, const Arg* a) {
    // The reference stays valid although the loop below may insert zero counts into the same map,
    // because std::map does not move its entries. A container that relocates elements would break
    // the increment at the end.
    int& n = count_of(lv, a);
    if (n > 0 && a->action != Action::Append) {
      return usage_error(lv, "the argument '" + display(*a) + "' cannot be used multiple times");
    }
    for (const auto& other : lv.cmd->args) {
      if (&other == a || lv.counts[&other] == 0) continue;
      // A conflict may be declared on either argument; looking in both lists makes it hold
      // whichever of the two comes first.
      const bool clash =
          std::find(a->conflicts_with.begin(), a->conflicts_with.end(), other.id) != a->conflicts_with.end() ||
          std::find(other.conflicts_with.begin(), other.conflicts_with.end(), a->id) != other.conflicts_with.end();
      if (clash) {
        return usage_error(lv, "the argument '" + display(*a) + "' cannot be used with '" + display(other) + "'");
      }
    }
    ++n;
    return std::nullopt;
  }

  // Converts one raw value of `a` and stores it (split at the delimiter when there is one).
  std::optional<Exit> store(Level& lv, const Arg* a, std::string_view raw) {
    if (a->delimiter) {
      std::size_t start = 0;
      while (true) {
        const auto cut = raw.find(*a->delimiter, start);
        // With ',' as delimiter, "a,,b" is stored as "a", "" and "b", and an empty text still
        // yields one empty piece. Each piece is converted on its own, so the first bad one ends
        // the run.
        const auto piece = raw.substr(start, cut == std::string_view::npos ? raw.npos : cut - start);
        if (auto e = store_one(lv, a, piece)) return e;
        if (cut == std::string_view::npos) break;
        start = cut + 1;
      }
      return std::nullopt;
    }
    return store_one(lv, a, raw);
  }

  std::optional<Exit> store_one(Level& lv, const Arg* a, std::string_view raw) {
    auto value = convert(lv, *a, raw);
    if (!value.ok()) return std::move(value).error();
    target(lv, a).push(a->id, std::move(value).value());
    return std::nullopt;
  }

  // Maps the text to the variant alternative that the matching remove function later expects. The
  // UTF-8 rule covers text and numbers; a path keeps its raw bytes and must only be non-empty.
  Result<Value, Exit> convert(const Level& lv, const Arg& a, std::string_view raw) const {
    const std::string shown = display(a);
    switch (a.type) {
      case ValueType::Text:
        if (!valid_utf8(raw)) {
          return Err(usage_error(lv, "invalid UTF-8 was detected in one or more arguments"));
        }
        return Value(std::string(raw));
      case ValueType::Path:
        if (raw.empty()) {
          return Err(usage_error(lv, "a value is required for '" + shown + "' but none was supplied"));
        }
        return Value(std::filesystem::path(std::string(raw)));
      case ValueType::Unsigned:
      case ValueType::Signed: {
        // Checked before parsing so that the message below can quote the raw text unchanged.
        if (!valid_utf8(raw)) {
          return Err(usage_error(lv, "invalid UTF-8 was detected in one or more arguments"));
        }
        NumberError e;
        Value v;
        if (a.type == ValueType::Unsigned) {
          std::uint64_t u = 0;
          e = parse_unsigned(raw, u);
          v = u;
        } else {
          std::int64_t s = 0;
          e = parse_signed(raw, s);
          v = s;
        }
        if (e != NumberError::None) {
          return Err(
              usage_error(lv, "invalid value '" + std::string(raw) + "' for '" + shown + "': " + reason_text(e)));
        }
        return v;
      }
      case ValueType::Enum: {
        if (raw.empty()) {
          return Err(usage_error(
              lv, "a value is required for '" + shown + "' but none was supplied\n" + possible_values_line(a)));
        }
        // The comparison is exact, including case. The stored index is what enumerations are cast
        // from on extraction, so reordering possible_values changes their meaning: with "json",
        // "text" the word "text" gives 1.
        for (std::size_t i = 0; i < a.possible_values.size(); ++i) {
          if (a.possible_values[i] == raw) return Value(EnumChoice{i});
        }
        return Err(
            usage_error(lv, "invalid value '" + lossy_utf8(raw) + "' for '" + shown + "'\n" + possible_values_line(a)));
      }
    }
    return Value(std::string(raw));
  }

  // Called with pos_ already past the option word. `inline_value` is the part attached to the
  // option, if any; `spelled` is the option as typed, so an alias is quoted back in the form the
  // user chose. The occurrence is recorded before the value is read, so a repeat or conflict is
  // reported ahead of a missing value.
  std::optional<Exit> take_option(Level& lv, const Arg* a, std::optional<std::string_view> inline_value,
                                  std::string_view spelled) {
    if (auto e = occur(lv, a)) return e;
    if (a->action == Action::Flag) {
      if (inline_value) {
        return usage_error(lv, "unexpected value '" + lossy_utf8(*inline_value) + "' for '" + std::string(spelled) +
                                   "' found; no more were expected");
      }
      target(lv, a).push(a->id, Value(true));
      return std::nullopt;
    }
    if (inline_value) return store(lv, a, *inline_value);
    const bool numeric = a->type == ValueType::Unsigned || a->type == ValueType::Signed;
    if (pos_ < args_.size()) {
      const std::string& next = args_[pos_];
      // A following word that starts with '-' is taken for another option, not a value, unless a
      // number is wanted and it looks like a negative one. A lone "-" is accepted; other such
      // values need the attached form, as in --name=-x.
      const bool hyphen_word = next.size() > 1 && next[0] == '-';
      if (!hyphen_word || (numeric && looks_negative_number(next))) {
        ++pos_;
        return store(lv, a, next);
      }
    }
    std::string message = "a value is required for '" + display(*a) + "' but none was supplied";
    if (!a->possible_values.empty()) message += "\n" + possible_values_line(*a);
    return usage_error(lv, message);
  }

  // The `help` verb: the remaining words name a command below `lv`.
  Exit help_verb(Level& lv) {
    const Command* cmd = lv.cmd;
    std::string path = lv.path;
    while (pos_ < args_.size()) {
      // Each word steps one command down, and hidden commands and aliases are found too. Words
      // left after a known path are not ignored: one that names no subcommand is an error.
      const std::string& word = args_[pos_++];
      const Command* sub = cmd->find_subcommand(word);
      // "help help": the `help` verb of a command with verbs asks for its own page.
      if (sub == nullptr && word == "help" && has_visible_subcommands(*cmd)) {
        return Exit{Stream::Stdout, 0, help_verb_page(path)};
      }
      if (sub == nullptr) {
        return usage_error(lv, "unrecognized subcommand '" + lossy_utf8(word) + "'");
      }
      cmd = sub;
      // Uses the command's real name, so an alias typed by the user does not show up in the usage
      // line.
      path += " " + sub->name;
    }
    return help_exit(*cmd, path, cmd == &root_, true);
  }

  // Reads words until the list ends, a subcommand takes over or something ends the run. An empty
  // optional means success with `matches` filled; an Exit must be passed up unchanged. Outer
  // positionals are filled before a plain word can name a verb.
  std::optional<Exit> parse_level(const Command& cmd, const std::string& path, ArgMatches& matches, bool is_root) {
    Level lv{&cmd, path, &matches, is_root, {}};
    std::vector<const Arg*> positionals;
    for (const auto& a : cmd.args) {
      if (a.is_positional()) positionals.push_back(&a);
    }
    std::size_t next_positional = 0;
    // Counts words read at this level alone, so for "tool remote" the `remote` level still sees
    // zero and can show its help page when bare.
    std::size_t consumed = 0;
    bool options_ended = false;
    bool chose_subcommand = false;

    while (pos_ < args_.size()) {
      const std::string& tok = args_[pos_++];
      ++consumed;
      // Only the first "--" is a separator. After it, words starting with '-' are plain, a second
      // "--" included, and verbs are no longer recognised.
      if (!options_ended && tok == "--") {
        options_ended = true;
        continue;
      }
      if (!options_ended && starts_with(tok, "--")) {
        const auto eq = tok.find('=');
        // The position of '=' counts from the start of the word, hence the 2 taken off for the
        // dashes. Only the first '=' splits: "--set=a=b" gives the name "set" and the value "a=b".
        const std::string_view name = std::string_view(tok).substr(2, eq == tok.npos ? tok.npos : eq - 2);
        std::optional<std::string_view> inline_value;
        if (eq != tok.npos) inline_value = std::string_view(tok).substr(eq + 1);
        // Takes effect as soon as it is reached, so missing required arguments do not stand in the
        // way of help, while an error in an earlier word still wins.
        if (name == "help") return help_exit(cmd, path, is_root, true);
        if (is_root && !cmd.version.empty() && name == "version") {
          return Exit{Stream::Stdout, 0, cmd.name + " " + cmd.version + "\n"};
        }
        const Arg* a = find_long(lv, name);
        if (a == nullptr) {
          return usage_error(lv, "unexpected argument '--" + lossy_utf8(name) + "' found");
        }
        if (auto e = take_option(lv, a, inline_value, "--" + std::string(name))) return e;
        continue;
      }
      if (!options_ended && tok.size() > 1 && tok[0] == '-') {
        // Walks a cluster of short options. If v is a flag and n takes a value, "-vn5" sets v and
        // gives n the text "5"; "-n=5" means the same for n, and a final "-n" takes the next word.
        for (std::size_t j = 1; j < tok.size(); ++j) {
          const char c = tok[j];
          if (c == 'h') return help_exit(cmd, path, is_root, false);
          if (is_root && !cmd.version.empty() && c == 'V') {
            return Exit{Stream::Stdout, 0, cmd.name + " " + cmd.version + "\n"};
          }
          const Arg* a = find_short(lv, c);
          if (a == nullptr) {
            return usage_error(lv,
                               "unexpected argument '-" + lossy_utf8(std::string_view(tok).substr(j, 1)) + "' found");
          }
          if (a->action == Action::Flag) {
            if (auto e = take_option(lv, a, std::nullopt, std::string("-") + c)) return e;
            continue;
          }
          std::optional<std::string_view> rest;
          if (j + 1 < tok.size()) {
            rest = std::string_view(tok).substr(j + 1);
            if (!rest->empty() && (*rest)[0] == '=') rest = rest->substr(1);
          }
          if (auto e = take_option(lv, a, rest, std::string("-") + c)) return e;
          // The option has used the rest of the cluster as its value, or the next word, so no
          // letters remain to be read.
          break;
        }
        continue;
      }
      // A plain word: a positional value, a verb, or one too many.
      if (next_positional < positionals.size()) {
        const Arg* p = positionals[next_positional];
        // A positional of several words counts as one occurrence, recorded at its first word. It
        // stays current afterwards and takes the later plain words of this level, so a verb cannot
        // follow it.
        if (!p->multiple_words || lv.counts[p] == 0) {
          if (auto e = occur(lv, p)) return e;
        }
        if (auto e = store(lv, p, tok)) return e;
        if (!p->multiple_words) ++next_positional;
        continue;
      }
      if (!options_ended && !cmd.subcommands.empty()) {
        if (tok == "help") return help_verb(lv);
        const Command* sub = cmd.find_subcommand(tok);
        if (sub == nullptr) {
          return usage_error(lv, "unrecognized subcommand '" + lossy_utf8(tok) + "'");
        }
        ArgMatches sub_matches;
        // The inner level reads all remaining words, which is why the loop ends after it. It also
        // finishes first, so its missing arguments are reported before this level's.
        if (auto e = parse_level(*sub, path + " " + sub->name, sub_matches, false)) return e;
        // Stored under the command's real name, so callers can compare names without knowing the
        // aliases.
        matches.set_subcommand(sub->name, std::move(sub_matches));
        chose_subcommand = true;
        break;
      }
      return usage_error(lv, "unexpected argument '" + lossy_utf8(tok) + "' found");
    }

    if (!chose_subcommand && cmd.subcommand_required) {
      // Nothing typed at this level gives the short page instead of an error message, but still on
      // stderr with code 2, so scripts see a failure.
      if (consumed == 0 && cmd.help_when_bare) {
        return Exit{Stream::Stderr, 2, help_page(cmd, path, root_, is_root, false)};
      }
      std::string list;
      for (const auto& s : cmd.subcommands) {
        if (s.hidden) continue;
        list += s.name + ", ";
      }
      list += "help";
      return usage_error(
          lv, "'" + path + "' requires a subcommand but one was not provided\n" + "  [subcommands: " + list + "]");
    }
    return finish(lv);
  }

  // Required arguments, then defaults (flags not given are false).
  std::optional<Exit> finish(Level& lv) {
    // Gathers the missing arguments in declaration order so that one message names them together.
    std::string missing;
    for (const auto& a : lv.cmd->args) {
      if (!a.required || count_of(lv, &a) > 0) continue;
      // One argument can excuse another: if FILE is required unless `stdin` is given, an
      // occurrence of `stdin` on the command line is enough. An id unknown to this command excuses
      // nothing.
      if (!a.required_unless.empty()) {
        const Arg* other = lv.cmd->find_arg(a.required_unless);
        if (other != nullptr && count_of(lv, other) > 0) continue;
      }
      missing += "\n  " + display(a);
    }
    if (!missing.empty()) {
      return usage_error(lv, "the following required arguments were not provided:" + missing);
    }
    // Storing false for an absent flag gives remove_flag a value to return, which a plain bool
    // field demands. Defaults take the same conversion and splitting as typed text, but do not
    // raise the count, so a default does not satisfy a required argument.
    for (const auto& a : lv.cmd->args) {
      if (count_of(lv, &a) > 0) continue;
      if (a.action == Action::Flag) {
        target(lv, &a).push(a.id, Value(false));
      } else if (a.default_value) {
        if (auto e = store(lv, &a, *a.default_value)) return e;
      }
    }
    return std::nullopt;
  }

  // Both references are borrowed, and the views passed between the methods point into args_, so
  // tree and list must outlive the run.
  const Command& root_;
  const std::vector<std::string>& args_;
  std::string program_;
  std::vector<const Arg*> globals_;
  ArgMatches* root_matches_ = nullptr;
  std::map<const Arg*, int> global_counts_;
  // Starts at 1 because the first word is the program name; an empty list leaves the loops without
  // work.
  std::size_t pos_ = 1;
};

// Visits a command before its subcommands, in declaration order. `path` holds the names below the
// root and is restored after each child, so siblings do not see each other's names.
void collect(const Command& cmd, std::vector<std::string>& path, std::vector<CommandEntry>& out) {
  out.push_back(CommandEntry{path, &cmd});
  for (const auto& s : cmd.subcommands) {
    path.push_back(s.name);
    collect(s, path, out);
    path.pop_back();
  }
}

}  // namespace

// `id` is read for both derived names before it is moved from; moving it earlier would leave them
// built from an unspecified text. For "out_dir" they are "out-dir" and "OUT_DIR".
Arg Arg::option(std::string id, std::string help) {
  Arg a;
  a.long_name = kebab(id);
  a.value_name = upper_id(id);
  a.id = std::move(id);
  a.help = std::move(help);
  return a;
}

// Starts from an option and drops the placeholder, since a flag's value is its presence.
Arg Arg::flag(std::string id, std::string help) {
  Arg a = option(std::move(id), std::move(help));
  a.action = Action::Flag;
  a.value_name.clear();
  return a;
}

// Leaves the long name unset; the argument is found by its place among the plain words and shown
// by its placeholder.
Arg Arg::positional(std::string id, std::string help) {
  Arg a;
  a.value_name = upper_id(id);
  a.id = std::move(id);
  a.help = std::move(help);
  return a;
}

// Matches names and hidden aliases in declaration order and returns the first hit, or null. The
// pointer refers into this command's list.
const Command* Command::find_subcommand(std::string_view word) const {
  for (const auto& s : subcommands) {
    if (s.name == word) return &s;
    for (const auto& al : s.hidden_aliases) {
      if (al == word) return &s;
    }
  }
  return nullptr;
}

const Arg* Command::find_arg(std::string_view id) const {
  for (const auto& a : args) {
    if (a.id == id) return &a;
  }
  return nullptr;
}

// Values for one id are kept in the order they arrive, which is the order remove_texts hands them
// out.
void ArgMatches::push(std::string_view id, Value value) {
  auto it = values_.find(id);
  if (it == values_.end()) it = values_.emplace(std::string(id), std::vector<Value>{}).first;
  it->second.push_back(std::move(value));
}

void ArgMatches::set_subcommand(std::string name, ArgMatches matches) {
  subcommand_name_ = std::move(name);
  subcommand_ = std::make_unique<ArgMatches>(std::move(matches));
}

bool ArgMatches::contains(std::string_view id) const { return values_.find(id) != values_.end(); }

// Absence is a normal result, but several values or another stored kind abort. On success the
// entry is erased, so a second call for the same id returns nothing and contains() turns false.
template <typename T>
std::optional<T> ArgMatches::remove_one(std::string_view id, const char* kind) {
  auto it = values_.find(id);
  if (it == values_.end() || it->second.empty()) return std::nullopt;
  if (it->second.size() != 1) broken_invariant("'" + std::string(id) + "' holds several values");
  T* v = std::get_if<T>(&it->second.front());
  if (v == nullptr) broken_invariant("'" + std::string(id) + "' is not held as " + kind);
  std::optional<T> out(std::move(*v));
  values_.erase(it);
  return out;
}

std::optional<std::string> ArgMatches::remove_text(std::string_view id) { return remove_one<std::string>(id, "text"); }
std::optional<std::filesystem::path> ArgMatches::remove_path(std::string_view id) {
  return remove_one<std::filesystem::path>(id, "a path");
}
std::optional<std::uint64_t> ArgMatches::remove_unsigned(std::string_view id) {
  return remove_one<std::uint64_t>(id, "an unsigned integer");
}
std::optional<std::int64_t> ArgMatches::remove_signed(std::string_view id) {
  return remove_one<std::int64_t>(id, "a signed integer");
}
std::optional<bool> ArgMatches::remove_flag(std::string_view id) { return remove_one<bool>(id, "a flag"); }
std::optional<EnumChoice> ArgMatches::remove_enum(std::string_view id) {
  return remove_one<EnumChoice>(id, "an enumeration value");
}

// Takes any number of texts, unlike the single-value functions; an id without an entry gives an
// empty optional, not an empty list.
std::optional<std::vector<std::string>> ArgMatches::remove_texts(std::string_view id) {
  auto it = values_.find(id);
  if (it == values_.end()) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(it->second.size());
  for (auto& v : it->second) {
    auto* s = std::get_if<std::string>(&v);
    if (s == nullptr) broken_invariant("'" + std::string(id) + "' is not held as text");
    out.push_back(std::move(*s));
  }
  values_.erase(it);
  return out;
}

// Null means no subcommand was chosen. The pointer refers to the member, so read it before
// remove_subcommand, which empties the name.
const std::string* ArgMatches::subcommand_name() const { return subcommand_ ? &subcommand_name_ : nullptr; }

// Hands over name and inner matches together and clears both, so a second call reports no
// subcommand.
std::optional<std::pair<std::string, ArgMatches>> ArgMatches::remove_subcommand() {
  if (!subcommand_) return std::nullopt;
  std::pair<std::string, ArgMatches> out(std::move(subcommand_name_), std::move(*subcommand_));
  subcommand_.reset();
  subcommand_name_.clear();
  return out;
}

Error missing_subcommand() {
  return Error{ErrorKind::MissingSubcommand, "a subcommand is required but one was not provided"};
}
Error invalid_subcommand(std::string_view name) {
  return Error{ErrorKind::InvalidSubcommand, "the subcommand '" + std::string(name) + "' wasn't recognized"};
}
// Reported on extraction, after parsing has succeeded, when a field that needs a value finds none;
// it names the id, not the option as typed.
Error missing_argument(std::string_view id) {
  return Error{ErrorKind::MissingRequiredArgument,
               "the following required argument was not provided: " + std::string(id)};
}

// `args` includes the program name as its first word. The result holds either the root's matches
// or the exit to carry out; nothing is printed here.
Result<ArgMatches, Exit> parse(const Command& root, const std::vector<std::string>& args) {
  return Parser(root, args).run();
}

std::string render_error(std::string_view message, std::string_view usage) {
  std::string out = "error: ";
  out += message;
  out += "\n\nUsage: ";
  out += usage;
  out += "\n\nFor more information, try '--help'.\n";
  return out;
}

// `path` is printed as given. Required options are spelled out, other options are covered by
// [OPTIONS], and positionals follow in the order they are read.
std::string render_usage(const Command& cmd, std::string_view path) {
  std::string out(path);
  out += " [OPTIONS]";
  for (const auto& a : cmd.args) {
    if (!a.is_positional() && a.required) out += " " + display(a);
  }
  for (const auto& a : cmd.args) {
    if (a.is_positional()) out += " " + positional_form(a, a.required && a.required_unless.empty());
  }
  if (!cmd.subcommands.empty()) out += cmd.subcommand_required ? " <COMMAND>" : " [COMMAND]";
  return out;
}

// Renders a page without parsing anything. A word that names no subcommand gives an empty
// optional; an empty `path` gives the root page, and an empty `program` falls back to the root's
// name.
std::optional<std::string> render_help(const Command& root, const std::vector<std::string>& path, bool long_help,
                                       std::string_view program) {
  const Command* cmd = &root;
  std::string full = program.empty() ? root.name : std::string(program);
  for (const auto& word : path) {
    cmd = cmd->find_subcommand(word);
    if (cmd == nullptr) return std::nullopt;
    full += " " + cmd->name;
  }
  return help_page(*cmd, full, root, cmd == &root, long_help);
}

// The root comes first with an empty path. The entries point into the tree under `root`, which
// must outlive them.
std::vector<CommandEntry> all_commands(const Command& root) {
  std::vector<CommandEntry> out;
  std::vector<std::string> path;
  collect(root, path, out);
  return out;
}

}  // namespace vellix::cli::parser
