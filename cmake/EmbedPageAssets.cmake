# Script mode: writes a C++ source that holds every file of the built web page
# (ui/dist) as a byte array, with the table that src/window/embedded_assets.h declares.
#   cmake -DDIST_DIR=<ui/dist> -DOUTPUT=<file.cpp> -P EmbedPageAssets.cmake

if(NOT EXISTS "${DIST_DIR}/index.html")
  message(FATAL_ERROR "The web page is not built (${DIST_DIR}/index.html is missing). "
    "Build it with build_ui from scripts/lib/ui.sh first "
    "(bash -c 'source scripts/lib/common.sh && source scripts/lib/ui.sh && build_ui'; "
    "./scripts/run and ./scripts/test do this).")
endif()

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${DIST_DIR}" "${DIST_DIR}/*")
list(SORT files)

string(REPEAT "[0-9a-f]" 64 line_pattern)
set(arrays "")
set(entries "")
set(index 0)
foreach(relative IN LISTS files)
  file(READ "${DIST_DIR}/${relative}" hex HEX)
  file(SIZE "${DIST_DIR}/${relative}" size)
  file(SHA256 "${DIST_DIR}/${relative}" digest)
  # 32 bytes to a line (CMake's regular expressions have no counted repeats).
  string(REGEX REPLACE "(${line_pattern})" "\\1\n" hex "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "// ${relative} (sha256 ${digest})\n"
    "alignas(16) const unsigned char kFile${index}[] = {\n${bytes}0x00};\n\n")
  string(APPEND entries "    {\"/${relative}\", kFile${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()

string(CONCAT content "// Generated from ui/dist by cmake/EmbedPageAssets.cmake: do not edit.\n"
  "#include \"window/embedded_assets.h\"\n\n"
  "namespace tessarune {\nnamespace {\n\n${arrays}"
  "const EmbeddedFile kFiles[] = {\n${entries}};\n\n}  // namespace\n\n"
  "std::span<const EmbeddedFile> embedded_page_files() { return kFiles; }\n\n"
  "}  // namespace tessarune\n")

# Rewritten only when it changes, so an unchanged page compiles nothing.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
  if(previous STREQUAL content)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${content}")
