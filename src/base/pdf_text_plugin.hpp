// The interface of the PDF text plugin (`vellix-pdf-text.so`, installed beside the programs).
//
// poppler's C++ interface, with the dozens of libraries under it, is needed only when a rebuild
// meets a PDF; linking it would make every command map it at start-up. The plugin wraps it behind
// these two C functions, and the PDF adapter loads it on its first PDF. Only plain C types cross
// the boundary, so the plugin and the programs need not share a C++ library build.
#pragma once

#include <cstddef>

extern "C" {

// Raised whenever the meaning of the functions below changes; a plugin of another version is not used.
inline constexpr int kVellixPdfTextAbi = 1;

enum VellixPdfTextStatus : int {
  kVellixPdfTextOk = 0,
  kVellixPdfTextUnreadable = 1,  // not a readable PDF document
  kVellixPdfTextEncrypted = 2,   // the document is locked
  kVellixPdfTextFailed = 3,      // the reader threw; `failure` got its message
};

// Where the text goes. `page` is called once per page in page order, with the page's UTF-8 text,
// or with a null `text` for a page the reader could not open. `failure` is called at most once.
struct VellixPdfTextSink {
  void* user;
  void (*page)(void* user, const char* text, std::size_t size);
  void (*failure)(void* user, const char* message, std::size_t size);
};

using VellixPdfTextAbiFn = int();
using VellixPdfTextExtractFn = int(const char* data, std::size_t size, const VellixPdfTextSink* sink);

// kVellixPdfTextAbi of the plugin's build.
int vellix_pdf_text_abi();
// The text of every page of the PDF in `data`; a VellixPdfTextStatus. Reader diagnostics are silenced.
int vellix_pdf_text_extract(const char* data, std::size_t size, const VellixPdfTextSink* sink);
}
