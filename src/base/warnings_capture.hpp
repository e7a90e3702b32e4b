// warnings (capture): keeping the lines the warnings module writes to standard error.
#pragma once

#include <string>
#include <vector>

namespace vellix::warnings {

// While a capture is alive, every line this module writes to standard error is also kept, in
// the order written, from any thread. One capture at a time: a second one keeps nothing and says
// so (its lines are not complete).
class StandardErrorCapture {
 public:
  StandardErrorCapture();
  ~StandardErrorCapture();
  StandardErrorCapture(const StandardErrorCapture&) = delete;
  StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;
  struct Lines {
    std::vector<std::string> lines;
    bool complete = false;
  };
  // Ends the capture.
  Lines finish();

 private:
  bool owner_ = false;
};

}  // namespace vellix::warnings
