# Precompiled headers for the test programs: the standard library, fmt, gtest
# and gmock parsed once per optimisation level instead of once per unit. A
# precompiled header serves only units compiled with its own flags, so each
# level has a donor target that every test program at that level reuses.
# Only third-party headers go in, so a file that forgets an include of the
# project's still fails, and the layer probes see what they always saw.
# A precompiled header a unit cannot use is an error (-Winvalid-pch).
#
# GCC only, and only at -O0: GCC 12 does not keep the standard library's
# `#pragma GCC diagnostic` regions in a precompiled header, so the optimiser's
# warnings those regions silence (-Wstringop-overflow in char_traits.h at -O3)
# come back as errors.
option(TALLOWIN_PCH "Precompile the standard library, gtest and benchmark headers of the test (-O0) and benchmark programs (GCC)" ON)

set(TALLOWIN_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <cstdint> <cstdlib> <cstring> <deque> <expected>
  <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional> <span> <string>
  <string_view> <thread> <utility> <variant> <vector> <fmt/format.h> <gmock/gmock.h> <gtest/gtest.h>)

# A benchmark program's own file is one unit at the build type's level, most
# of whose time is the standard library's and the benchmark library's headers.
# At that level the regions lost from the precompiled header bring back GCC
# 12's false alarms on the standard library's own copies: the benchmark
# programs go without those warnings (the libraries they measure keep them).
set(TALLOWIN_BENCH_PCH_SILENCED -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread -Wno-restrict)
set(TALLOWIN_BENCH_PCH_HEADERS ${TALLOWIN_PCH_HEADERS})
list(REMOVE_ITEM TALLOWIN_BENCH_PCH_HEADERS <gmock/gmock.h> <gtest/gtest.h>)
list(APPEND TALLOWIN_BENCH_PCH_HEADERS <benchmark/benchmark.h>)

# Gives a test program compiled with `level` the precompiled headers of that
# level, making their donor the first time one asks.
#   tallowin_test_pch(target level)
function(tallowin_test_pch target level)
  if(NOT TALLOWIN_PCH OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR NOT level STREQUAL "-O0")
    return()
  endif()
  string(MAKE_C_IDENTIFIER "tallowin_pch${level}" donor)
  tallowin_pch_from(${target} ${donor} HEADERS ${TALLOWIN_PCH_HEADERS} DEPS GTest::gtest GTest::gmock
                    OPTIONS ${level})
endfunction()

# Gives `target` the precompiled HEADERS of `donor`, an object library made
# the first time one asks, linking DEPS and compiled with OPTIONS after the
# project's warnings.
#   tallowin_pch_from(target donor HEADERS ... [DEPS ...] [OPTIONS ...])
function(tallowin_pch_from target donor)
  cmake_parse_arguments(ARG "" "" "HEADERS;DEPS;OPTIONS" ${ARGN})
  if(NOT TARGET ${donor})
    set(source ${CMAKE_BINARY_DIR}/pch/${donor}.cpp)
    file(CONFIGURE OUTPUT ${source} CONTENT "// The precompiled headers' own unit.\n")
    add_library(${donor} OBJECT ${source})
    target_link_libraries(${donor} PRIVATE fmt::fmt ${ARG_DEPS})
    tallowin_warnings(${donor})
    target_compile_options(${donor} PRIVATE ${ARG_OPTIONS})
    target_precompile_headers(${donor} PRIVATE ${ARG_HEADERS})
  endif()
  target_precompile_headers(${target} REUSE_FROM ${donor})
  # fmt's headers in it were read with fmt's definitions.
  target_link_libraries(${target} PRIVATE fmt::fmt)
  tallowin_pch_skip_c(${target})
endfunction()

# The donors hold C++ headers only: a target's C files go without.
function(tallowin_pch_skip_c target)
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.c$")
  if(sources)
    set_source_files_properties(${sources} TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endif()
endfunction()

# Gives a benchmark program the benchmark level's precompiled headers.
#   tallowin_bench_pch(target)
function(tallowin_bench_pch target)
  if(NOT TALLOWIN_PCH OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  tallowin_pch_from(${target} tallowin_pch_bench HEADERS ${TALLOWIN_BENCH_PCH_HEADERS} DEPS benchmark::benchmark
                    OPTIONS $<$<COMPILE_LANGUAGE:CXX>:${TALLOWIN_BENCH_PCH_SILENCED}>)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${TALLOWIN_BENCH_PCH_SILENCED}>)
endfunction()
