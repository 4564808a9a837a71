# How the build is kept fast on a small machine: a compiler cache, a fast linker
# and a precompiled header for the tests' heavy third-party headers. None of these changes
# what is compiled; each can be turned off for a single build dir:
#   -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON   parse every header in every file again
#   -DTESSARUNE_FAST_LINKER=OFF             link with the compiler's default linker

# ccache, shared between build dirs and worktrees. Files compiled with a precompiled
# header are cached only with this sloppiness (the header's own macros and
# __TIME__ are not part of the key). In its depend mode ccache keys a file by the
# headers the compiler reports (the build asks for them anyway) instead of running the
# preprocessor once more before each compile it has not seen: that second pass cost
# about 4% of a cold build.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(TESSARUNE_CCACHE env CCACHE_SLOPPINESS=pch_defines,time_macros CCACHE_DEPEND=1 ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${TESSARUNE_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${TESSARUNE_CCACHE})
endif()

# lld links the large test executables (debug information, sanitizers) several
# times faster than the default linker.
option(TESSARUNE_FAST_LINKER "Link with lld when the compiler can use it" ON)
if(TESSARUNE_FAST_LINKER)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld TESSARUNE_HAS_LLD)
  if(TESSARUNE_HAS_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# The standard and third-party headers that every test file includes, parsed once per
# build dir (tessarune_test_support makes the header, the test executables reuse it).
# Boost.Asio and Beast stay out: only the few files of the bridge and the test Worker
# include them, and loading them in every other file would cost more than parsing them
# in those few. The core has no precompiled header: most of its files are small, and
# loading one costs a small file more (about 1.7 s at -O2) than it saves a large one.
set(TESSARUNE_TEST_PCH
  <algorithm> <chrono> <cstdint> <expected> <filesystem> <functional> <map> <memory>
  <mutex> <optional> <string> <string_view> <utility> <vector>
  <nlohmann/json.hpp> <gtest/gtest.h> <gmock/gmock.h>)
