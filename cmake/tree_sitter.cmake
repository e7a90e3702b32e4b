# The tree-sitter runtime and grammars come as C sources from the npm registry
# (third_party/tree-sitter, `npm ci --ignore-scripts`); they are compiled here into one library.
set(_ts "${VELLIX_TREE_SITTER_DIR}")
if(NOT EXISTS "${_ts}/tree-sitter/vendor/tree-sitter/lib/src/lib.c")
  message(FATAL_ERROR "tree-sitter sources not found under ${_ts}; run scripts/setup.sh")
endif()
set(_ts_grammars
  tree-sitter-rust/src tree-sitter-c/src tree-sitter-cpp/src tree-sitter-go/src
  tree-sitter-java/src tree-sitter-javascript/src tree-sitter-python/src
  tree-sitter-typescript/typescript/src tree-sitter-typescript/tsx/src)
set(_ts_srcs "${_ts}/tree-sitter/vendor/tree-sitter/lib/src/lib.c")
foreach(g IN LISTS _ts_grammars)
  foreach(f parser.c scanner.c)
    if(EXISTS "${_ts}/${g}/${f}")
      list(APPEND _ts_srcs "${_ts}/${g}/${f}")
    endif()
  endforeach()
endforeach()
add_library(vellix_tree_sitter STATIC ${_ts_srcs})
set_target_properties(vellix_tree_sitter PROPERTIES C_STANDARD 11 POSITION_INDEPENDENT_CODE ON)
target_compile_definitions(vellix_tree_sitter PRIVATE _DEFAULT_SOURCE _BSD_SOURCE)
# The runtime is one translation unit (lib.c): without interposition its small functions (table
# lookups, lexer steps, reference counts) are inlined where the parse loop calls them, which
# position-independent code would otherwise forbid.
target_compile_options(vellix_tree_sitter PRIVATE -w -O3 -fno-semantic-interposition)
# In the fuzz build the runtime and the grammars keep ASan and UBSan but not libFuzzer's coverage:
# their lexers and parse tables would otherwise give every run tens of thousands of counters and
# comparisons to trace, most of each run's time, while the feedback that matters is the coverage
# of the code that walks the trees.
if(VELLIX_FUZZ)
  target_compile_options(vellix_tree_sitter PRIVATE -fno-sanitize=fuzzer-no-link)
endif()
target_include_directories(vellix_tree_sitter
  PRIVATE "${_ts}/tree-sitter/vendor/tree-sitter/lib/src"
  PUBLIC "${_ts}/tree-sitter/vendor/tree-sitter/lib/include")
# Each grammar's parser.c includes "tree_sitter/parser.h" from its own folder.
foreach(g IN LISTS _ts_grammars)
  foreach(f parser.c scanner.c)
    if(EXISTS "${_ts}/${g}/${f}")
      set_source_files_properties("${_ts}/${g}/${f}" PROPERTIES INCLUDE_DIRECTORIES "${_ts}/${g}")
    endif()
  endforeach()
endforeach()
