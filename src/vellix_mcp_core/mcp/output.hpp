// mcp::output: the MCP tool result and the byte budgets that keep it small enough for a client.
//
// Every `tools/call` that reaches a tool is answered with a tool result
//   {content: [{type: "text", text}], isError, [structuredContent]}
// and this module builds its shapes: the error result every tool path reports its own failures
// with, the failure text result of a run that went wrong, and the result made from the output of a
// `vellix` run (structured, bounded summary or plain text). The budgets are constants of the server:
// no profile, configuration file or environment variable changes them.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.hpp"

namespace vellix::mcp::output {

// A tool result's text holds at most this many bytes unchanged ...
inline constexpr std::size_t MAX_TEXT_BYTES = 65536;
// ... and an over-budget text keeps at most this prefix (MAX_TEXT_BYTES less 160) before the notice.
inline constexpr std::size_t TEXT_CUT_BYTES = MAX_TEXT_BYTES - 160;
// The largest structured content, in compact JSON bytes, returned as it is.
inline constexpr std::size_t MAX_STRUCTURED_BYTES = 524288;

// Appended to a cut text (89 bytes).
inline constexpr std::string_view TEXT_TRUNCATION_NOTICE =
    "\n\n[truncated: MCP text byte budget exceeded; use narrower filters or follow-up traversal]";
// The text of a bounded-summary result.
inline constexpr std::string_view BOUNDED_SUMMARY_NOTICE =
    "Vellix response exceeded MCP structured-content budget; returning a bounded summary.";
// The `follow_up` member of the bounded summary object.
inline constexpr std::string_view BOUNDED_SUMMARY_FOLLOW_UP =
    "Use narrower filters, lower limit/max_items, DocTree node lookup, or scoped_context follow-up traversal.";

// {content: [{type "text", text}], isError}, with `structuredContent` last when given.
json::Value tool_result(std::string text, bool is_error);
json::Value tool_result(std::string text, bool is_error, json::Value structured);

// The error result: the message as text, isError true, structuredContent {error: {code, message}}.
// The message is used whole in both places (it is not passed through the text budget).
json::Value tool_error_result(std::string_view code, std::string message);

// The failure text result of a run that could not be made or did not succeed: the text whole,
// isError true, no structuredContent.
json::Value failure_text_result(std::string text);

// At most MAX_TEXT_BYTES bytes: returned unchanged. Longer: the longest prefix of at most
// TEXT_CUT_BYTES bytes that ends on a character boundary, then TEXT_TRUNCATION_NOTICE. Only the
// bytes up to the cut are looked at.
std::string cap_text(std::string_view text);

// Structured content as a client accepts it: an object as it is, any other value wrapped as
// {"value": ...}.
json::Value structured_object(json::Value value);

// The tool result for `output`, the captured standard output of a `vellix` run (or any other
// JSON text a caller wants treated the same way). With `parse_json`, output that is one JSON value
// (white space around it allowed) becomes structured content: an object as it is, anything else
// wrapped as {"value": ...}; over MAX_STRUCTURED_BYTES compact bytes it is replaced by the bounded
// summary object. Otherwise, and when the output does not parse, the result is the whole output
// as (capped) text. Never fails; isError is always false.
json::Value cli_output_result(std::string_view output, bool parse_json);

// What bounds one answer beyond the budgets: a client's `max_items`, which keeps the first that
// many items of every list reached from the top through object members (a cut list `k` gets a
// member `k_total` beside it with its full length) before the budget is checked; and the
// follow-up text of its bounded summary, naming what works for the call that was made.
struct AnswerBounds {
  std::optional<std::size_t> max_items;
  std::string_view follow_up = BOUNDED_SUMMARY_FOLLOW_UP;
};
// As above; an over-budget value also keeps, as `partial` of its bounded summary, the value with
// every array at any depth cut to the largest common length that keeps the summary in budget.
//
// The output is read in streaming passes: one measures it (its compact size, its summary and the
// size each common list length would leave) and builds nothing; the structured content or the
// `partial` is then built from the output with only what it keeps.
json::Value cli_output_result(std::string_view output, bool parse_json, const AnswerBounds& bounds);

// The measuring pass of cli_output_result made while a `vellix` output arrives, so that once the
// child has exited only the last bytes are left to measure. It is fed all of the output so far,
// each time more has arrived (each text extending the last one), and reads whatever values have
// arrived whole. A fault, a key repeated within an object or output that may not be what the
// measure expects ends it early: the answer is then measured from the whole output afterwards,
// as without it, so it never changes what is answered.
class OutputStream {
 public:
  explicit OutputStream(const AnswerBounds& bounds);
  ~OutputStream();
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;

  void feed(std::string_view so_far) noexcept;
  // How much of the output has been read so far; 0 once the measure has given up.
  std::size_t read_bytes() const noexcept;

  struct State;

 private:
  friend json::Value cli_output_result(std::string_view output, bool parse_json, const AnswerBounds& bounds,
                                       OutputStream& streamed);
  std::unique_ptr<State> state_;
};

// As above, over the output `streamed` was fed (its bounds the same): the same result, with
// what `streamed` has measured of it already taken as it is.
json::Value cli_output_result(std::string_view output, bool parse_json, const AnswerBounds& bounds,
                              OutputStream& streamed);

// The answer to a `blast-radius` run the bridge asked for its measured answer
// (commands::BRIDGE_ANSWER_ENV, with MAX_STRUCTURED_BYTES and the bounds' max_items): when
// `output` is the measured answer line, the bounded-summary result cli_output_result gives the
// whole JSON it stands for, made from the measure and the cut value the child sent; nullopt for
// any other output (the JSON of an answer that fits is answered by cli_output_result as ever).
std::optional<json::Value> measured_answer_result(std::string_view output, const AnswerBounds& bounds);

// The same result as cli_output_result with `parse_json`, made from a whole tree of the output:
// the form an output whose objects repeat a key is answered with (the tree keeps the last value
// of a key at its first place).
json::Value tree_output_result(std::string_view output, const AnswerBounds& bounds);

// The first `max_items` items of every list reached from `value` through object members only
// (not the lists inside list items), each cut list `k` of an object followed by `k_total`.
json::Value cap_answer_lists(json::Value value, std::size_t max_items);

// One sentence describing a structured value: its `error` string, its count of `hits` or `rows`,
// or its first six keys.
std::string summarize_structured(const json::Value& value);

// The length of json::to_compact(value), counted without building that text.
std::size_t compact_size(const json::Value& value);

}  // namespace vellix::mcp::output
