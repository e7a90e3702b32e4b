// doc_tree (core side): the status of every DocTree cache input as the last rebuild read it, so
// that the next rebuild takes an unchanged file's part of the inputs fingerprint without reading
// the file again.
//
// The inputs fingerprint is one FNV-1a stream, and a stream's state is all of its past: from an
// equal state, equal bytes give an equal state. So each entry keeps, beside the file's status
// (kind, size, mode, modification and change times, device, inode) and the FNV-1a of its bytes,
// the stream state before the file's record and after it. A later fingerprint that reaches the
// file in the recorded state before, and finds the recorded status, continues from the recorded
// state after. A file is entered only when it was last changed well before it was read (a write
// in the same clock tick as the read could leave the status as it was), so equal status means
// equal bytes.
//
// The memo lives in `.vellix/cache/`; one that does not read back whole is no memo, and a missing
// memo only means that every input is read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/os/beneath.hpp"
#include "base/os/fs.hpp"
#include "base/time.hpp"
#include "vellix_core/corpus/links.hpp"

namespace vellix::doc_tree {

inline constexpr std::string_view kInputStatusMemoFileName = "doc-tree-inputs.bin";

struct InputStatusEntry {
  os::FileInfo info;
  uint64_t own = 0;     // FNV-1a 64 of the bytes
  uint64_t before = 0;  // the fingerprint state before the file's record
  uint64_t after = 0;   // and after it
  friend bool operator==(const InputStatusEntry&, const InputStatusEntry&) = default;
};

struct InputStatusMemo {
  std::unordered_map<std::string, InputStatusEntry, TextHash, std::equal_to<>> by_path;
  const InputStatusEntry* find(std::string_view path) const {
    auto it = by_path.find(path);
    return it == by_path.end() ? nullptr : &it->second;
  }
};

// Whether a file of this status, read after `read_start`, may be entered: its last modification
// and status change lie at least `settle_nanos` before the read began.
bool settled_before(const os::FileInfo& info, time::Timestamp read_start, int64_t settle_nanos);

// The full path and status of each of `paths` (workspace-relative, under `base`) that is a
// regular file beneath the root, the final component not followed; none for the others. On the
// pool; the results are the input order.
std::vector<std::optional<std::pair<std::string, os::FileInfo>>> input_file_statuses(
    const std::string& base, std::span<const std::string> paths);

// input_file_statuses asked one path at a time, on one thread, by a pass over paths in about
// their sorted order: the directory last reached below the root stays open for the next path
// (neighbouring paths mostly share it). `root` is the root opened for `base`, or null when it did
// not open; it must outlive the pass.
class InputFileStatusPass {
 public:
  InputFileStatusPass(const std::string& base, const os::BeneathDir* root) : base_(base), root_(root) {}
  // The full path and status of `rel` as input_file_statuses gives them.
  std::optional<std::pair<std::string, os::FileInfo>> status(std::string_view rel);

 private:
  const std::string& base_;
  const os::BeneathDir* root_;
  std::optional<os::BeneathDir> dir_;
  std::string dir_rel_;
  bool dir_open_ = false;
};

std::optional<InputStatusMemo> read_input_status_memo(const std::string& root);
// Replaces the memo; faults are ignored (a missing memo only costs reads).
void write_input_status_memo(const std::string& root, const InputStatusMemo& memo);

}  // namespace vellix::doc_tree
