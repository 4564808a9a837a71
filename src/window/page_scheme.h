#pragma once
// Serves the embedded page on the program's own URI scheme.

#include <vector>

#include <webkit2/webkit2.h>

#include "window/window_config.h"

namespace tessarune {

// The scheme's handler. It is registered before the window's configuration is
// built, so that the web view can start loading while the core starts; requests
// that arrive before the configuration is given wait for it.
class PageScheme {
 public:
  PageScheme() = default;
  ~PageScheme();
  PageScheme(const PageScheme&) = delete;
  PageScheme& operator=(const PageScheme&) = delete;

  // Registers the scheme on `context` (as secure and CORS-enabled, so the page's
  // module script loads); this object must outlive the context.
  void register_on(WebKitWebContext* context);
  // From now on requests are answered from the page of `config`, with its
  // content-security policy; `config` must outlive the context. Answers the
  // requests that were waiting.
  void serve_from(const WindowConfig& config);

 private:
  static void on_request(WebKitURISchemeRequest* request, gpointer data);

  const WindowConfig* config_ = nullptr;
  std::vector<WebKitURISchemeRequest*> waiting_;
};

}  // namespace tessarune
