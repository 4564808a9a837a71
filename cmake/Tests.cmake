# Tests: one executable <folder>_tests per folder under tests/, from its *_test.cpp
# files. tests/support/ holds shared test helpers (the test Worker and friends).
# Every rule below is decided from the folder's own files, so a new test folder
# needs no edit here.
#
# How a folder's executable is built and run:
# - Its files are compiled together, as one batch (a unity build; a folder of more than 48
#   files in as few even batches as hold them), because the test files of a folder share
#   their heavy headers and templates: parsed, instantiated and compiled once per batch
#   instead of once per file (a batch of one small file already takes about half a
#   minute at -O2, nearly all of it shared work; the end-to-end folder's 35 files took
#   a third less CPU in one batch than in three). Names in a test file's anonymous
#   namespace must therefore differ from those of the other files of its folder.
#   -DTESSARUNE_UNITY_TESTS=OFF compiles file by file (to find a missing #include).
#   The test support is compiled in one batch of its own the same way.
# - ctest runs the executable as TESSARUNE_TEST_SHARDS processes (Google Test's
#   sharding), each running its share of the cases: one process per case would pay
#   a sanitizer's start-up hundreds of times. A folder of more than 16 test files runs
#   as twice as many, so that none is left running long after the others. ctest's test
#   names are <folder>.shard<i>; run one case with the executable and --gtest_filter.
# - Folders whose tests need the private Secret Service (those that read
#   TESSARUNE_PRIVATE_SECRET_SERVICE, directly or through the end-to-end helpers in
#   tests/e2e/) run inside tests/support/with-keyring.sh, one private session per
#   shard.
# - ThreadSanitizer (TESSARUNE_SANITIZE=thread) builds and runs only the folders
#   whose tests exercise threads: their tests, or the source folder of the same name
#   under src/, start or wait on threads (std::thread, std::jthread, std::async,
#   condition variables, latches, barriers, an Asio io_context), or they drive the
#   multi-threaded tessarune-headless or the test Worker (tests/support/test_worker.h,
#   which serves from a thread of its own). A folder of single-threaded code has
#   nothing for it to find; AddressSanitizer and the main build run every folder.

option(TESSARUNE_UNITY_TESTS "Compile each test folder in batches of files" ON)
set(TESSARUNE_TEST_SHARDS 4 CACHE STRING "Processes that run each test executable's cases")

set(TESSARUNE_THREADS_REGEX
  "std::(thread|jthread|async|latch|barrier)|condition_variable|io_context|pthread_create|support/headless_process\\.h|support/test_worker\\.h|e2e/")
set(TESSARUNE_PRIVATE_SESSION_REGEX "TESSARUNE_PRIVATE_SECRET_SERVICE|in_private_secret_service|e2e/")

# tessarune_files_match(<out> <regex> <files...>): TRUE when a line of one file matches.
function(tessarune_files_match out regex)
  foreach(file ${ARGN})
    file(STRINGS ${file} hits REGEX "${regex}" LIMIT_COUNT 1)
    if(hits)
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# tessarune_needs_programs(<test target> <program targets...>): the tests run the
# programs, so building the tests builds them. Only the link waits for them (not
# add_dependencies, which would hold every compile of the tests until they are linked).
function(tessarune_needs_programs target)
  foreach(program ${ARGN})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS $<TARGET_FILE:${program}>)
  endforeach()
endfunction()

