#pragma once
// The content-security policy the page is served with.

#include <string>
#include <string_view>

namespace tessarune {

// Scripts, styles, images and frames only from the page's own origin, no plugins,
// no forms, and no remote source of any kind. The inline scripts of the shell page
// `index_html` (the small one that applies the saved colour theme before the first
// paint) are allowed each by its SHA-256 hash: no other inline script runs.
std::string page_content_security_policy(std::string_view index_html);

}  // namespace tessarune
