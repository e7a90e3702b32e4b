// commands (DocTree corpus): where the DocTree commands find the corpus they read, and how they
// load it, so that `doc-tree` and `chunk-health` fail in the same words. Both functions are
// defined with the `doc-tree` handler (commands/doc_tree.cpp).
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "base/result.hpp"
#include "doc_tree/doc_tree.hpp"
#include "vellix_core/commands/commands.hpp"

namespace vellix::commands {

// The corpus file a command means: an absolute `index` unchanged, a relative one joined to the
// workspace (never to the current directory), and without `index` the active snapshot's
// doc_tree.vx (else .vellix/doc_tree.vx). Never fails and checks nothing.
std::string doc_tree_corpus_path(const std::string& workspace, const std::optional<std::filesystem::path>& index);

// The corpus at `path`. When the path's metadata cannot be read, writes
// "doc_tree: index not found at {path} -- run `vellix rebuild` first."; when the file cannot be
// read or decoded (a directory or FIFO included: only regular files are opened, never waited
// on), "doc_tree: I/O error: {cause}". Both give kExitFailure.
Result<doc_tree::DocTreeDocument, ExitStatus> load_doc_tree_or_exit(const std::string& path, std::ostream& err);

}  // namespace vellix::commands
