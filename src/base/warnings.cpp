/*
 * Sends warning lines to a sink or, without one, to standard error, where one process-wide record
 * behind a mutex also keeps a copy of each line while a capture owns it.
 */
#include "base/warnings.hpp"
#include "base/warnings_capture.hpp"

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

namespace vellix::warnings {

namespace {

struct StderrCapture {
  std::mutex mutex;
  bool active = false;
  std::vector<std::string> lines;
};

StderrCapture& the_capture() {
  static StderrCapture capture;
  return capture;
}

void write_line_to_stderr(std::string_view line) {
  // Line and line feed are joined first, so that one `fwrite` sends both.
  std::string out;
  out.reserve(line.size() + 1);
  out.append(line);
  out.push_back('\n');
  StderrCapture& c = the_capture();
  // Written under the lock, so the kept order is the written order.
  std::lock_guard lock(c.mutex);
  std::fwrite(out.data(), 1, out.size(), stderr);
  if (c.active) c.lines.emplace_back(line);
}

}  // namespace

const WarningSink& standard_error() {
  static const WarningSink sink = write_line_to_stderr;
  return sink;
}

StandardErrorCapture::StandardErrorCapture() {
  StderrCapture& c = the_capture();
  std::lock_guard lock(c.mutex);
  // Another capture is running: `owner_` stays false, so `finish` here returns no lines and leaves
  // the running one alone.
  if (c.active) return;
  c.active = true;
  c.lines.clear();
  owner_ = true;
}

StandardErrorCapture::~StandardErrorCapture() { (void)finish(); }

StandardErrorCapture::Lines StandardErrorCapture::finish() {
  Lines out;
  if (!owner_) return out;
  // Cleared so that a second call, such as the destructor's, cannot end a capture started since.
  owner_ = false;
  StderrCapture& c = the_capture();
  std::lock_guard lock(c.mutex);
  c.active = false;
  out.lines = std::exchange(c.lines, {});
  out.complete = true;
  return out;
}

void emit(const WarningSink& sink, std::string_view line) {
  if (sink)
    sink(line);
  else
    write_line_to_stderr(line);
}

}  // namespace vellix::warnings
