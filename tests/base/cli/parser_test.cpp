// The parser engine on a small fixture grammar: value parsers, occurrence rules, positionals,
// verbs, help pages and the error envelope.
#include "base/cli/parser.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace vellix::cli::parser {
namespace {

// tool [--n N] [--i I] [--mode MODE] [--tags T,..] [--item X].. [--quiet] [-o OUT] [WORD]...
//   verbs: put <KEY> [VALUE] [--value VALUE] ; hidden old
Command fixture() {
  // Builds the grammar the tests share: `run` has options of the various value kinds, and `keys`
  // holds verbs of its own. Matches are looked up by an argument's id, which can differ from its
  // spelling: id "items" is typed `--item`, and id "value_opt" is typed `--value`. Changing a
  // name, a help text or a default here changes the exact messages and pages expected below.
  Command root("tool", "A fixture tool");
  root.version = "9.9";
  root.subcommand_required = false;
  // A global flag is accepted after a verb too, and its value is stored in the root's matches, not
  // in the verb's.
  root.arg(Arg::flag("verbose", "Say more").make_global());
  Command run("run", "Run things");
  // The short text from the constructor heads the `-h` page, and this longer one heads `--help`.
  // Having both also adds the "see more" hint to the `-h` line.
  run.long_about_text("Run things.\n\nThe long story.");
  run.arg(Arg::option("n", "A count").unsigned_())
      .arg(Arg::option("i", "A signed number").signed_())
      .arg(Arg::option("mode").one_of({"fast", "slow"}).def("fast"))
      .arg(Arg::option("tags").split_at(','))
      .arg(Arg::option("items").long_("item").repeat())
      .arg(Arg::flag("quiet"))
      .arg(Arg::option("out", "Output").short_('o').path())
      .arg(Arg::positional("words", "Words").words());
  Command keys("keys", "Key store");
  // With a verb required, a bare `tool keys` is a usage error: it prints the help page to stderr
  // with status 2.
  keys.verb_required();
  // The two forms of the value depend on each other: the positional is required unless `--value`
  // is present, and `--value` conflicts with the positional. A successful parse therefore holds
  // one of them, not both.
  keys.subcommand(Command("put", "Store a key")
                      .arg(Arg::positional("key").req())
                      .arg(Arg::positional("value").signed_().req().required_unless_present("value_opt"))
                      .arg(Arg::option("value_opt").long_("value").value("VALUE").signed_().conflicts("value")));
  // Hidden verbs are left out of the command list on the help page but can still be called.
  keys.subcommand(Command("old", "Old verb").hide());
  root.subcommand(run);
  root.subcommand(keys);
  return root;
}

// The grammar is built on the first call and reused after that. The first word stands for the
// program path; the usage lines still say "tool", because they take the command's name and not
// this path.
Result<ArgMatches, Exit> parse_words(std::vector<std::string> words) {
  static const Command root = fixture();
  words.insert(words.begin(), "/usr/local/bin/tool");
  return parse(root, words);
}

// `usage` is the line of the command that found the error, so the same mistake under another verb
// needs another usage text.
std::string envelope(const std::string& message, const std::string& usage) {
  return "error: " + message + "\n\nUsage: " + usage + "\n\nFor more information, try '--help'.\n";
}

// Parses the words behind `run` and takes that verb's matches out of the root's, so global flags
// are not in the result. If parsing fails, the test is marked as failed and empty matches are
// returned, which lets the caller carry on.
ArgMatches run_matches(std::vector<std::string> words) {
  words.insert(words.begin(), "run");
  auto r = parse_words(words);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text);
  // EXPECT_TRUE records a failure but does not return, so this guard keeps value() from being
  // taken from an error.
  if (!r.ok()) return {};
  auto sub = std::move(r).value().remove_subcommand();
  EXPECT_TRUE(sub.has_value());
  return sub ? std::move(sub->second) : ArgMatches{};
}

