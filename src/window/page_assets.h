#pragma once
// The page's files by address path, with the content type each is served with.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "records/result.h"
#include "window/embedded_assets.h"

namespace tessarune {

struct PageAsset {
  std::string_view content_type;
  const unsigned char* data = nullptr;
  std::size_t size = 0;
};

class PageAssets {
 public:
  // Fails when the files hold no "/index.html" or a path twice.
  static Result<PageAssets> from_files(std::span<const EmbeddedFile> files);

  // The file at an address path ("/" is "/index.html"); null when there is none.
  const PageAsset* find(std::string_view path) const;

 private:
  std::unordered_map<std::string, PageAsset> by_path_;
};

// The content type of a file by its name's extension.
std::string_view content_type_for_path(std::string_view path);

}  // namespace tessarune
