#pragma once
// Serves the embedded page on the program's own URI scheme.

#include <string_view>

#include <webkit2/webkit2.h>

#include "window/page_assets.h"

namespace tessarune {

// Sent with every file: scripts, styles, images and frames only from the page's
// own origin, no plugins, no forms, and no remote source of any kind.
inline constexpr std::string_view kPageContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self'; font-src 'self'; "
    "connect-src 'self'; frame-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'";

// Registers the scheme on `context` (as secure and CORS-enabled, so the page's
// module script loads) and answers its requests from `assets`, which must outlive
// the context.
void register_page_scheme(WebKitWebContext* context, const PageAssets& assets);

}  // namespace tessarune