// The counterpart of run_matches for input that must be refused. An unexpected success returns an
// empty string, so the caller's comparison with an envelope fails as well.
std::string run_error(std::vector<std::string> words) {
  words.insert(words.begin(), "run");
  auto r = parse_words(words);
  EXPECT_FALSE(r.ok());
  return r.ok() ? "" : r.error().text;
}

TEST(ParserNumbers, UnsignedValues) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> value;
    std::string reason;
  };
  // The largest value is 2^64 - 1, and one more overflows. In the row ending in "x" the twenty
  // nines are already too large before the letter is reached, so overflow is reported and not a
  // bad digit. A minus is refused even for zero, while a plus and leading zeros are accepted.
  const std::vector<Case> cases = {
      {"0", 0, ""},
      {"+5", 5, ""},
      {"007", 7, ""},
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max(), ""},
      {"18446744073709551616", std::nullopt, "number too large to fit in target type"},
      {"99999999999999999999x", std::nullopt, "number too large to fit in target type"},
      {"", std::nullopt, "cannot parse integer from empty string"},
      {"+", std::nullopt, "invalid digit found in string"},
      {"-0", std::nullopt, "invalid digit found in string"},
      {"1.5", std::nullopt, "invalid digit found in string"},
      {" 1", std::nullopt, "invalid digit found in string"},
      {"1_000", std::nullopt, "invalid digit found in string"},
      {"0x10", std::nullopt, "invalid digit found in string"},
  };
  for (const auto& c : cases) {
    if (c.value) {
      // The `--n=` form ties the text to the option, so the empty string and "-0" reach the number
      // parser and are not taken for a missing value or another option.
      auto m = run_matches({"--n=" + c.text});
      EXPECT_EQ(m.remove_unsigned("n"), c.value) << c.text;
    } else {
      EXPECT_EQ(run_error({"--n=" + c.text}),
                envelope("invalid value '" + c.text + "' for '--n <N>': " + c.reason, "tool run [OPTIONS] [WORDS]..."))
          << c.text;
    }
  }
}

TEST(ParserNumbers, SignedValuesAndNegativeWords) {
  struct Case {
    std::vector<std::string> words;
    std::optional<std::int64_t> value;
    std::string reason;
  };
  // Both ends of the 64-bit range are accepted, and one step beyond gives "too large" or "too
  // small" depending on the sign.
  const std::vector<Case> cases = {
      {{"--i=-3"}, -3, ""},
      {{"--i", "-3"}, -3, ""},  // a negative number is taken as the next word's value
      {{"--i", "+7"}, 7, ""},
      {{"--i", "-9223372036854775808"}, std::numeric_limits<std::int64_t>::min(), ""},
      {{"--i", "9223372036854775807"}, std::numeric_limits<std::int64_t>::max(), ""},
      {{"--i", "9223372036854775808"}, std::nullopt, "number too large to fit in target type"},
      {{"--i", "-9223372036854775809"}, std::nullopt, "number too small to fit in target type"},
      {{"--i=-"}, std::nullopt, "invalid digit found in string"},
      {{"--i", "2.5"}, std::nullopt, "invalid digit found in string"},
  };
  for (const auto& c : cases) {
    if (c.value) {
      auto m = run_matches(c.words);
      EXPECT_EQ(m.remove_signed("i"), c.value) << c.words.back();
    } else {
      // The message quotes the value without its option, so the four characters of "--i=" are cut
      // off: "--i=-" is reported as "-". Both branches yield a temporary string, which the const
      // reference keeps alive.
      const std::string& text = c.words.back().rfind("--i=", 0) == 0 ? c.words.back().substr(4) : c.words.back();
      EXPECT_EQ(run_error(c.words),
                envelope("invalid value '" + text + "' for '--i <I>': " + c.reason, "tool run [OPTIONS] [WORDS]..."));
    }
  }
  // A word that only looks like an option is not taken as a text value.
  EXPECT_EQ(run_error({"--item", "-x"}), envelope("a value is required for '--item <ITEMS>' but none was supplied",
                                                  "tool run [OPTIONS] [WORDS]..."));
}

