// doc_tree (core side): the declaration lines of Rust files worked out ahead of the corpus, on
// processors the steps before it leave idle. The analysis parses only the workspace's member
// files; the corpus cuts every walked file, and for the others parses each one itself. Those
// lines depend on the text alone, so they can be found as soon as the workspace is walked.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vellix_core/analyze/syntax/declarations.hpp"

namespace vellix::doc_tree {

// The work runs on threads of the lowest priority, so that they take only what the steps before
// the corpus leave of the processors. Each entry holds the length and FNV-1a of the text it was found in, so the corpus
// takes it only for that very text: a file changed since (or never reached) is parsed by the corpus as before. Files
// are read as the corpus reads them (confined to the workspace, regular, size-limited).
class RustDeclarationPrepass {
 public:
  // Starts on the ".rs" paths of `paths` (workspace-relative) under `root`.
  RustDeclarationPrepass(std::filesystem::path root, std::vector<std::string> paths);
  ~RustDeclarationPrepass();
  RustDeclarationPrepass(const RustDeclarationPrepass&) = delete;
  RustDeclarationPrepass& operator=(const RustDeclarationPrepass&) = delete;

  // Stops the files not begun (with `every_file`, begins them all), waits for those begun, and
  // moves what was found into `table` for the paths it does not hold already.
  void finish_into(analyze::syntax::DeclarationLineTable& table, bool every_file = false);

 private:
  void join(bool stop);
  std::filesystem::path root_;
  std::vector<std::string> paths_;
  std::vector<std::optional<analyze::syntax::KnownDeclarationLines>> found_;
  std::atomic<size_t> next_{0};
  std::atomic<bool> stopped_{false};
  std::vector<std::thread> threads_;
};

}  // namespace vellix::doc_tree