enable_testing()
file(GLOB_RECURSE SUPPORT_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/support/*.cpp)
list(REMOVE_ITEM SUPPORT_SOURCES ${tessarune_test_support_FIRST_SOURCES})  # compiled first (Sources.cmake)
add_library(tessarune_test_support STATIC ${SUPPORT_SOURCES} $<TARGET_OBJECTS:tessarune_test_support_first>
            ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
target_include_directories(tessarune_test_support PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(tessarune_test_support PUBLIC tessarune_core GTest::gtest GTest::gmock)
target_compile_definitions(tessarune_test_support PUBLIC
  TESSARUNE_SOURCE_DIR="${PROJECT_SOURCE_DIR}" TESSARUNE_BINARY_DIR="${PROJECT_BINARY_DIR}")
target_precompile_headers(tessarune_test_support PRIVATE ${TESSARUNE_TEST_PCH})
if(TESSARUNE_UNITY_TESTS)
  tessarune_unity_batches(tessarune_test_support 48)
endif()

# In an optimised build (the main build) the test folders' own files are compiled
# without optimisation: the optimised code that build is there for is the core's and the
# programs' (and the test support's, which the benchmarks drive), and they keep the
# build's flags. A batch of test files compiles about 2.3 times faster at -O0 than at
# -O2. The test folders then share a precompiled header of their own, made with -O0 too.
# -DTESSARUNE_OPTIMIZE_TEST_FILES=ON compiles them with the build's flags.
option(TESSARUNE_OPTIMIZE_TEST_FILES "Compile the test folders' files with the build's optimisation" OFF)
set(TESSARUNE_TEST_FILE_OPTIONS)
set(TESSARUNE_TEST_FILE_PCH tessarune_test_support)
if(NOT TESSARUNE_OPTIMIZE_TEST_FILES AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(TESSARUNE_TEST_FILE_OPTIONS -O0)
  set(TESSARUNE_TEST_FILE_PCH tessarune_test_file_pch)
  add_library(tessarune_test_file_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  target_link_libraries(tessarune_test_file_pch PRIVATE tessarune_test_support GTest::gtest_main)
  target_compile_options(tessarune_test_file_pch PRIVATE ${TESSARUNE_TEST_FILE_OPTIONS})
  target_precompile_headers(tessarune_test_file_pch PRIVATE ${TESSARUNE_TEST_PCH})
endif()

set(TESSARUNE_THREAD_TEST_FOLDERS)
file(GLOB TEST_DIRS LIST_DIRECTORIES true ${PROJECT_SOURCE_DIR}/tests/*)
foreach(dir ${TEST_DIRS})
  file(GLOB_RECURSE TEST_SOURCES CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  if(NOT TEST_SOURCES)
    continue()
  endif()
  get_filename_component(name ${dir} NAME)
  file(GLOB_RECURSE folder_files ${dir}/*.cpp ${dir}/*.h ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp
       ${PROJECT_SOURCE_DIR}/src/${name}/*.h)

  tessarune_files_match(uses_threads "${TESSARUNE_THREADS_REGEX}" ${folder_files})
  if(uses_threads)
    list(APPEND TESSARUNE_THREAD_TEST_FOLDERS ${name})
  elseif(TESSARUNE_SANITIZE MATCHES "thread")
    continue()
  endif()

  add_executable(${name}_tests ${TEST_SOURCES})
  target_link_libraries(${name}_tests PRIVATE tessarune_test_support GTest::gtest_main)
  target_compile_options(${name}_tests PRIVATE ${TESSARUNE_TEST_FILE_OPTIONS})
  target_precompile_headers(${name}_tests REUSE_FROM ${TESSARUNE_TEST_FILE_PCH})
  if(TESSARUNE_UNITY_TESTS)
    tessarune_unity_batches(${name}_tests 48)
  endif()

  # Every program the tests start is started by the run's reaper.
  tessarune_needs_programs(${name}_tests tessarune-run-reaper)
  set(runner)
  tessarune_files_match(needs_session "${TESSARUNE_PRIVATE_SESSION_REGEX}" ${TEST_SOURCES})
  if(needs_session)
    set(runner ${PROJECT_SOURCE_DIR}/tests/support/with-keyring.sh)
    # The end-to-end tests drive build/tessarune-headless as a child process.
    if(TARGET tessarune-headless)
      tessarune_needs_programs(${name}_tests tessarune-headless)
    endif()
  endif()
  set(shards ${TESSARUNE_TEST_SHARDS})
  list(LENGTH TEST_SOURCES test_files)
  if(test_files GREATER 16)
    math(EXPR shards "${shards} * 2")
  endif()
  foreach(shard RANGE 1 ${shards})
    math(EXPR index "${shard} - 1")
    add_test(NAME ${name}.shard${shard} COMMAND ${runner} $<TARGET_FILE:${name}_tests>)
    set_tests_properties(${name}.shard${shard} PROPERTIES
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index}"
      LABELS ${name} SKIP_RETURN_CODE 77 TIMEOUT 900)
  endforeach()
endforeach()
string(REPLACE ";" " " thread_folders "${TESSARUNE_THREAD_TEST_FOLDERS}")
message(STATUS "Test folders that exercise threads (run under ThreadSanitizer): ${thread_folders}")

# The layers of src/: no include points to a folder above its own in the order the
# README's Layout lists them (scripts/check-layers.sh; it reads only the sources).
add_test(NAME layers COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-layers.sh)
set_tests_properties(layers PROPERTIES LABELS layers)
# The check itself, on small fixture trees: one include that points up in each spelling.
add_test(NAME layers_check COMMAND ${PROJECT_SOURCE_DIR}/tests/scripts/check_layers_test.sh)
set_tests_properties(layers_check PROPERTIES LABELS layers)