TEST(ParserValues, EnumerationsListTheirPossibleValues) {
  // The result is the index in the one_of list, not the text: "slow" is 1, and with no option
  // given the default "fast" yields 0.
  EXPECT_EQ(run_matches({"--mode", "slow"}).remove_enum("mode"), EnumChoice{1});
  EXPECT_EQ(run_matches({}).remove_enum("mode"), EnumChoice{0});
  // Matching is exact: another case, a prefix and a longer word are all refused.
  for (const char* bad : {"Fast", "fas", "fastest"}) {
    EXPECT_EQ(run_error({"--mode", bad}),
              envelope(std::string("invalid value '") + bad + "' for '--mode <MODE>'\n  [possible values: fast, slow]",
                       "tool run [OPTIONS] [WORDS]..."));
  }
  // An empty attached value counts as no value at all, so it gives the same message as the bare
  // option below. This differs from a number option, where the empty text reaches the integer
  // parser.
  EXPECT_EQ(run_error({"--mode="}), envelope("a value is required for '--mode <MODE>' but none was supplied\n"
                                             "  [possible values: fast, slow]",
                                             "tool run [OPTIONS] [WORDS]..."));
  EXPECT_EQ(run_error({"--mode"}), envelope("a value is required for '--mode <MODE>' but none was supplied\n"
                                            "  [possible values: fast, slow]",
                                            "tool run [OPTIONS] [WORDS]..."));
}

// How a bad byte is treated depends on the kind of value. An enumeration quotes the text with
// U+FFFD in place of the byte, numbers and words give a general message that names no option, and
// a path keeps the raw bytes.
TEST(ParserValues, InvalidUtf8ByKind) {
  const std::string usage = "tool run [OPTIONS] [WORDS]...";
  const std::string bad = "f\xff";
  EXPECT_EQ(run_error({"--mode", bad}),
            envelope("invalid value 'f\xEF\xBF\xBD' for '--mode <MODE>'\n  [possible values: fast, slow]", usage));
  EXPECT_EQ(run_error({"--n", "1\xff"}), envelope("invalid UTF-8 was detected in one or more arguments", usage));
  EXPECT_EQ(run_error({bad}), envelope("invalid UTF-8 was detected in one or more arguments", usage));
  EXPECT_EQ(run_matches({"-o", bad}).remove_path("out"), std::filesystem::path(bad));
}

TEST(ParserValues, ListsAndWords) {
  // `--tags` splits at commas and adds up over its uses: "x,y" and then ",z" give x, y, an empty
  // text and z. `--item` does not split, so "p,q" stays whole. Behind `--` the remaining words are
  // positionals, even those that look like options.
  auto m = run_matches({"a", "--tags", "x,y", "b", "--item", "p,q", "--tags=,z", "--item", "r", "--", "--quiet", "-o"});
  EXPECT_EQ(m.remove_texts("tags"), (std::vector<std::string>{"x", "y", "", "z"}));
  EXPECT_EQ(m.remove_texts("items"), (std::vector<std::string>{"p,q", "r"}));
  EXPECT_EQ(m.remove_texts("words"), (std::vector<std::string>{"a", "b", "--quiet", "-o"}));
  // An absent flag reads as false, whereas an absent list below reads as nullopt and not as an
  // empty list.
  EXPECT_EQ(m.remove_flag("quiet"), false);
  auto none = run_matches({});
  EXPECT_EQ(none.remove_texts("tags"), std::nullopt);
  EXPECT_EQ(none.remove_texts("words"), std::nullopt);
  EXPECT_FALSE(none.contains("n"));
}

