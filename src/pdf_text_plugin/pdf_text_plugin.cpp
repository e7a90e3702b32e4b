// The PDF text plugin: poppler's page text behind the C interface of base/pdf_text_plugin.hpp.
// Built as its own shared library so that only the processes that read a PDF map poppler.
#include "base/pdf_text_plugin.hpp"

#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

namespace {

void silent_poppler_errors(const std::string&, void*) {}

void install_poppler_error_handler() {
  static std::once_flag once;
  std::call_once(once, [] { poppler::set_debug_error_function(silent_poppler_errors, nullptr); });
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int vellix_pdf_text_abi() { return kVellixPdfTextAbi; }

__attribute__((visibility("default"))) int vellix_pdf_text_extract(const char* data, std::size_t size,
                                                                   const VellixPdfTextSink* sink) {
  install_poppler_error_handler();
  // Everything the reader does can throw, and nothing may unwind into the caller's frames.
  try {
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_raw_data(data, static_cast<int>(size)));
    if (!doc) return kVellixPdfTextUnreadable;
    if (doc->is_locked()) return kVellixPdfTextEncrypted;
    for (int i = 0, n = doc->pages(); i < n; ++i) {
      std::unique_ptr<poppler::page> page(doc->create_page(i));
      if (!page) {
        sink->page(sink->user, nullptr, 0);
        continue;
      }
      poppler::byte_array utf8 = page->text().to_utf8();
      sink->page(sink->user, utf8.data(), utf8.size());
    }
  } catch (const std::exception& e) {
    const std::string message = e.what();
    sink->failure(sink->user, message.data(), message.size());
    return kVellixPdfTextFailed;
  }
  return kVellixPdfTextOk;
}
}
