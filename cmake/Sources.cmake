# Libraries: the JSON forms and records (no outside dependency but nlohmann_json),
# then the core (everything but the window), then the executables, tests,
# benchmarks and fuzz targets. Sources are found by folder, so a new file needs
# no edit here.

# The records, the core and the window are compiled in batches of files (a unity build):
# their many small files share heavy headers (JSON, SQLite, Boost; GTK and WebKit), parsed
# once per batch instead of once per file (batches of 16 for the core's 300-odd files, of 8
# for the records' 38, one for the window's 20). Names in a file's anonymous namespace must
# therefore differ from those of the other files of its library.
# -DTESSARUNE_UNITY_CORE=OFF compiles file by file (to find a missing #include). Types of a
# file's anonymous namespace then sit in an included file, which GCC reports as
# -Wsubobject-linkage: harmless within one batch.
option(TESSARUNE_UNITY_CORE "Compile the records, the core and the window in batches of files" ON)
# tessarune_unity_batches(<target> <most files>): a unity build of the target's C++ files,
# in as few batches of at most <most> files as hold them, of even sizes (a last batch of
# a few files would pay the shared headers and templates for little).
function(tessarune_unity_batches target most)
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  list(LENGTH sources count)
  if(count EQUAL 0)
    return()
  endif()
  math(EXPR batches "(${count} + ${most} - 1) / ${most}")
  math(EXPR size "(${count} + ${batches} - 1) / ${batches}")
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${size})
endfunction()
function(tessarune_compile_in_batches target size)
  if(TESSARUNE_UNITY_CORE)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${size})
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
endfunction()

if(NOT TESSARUNE_FUZZ)
  # The files that compile far longer than the others (about half a minute of CPU under a
  # sanitizer): Beast's WebSocket streams, in the core and in the tests' Worker. Each is
  # compiled on its own, not in a batch (which would wait for it), and first: ninja starts
  # the work that is ready in the order the build lists it, so a long compile listed last
  # holds up the end of the build. They are listed here, by path from the project's
  # folder; every other file is found by its folder.
  set(TESSARUNE_LONG_COMPILES
    src/bridge/worker_socket.cpp tests/support/test_worker_serving.cpp)
  list(TRANSFORM TESSARUNE_LONG_COMPILES PREPEND ${PROJECT_SOURCE_DIR}/)

  # tessarune_compile_first(<target> <folder>): the long compiles under <folder> (relative to
  # the project) go to the object library <target>_first, defined now, ahead of the rest;
  # <target> takes its objects and usage requirements. Sets <target>_FIRST_SOURCES.
  macro(tessarune_compile_first target folder)
    set(${target}_FIRST_SOURCES ${TESSARUNE_LONG_COMPILES})
    list(FILTER ${target}_FIRST_SOURCES INCLUDE REGEX "^${PROJECT_SOURCE_DIR}/${folder}/")
    add_library(${target}_first OBJECT ${${target}_FIRST_SOURCES})
  endmacro()

  set(CORE_LIBRARIES
    tessarune_records Threads::Threads OpenSSL::SSL OpenSSL::Crypto Boost::headers Boost::url CURL::libcurl
    PkgConfig::SQLITE3 PkgConfig::LIBGIT2 PkgConfig::LIBSECRET PkgConfig::ICU)
  tessarune_compile_first(tessarune_core src)
  target_link_libraries(tessarune_core_first PUBLIC ${CORE_LIBRARIES})
  target_compile_definitions(tessarune_core_first PUBLIC BOOST_ASIO_NO_DEPRECATED)
  tessarune_compile_first(tessarune_test_support tests/support)
  target_link_libraries(tessarune_test_support_first PUBLIC tessarune_core GTest::gtest GTest::gmock)
  target_include_directories(tessarune_test_support_first PUBLIC ${PROJECT_SOURCE_DIR}/tests)
endif()

