/*
 * from_files builds a map from address path to content type and bytes, and find looks paths up in
 * it. The assets point at the embedded bytes without copying them, so the data behind each
 * EmbeddedFile must outlive the PageAssets.
 */
#include "window/page_assets.h"

#include <array>
#include <utility>

namespace tessarune {

std::string_view content_type_for_path(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kTypes = {{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain"},
  }};
  for (const auto& [extension, type] : kTypes) {
    // The match is by suffix and case-sensitive: "/app.js" gives text/javascript, while "/APP.JS"
    // gets the fallback type.
    if (path.ends_with(extension)) return type;
  }
  return "application/octet-stream";
}

Result<PageAssets> PageAssets::from_files(std::span<const EmbeddedFile> files) {
  PageAssets assets;
  for (const EmbeddedFile& file : files) {
    PageAsset asset{content_type_for_path(file.path), file.data, file.size};
    if (!assets.by_path_.emplace(std::string(file.path), asset).second) {
      return fail("the page holds the file " + std::string(file.path) + " twice");
    }
  }
  if (assets.find("/index.html") == nullptr) return fail("the page has no /index.html");
  return assets;
}

const PageAsset* PageAssets::find(std::string_view path) const {
  if (path == "/") path = "/index.html";
  auto found = by_path_.find(std::string(path));
  return found == by_path_.end() ? nullptr : &found->second;
}

}  // namespace tessarune
