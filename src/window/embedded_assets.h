#pragma once
// The built web page's files, compiled into the program at build time (the source
// that defines them is generated from ui/dist by the build).

#include <cstddef>
#include <span>
#include <string_view>

namespace tessarune {

struct EmbeddedFile {
  std::string_view path;  // the address path, "/index.html", "/assets/index-<hash>.js"
  const unsigned char* data;
  std::size_t size;
};

// Every file of the page, sorted by path.
std::span<const EmbeddedFile> embedded_page_files();

}  // namespace tessarune