TEST(ParserValues, ShortOptionsAndPaths) {
  // Separate, attached and "=" forms must give the same path; in "-o=x" the "=" is a separator and
  // not part of the value.
  EXPECT_EQ(run_matches({"-o", "x"}).remove_path("out"), std::filesystem::path("x"));
  EXPECT_EQ(run_matches({"-ox"}).remove_path("out"), std::filesystem::path("x"));
  EXPECT_EQ(run_matches({"-o=x"}).remove_path("out"), std::filesystem::path("x"));
  EXPECT_EQ(run_error({"-o", ""}),
            envelope("a value is required for '--out <OUT>' but none was supplied", "tool run [OPTIONS] [WORDS]..."));
  // `quiet` was declared without a short form, so its first letter is not accepted in its place.
  EXPECT_EQ(run_error({"-q"}), envelope("unexpected argument '-q' found", "tool run [OPTIONS] [WORDS]..."));
  EXPECT_EQ(run_error({"--quiet", "--quiet"}),
            envelope("the argument '--quiet' cannot be used multiple times", "tool run [OPTIONS] [WORDS]..."));
}

TEST(ParserGlobals, GlobalFlagsLandInTheRoot) {
  auto r = parse_words({"run", "--verbose"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().remove_flag("verbose"), true);
  auto plain = parse_words({"run"});
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain.value().remove_flag("verbose"), false);
  // The verb's own matches must not hold the global flag as well, or it would have two places to
  // be read from.
  auto sub = plain.value().remove_subcommand();
  ASSERT_TRUE(sub);
  EXPECT_FALSE(sub->second.contains("verbose"));
}

TEST(ParserPositionals, EitherFormOfAValueButNotBoth) {
  auto via = [](std::vector<std::string> words) {
    words.insert(words.begin(), {"keys", "put"});
    return parse_words(words);
  };
  {
    auto r = via({"k", "2"});
    ASSERT_TRUE(r.ok());
    auto keys = r.value().remove_subcommand();
    // Matches are nested one level per verb, so the values of `put` are reached by first taking
    // `keys` out of the root.
    auto put = keys->second.remove_subcommand();
    EXPECT_EQ(put->second.remove_signed("value"), 2);
  }
  {
    auto r = via({"k", "--value", "-1"});
    ASSERT_TRUE(r.ok());
    auto keys = r.value().remove_subcommand();
    auto put = keys->second.remove_subcommand();
    EXPECT_EQ(put->second.remove_signed("value_opt"), -1);
    EXPECT_FALSE(put->second.contains("value"));
  }
  const std::string usage = "tool keys put [OPTIONS] <KEY> [VALUE]";
  // Unlike an option's value, a positional does not take a negative number, although it is
  // declared signed. It is read as an unknown option unless `--` comes first, as the next line
  // shows.
  EXPECT_EQ(via({"k", "-1"}).error().text, envelope("unexpected argument '-1' found", usage));
  EXPECT_TRUE(via({"k", "--", "-1"}).ok());
  EXPECT_EQ(via({"k"}).error().text, envelope("the following required arguments were not provided:\n  <VALUE>", usage));
  EXPECT_EQ(via({}).error().text,
            envelope("the following required arguments were not provided:\n  <KEY>\n  <VALUE>", usage));
  // The message starts with the argument that came later on the command line, so swapping the two
  // forms swaps the names in it.
  EXPECT_EQ(via({"k", "1", "--value", "2"}).error().text,
            envelope("the argument '--value <VALUE>' cannot be used with '<VALUE>'", usage));
  EXPECT_EQ(via({"--value", "2", "k", "1"}).error().text,
            envelope("the argument '<VALUE>' cannot be used with '--value <VALUE>'", usage));
}