file(GLOB_RECURSE RECORDS_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/records/*.cpp)
add_library(tessarune_records STATIC ${RECORDS_SOURCES})
target_include_directories(tessarune_records PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(tessarune_records PUBLIC nlohmann_json::nlohmann_json)
tessarune_compile_in_batches(tessarune_records 8)
# The text reader's token layer repeats helper names of the text reader itself.
set_source_files_properties(${PROJECT_SOURCE_DIR}/src/records/json/text_reader_tokens.cpp
                            PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)

if(TESSARUNE_FUZZ)
  file(GLOB FUZZ_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/fuzz/*_fuzz.cpp)
  foreach(src ${FUZZ_SOURCES})
    get_filename_component(name ${src} NAME_WE)
    # tests/fuzz/<name>.sources may list further files of src/ (one a line, relative to
    # src/) that the target compiles in: the fuzz build has only the records library.
    set(extra_sources)
    if(EXISTS ${PROJECT_SOURCE_DIR}/tests/fuzz/${name}.sources)
      file(STRINGS ${PROJECT_SOURCE_DIR}/tests/fuzz/${name}.sources listed REGEX "^[^#].*")
      foreach(file ${listed})
        list(APPEND extra_sources ${PROJECT_SOURCE_DIR}/src/${file})
      endforeach()
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                   ${PROJECT_SOURCE_DIR}/tests/fuzz/${name}.sources)
    endif()
    add_executable(${name} ${src} ${extra_sources})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE tessarune_records)
  endforeach()
  target_compile_options(tessarune_records PRIVATE -fsanitize=fuzzer-no-link)
  return()
endif()

file(GLOB_RECURSE CORE_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/*.cpp)
list(FILTER CORE_SOURCES EXCLUDE REGEX "/src/(records/|window/|reaper/|main\\.cpp$|headless_main\\.cpp$)")
list(REMOVE_ITEM CORE_SOURCES ${tessarune_core_FIRST_SOURCES})
add_library(tessarune_core STATIC ${CORE_SOURCES} $<TARGET_OBJECTS:tessarune_core_first>
            ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
tessarune_compile_in_batches(tessarune_core 16)
target_link_libraries(tessarune_core PUBLIC ${CORE_LIBRARIES})
target_compile_definitions(tessarune_core PUBLIC BOOST_ASIO_NO_DEPRECATED)

# The reaper of each run the application starts: a small program of its own, found
# beside the executable that starts it. Only system calls and no library but the C
# library, linked statically, so that it starts fast (a dynamic loader costs more
# than the reaper's whole work); a sanitizer's runtime would cost more still and
# watches nothing of the application's, so it is built without one.
file(GLOB REAPER_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/reaper/*.cpp)
add_executable(tessarune-run-reaper ${REAPER_SOURCES})
target_include_directories(tessarune-run-reaper PRIVATE ${PROJECT_SOURCE_DIR}/src)
get_target_property(reaper_options tessarune-run-reaper COMPILE_OPTIONS)
list(FILTER reaper_options EXCLUDE REGEX "sanitize")
set_target_properties(tessarune-run-reaper PROPERTIES COMPILE_OPTIONS "${reaper_options}" LINK_OPTIONS ""
                      RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
target_compile_options(tessarune-run-reaper PRIVATE -fno-exceptions -fno-rtti)
target_link_options(tessarune-run-reaper PRIVATE -static)

if(EXISTS ${PROJECT_SOURCE_DIR}/src/headless_main.cpp)
  add_executable(tessarune-headless ${PROJECT_SOURCE_DIR}/src/headless_main.cpp)
  target_link_libraries(tessarune-headless PRIVATE tessarune_core)
  set_target_properties(tessarune-headless PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
endif()

if(TESSARUNE_WINDOW)
  # The built web page (ui/dist) is compiled into the program: a source generated
  # from its files, remade when any of them changes.
  set(UI_DIST_DIR ${PROJECT_SOURCE_DIR}/ui/dist)
  if(NOT EXISTS ${UI_DIST_DIR}/index.html)
    message(FATAL_ERROR "The web page is not built (ui/dist/index.html is missing). Build it with build_ui "
      "from scripts/lib/ui.sh first: bash -c 'source scripts/lib/common.sh && source scripts/lib/ui.sh && build_ui' "
      "(./scripts/run and ./scripts/test do this), or configure with -DTESSARUNE_WINDOW=OFF.")
  endif()
  file(GLOB_RECURSE UI_DIST_FILES CONFIGURE_DEPENDS ${UI_DIST_DIR}/*)
  set(EMBEDDED_PAGE_SOURCE ${PROJECT_BINARY_DIR}/generated/embedded_page_assets.cpp)
  add_custom_command(
    OUTPUT ${EMBEDDED_PAGE_SOURCE}
    COMMAND ${CMAKE_COMMAND} -DDIST_DIR=${UI_DIST_DIR} -DOUTPUT=${EMBEDDED_PAGE_SOURCE}
            -P ${PROJECT_SOURCE_DIR}/cmake/EmbedPageAssets.cmake
    DEPENDS ${UI_DIST_FILES} ${PROJECT_SOURCE_DIR}/cmake/EmbedPageAssets.cmake
    COMMENT "Embedding the web page from ui/dist"
    VERBATIM)

  # The window's tests drive the program through a test hook (a script named by an
  # environment variable): only their own build of it, tessarune-window-test, has one.
  file(GLOB_RECURSE WINDOW_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/window/*.cpp)
  list(FILTER WINDOW_SOURCES EXCLUDE REGEX "/src/window/test_hook(_absent)?\\.cpp$")
  add_library(tessarune_window OBJECT ${PROJECT_SOURCE_DIR}/src/main.cpp ${WINDOW_SOURCES} ${EMBEDDED_PAGE_SOURCE})
  target_link_libraries(tessarune_window PUBLIC tessarune_core PkgConfig::WEBKIT PkgConfig::FONTCONFIG)
  # The window's files in one batch (their GTK and WebKit headers parsed once), the page's
  # bytes beside it, so that a change of the page compiles only them.
  if(TESSARUNE_UNITY_CORE)
    tessarune_unity_batches(tessarune_window 48)
    target_compile_options(tessarune_window PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    set_source_files_properties(${EMBEDDED_PAGE_SOURCE} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  add_executable(tessarune ${PROJECT_SOURCE_DIR}/src/window/test_hook_absent.cpp)
  add_executable(tessarune-window-test ${PROJECT_SOURCE_DIR}/src/window/test_hook.cpp)
  foreach(program tessarune tessarune-window-test)
    target_link_libraries(${program} PRIVATE tessarune_window)
    set_target_properties(${program} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
  endforeach()
endif()

include(cmake/Tests.cmake)

# The programs that start programs find the reaper beside them.
foreach(program tessarune tessarune-window-test tessarune-headless)
  if(TARGET ${program})
    tessarune_needs_programs(${program} tessarune-run-reaper)
  endif()
endforeach()

# The window's tests run the tests' build of the program and look into the product's.
if(TARGET window_tests AND TARGET tessarune-window-test)
  tessarune_needs_programs(window_tests tessarune tessarune-window-test)
endif()
# The web view's font configuration needs no window: its tests build it in every build,
# with the core's flags (not those of the test files).
if(TARGET window_tests)
  add_library(tessarune_font_lookups OBJECT ${PROJECT_SOURCE_DIR}/src/window/font_lookups.cpp)
  target_link_libraries(tessarune_font_lookups PUBLIC tessarune_core PkgConfig::FONTCONFIG)
  target_link_libraries(window_tests PRIVATE tessarune_font_lookups)
endif()

if(TESSARUNE_BENCHMARKS)
  file(GLOB BENCH_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/bench/*_bench.cpp)
  foreach(src ${BENCH_SOURCES})
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    target_link_libraries(${name} PRIVATE tessarune_test_support benchmark::benchmark)
    # Compiled with the test support's flags: its precompiled header serves them too.
    target_precompile_headers(${name} REUSE_FROM tessarune_test_support)
    tessarune_needs_programs(${name} tessarune-run-reaper)
  endforeach()
  # The baseline of bench/window_startup.sh: a bare window with the window's engine settings.
  if(TESSARUNE_WINDOW)
    add_executable(bare_window ${PROJECT_SOURCE_DIR}/bench/bare_window.cpp
                               ${PROJECT_SOURCE_DIR}/src/window/view_settings.cpp)
    target_include_directories(bare_window PRIVATE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(bare_window PRIVATE PkgConfig::WEBKIT)
  endif()
endif()
