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
option(TALLOWIN_PCH "Precompile the test programs' standard library and gtest headers (GCC, -O0)" ON)

set(TALLOWIN_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <cstdint> <cstdlib> <cstring> <deque> <expected>
  <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional> <span> <string>
  <string_view> <thread> <utility> <variant> <vector> <fmt/format.h> <gmock/gmock.h> <gtest/gtest.h>)

# Gives a test program compiled with `level` the precompiled headers of that
# level, making their donor the first time one asks.
#   tallowin_test_pch(target level)
function(tallowin_test_pch target level)
  if(NOT TALLOWIN_PCH OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR NOT level STREQUAL "-O0")
    return()
  endif()
  string(MAKE_C_IDENTIFIER "tallowin_pch${level}" donor)
  if(NOT TARGET ${donor})
    set(source ${CMAKE_BINARY_DIR}/pch/${donor}.cpp)
    file(CONFIGURE OUTPUT ${source} CONTENT "// The precompiled headers' own unit.\n")
    add_library(${donor} OBJECT ${source})
    target_link_libraries(${donor} PRIVATE fmt::fmt GTest::gtest GTest::gmock)
    target_compile_options(${donor} PRIVATE ${level})
    tallowin_warnings(${donor})
    target_precompile_headers(${donor} PRIVATE ${TALLOWIN_PCH_HEADERS})
  endif()
  target_precompile_headers(${target} REUSE_FROM ${donor})
  # fmt's headers in it were read with fmt's definitions.
  target_link_libraries(${target} PRIVATE fmt::fmt)
  # The donor holds C++ headers only.
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.c$")
  if(sources)
    set_source_files_properties(${sources} TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endif()
endfunction()