TEST(ParserHelp, HelpPagesAndVersion) {
  auto text = [](std::vector<std::string> words) {
    auto r = parse_words(words);
    EXPECT_FALSE(r.ok());
    // An unexpected success is turned into status -1 with empty text, which equals none of the
    // expected statuses or pages.
    return r.ok() ? Exit{Stream::Stdout, -1, ""} : r.error();
  };
  EXPECT_EQ(text({"-V"}).text, "tool 9.9\n");
  // The version belongs to the root command; `run` has none, so `-V` is a usage error there.
  EXPECT_EQ(text({"run", "-V"}).status, 2);
  const Exit keys_bare = text({"keys"});
  EXPECT_EQ(keys_bare.stream, Stream::Stderr);
  EXPECT_EQ(keys_bare.status, 2);
  EXPECT_EQ(keys_bare.text,
            "Key store\n"
            "\n"
            "Usage: tool keys [OPTIONS] <COMMAND>\n"
            "\n"
            "Commands:\n"
            "  put   Store a key\n"
            "  help  Print this message or the help of the given subcommand(s)\n"
            "\n"
            "Options:\n"
            "      --verbose  Say more\n"
            "  -h, --help     Print help\n");
  const Exit help = text({"keys", "--help"});
  EXPECT_EQ(help.stream, Stream::Stdout);
  EXPECT_EQ(help.status, 0);
  // Asking for help and leaving the verb out print the same text; the stream and the status are
  // what tell them apart.
  EXPECT_EQ(help.text, keys_bare.text);
  // The page of a nested verb has to be the same through the help verb of its parent, the help
  // verb of the root and the verb's own flag.
  EXPECT_EQ(text({"keys", "help", "put"}).text, text({"keys", "put", "--help"}).text);
  EXPECT_EQ(text({"help", "keys", "put"}).text, text({"keys", "put", "-h"}).text);
  EXPECT_EQ(text({"keys", "old", "-h"}).status, 0);  // hidden verbs still answer
  EXPECT_EQ(text({"keys", "help", "nope"}).text,
            envelope("unrecognized subcommand 'nope'", "tool keys [OPTIONS] <COMMAND>"));
  // The help verb answers for itself, at the root and on a nested command.
  const std::pair<std::vector<std::string>, std::string> help_of_help[] = {
      {{"help", "help"}, "tool help"},
      {{"keys", "help", "help"}, "tool keys help"},
  };
  for (const auto& [words, usage] : help_of_help) {
    const Exit page = text(words);
    EXPECT_EQ(page.stream, Stream::Stdout);
    EXPECT_EQ(page.status, 0);
    EXPECT_EQ(page.text, "Print this message or the help of the given subcommand(s)\n\nUsage: " + usage +
                             " [COMMAND]...\n\nArguments:\n  [COMMAND]...  Print help for the subcommand(s)\n");
  }
  // rfind with position 0 looks at the start of the text only, so this is a prefix test, and 0
  // means the page begins with the given words.
  EXPECT_EQ(text({"run", "-h"}).text.rfind("Run things\n\n", 0), 0u);
  EXPECT_EQ(text({"run", "--help"}).text.rfind("Run things.\n\nThe long story.\n\n", 0), 0u);
  EXPECT_NE(
      text({"run", "-h"}).text.find("  -h, --help" + std::string(10, ' ') + "Print help (see more with '--help')\n"),
      std::string::npos);
  // `--mode` has no help text of its own, so the default and the possible values follow the option
  // column directly.
  EXPECT_NE(text({"run", "-h"}).text.find("      --mode <MODE>   [default: fast] [possible values: fast, slow]\n"),
            std::string::npos);
}

// Removing a value moves it out of the matches: a second removal finds nothing, and once the
// subcommand is taken its name is gone too.
TEST(ParserMatches, EveryValueIsTakenOnce) {
  ArgMatches m;
  m.push("a", std::string("x"));
  m.set_subcommand("sub", ArgMatches{});
  ASSERT_NE(m.subcommand_name(), nullptr);
  EXPECT_EQ(*m.subcommand_name(), "sub");
  EXPECT_EQ(m.remove_text("a"), "x");
  EXPECT_EQ(m.remove_text("a"), std::nullopt);
  EXPECT_TRUE(m.remove_subcommand().has_value());
  EXPECT_EQ(m.subcommand_name(), nullptr);
  EXPECT_FALSE(m.remove_subcommand().has_value());
}

}  // namespace
}  // namespace vellix::cli::parser
