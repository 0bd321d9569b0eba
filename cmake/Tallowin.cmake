# The one function every component uses, so all targets have the same shape:
#   tallowin_library(NAME name SOURCES ... DEPS ... [PRIVATE_DEPS ...] [INCLUDE_ROOT dir] [UNITY])
#   tallowin_test(NAME name SOURCES ... DEPS ... [UNITY] [BUSY] [SHARDS n [COST c]] [ALONE Suite.Test ...]
#                 [TIMEOUT s] [LABELS ...])
#   tallowin_test_environment(name VAR=value ...)
#   tallowin_bench(NAME name SOURCES ... DEPS ...)

set(TALLOWIN_WARNINGS -Wall -Wextra -Wpedantic -Werror
    -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # Newer clang flags GCC 12's own std::stable_sort (get_temporary_buffer) as deprecated.
  list(APPEND TALLOWIN_WARNINGS -Wno-error=deprecated-declarations)
  # The GCC-only silencers of GCC 12's -O3 false positives mean nothing to clang.
  list(APPEND TALLOWIN_WARNINGS -Wno-unknown-warning-option)
endif()

option(TALLOWIN_UNITY "Compile the files of the largest targets in batches" ON)
# A batch's memory grows with its files. Measured with GCC 12: eight library
# files at -O2 -g peak at 1.2–1.45 GB; the heaviest test files (the window
# tests: the app's headers and gtest's templates) 1.8 GB sixteen at -O0,
# 1.6 GB four at -O0 -g and 1.3 GB two, and one alone 1.55 GB under the
# sanitizers with -g, 1.3 GB with -g1. The sizes below, with
# tallowin_batch_size's cuts, keep every compiler within about 1.5 GB.
set(TALLOWIN_UNITY_BATCH 8 CACHE STRING "Library files compiled together in one batch")
set(TALLOWIN_TEST_BATCH_O0 8 CACHE STRING "Test files compiled together in one batch at -O0 without debug information")
set(TALLOWIN_TEST_BATCH_OPTIMIZED 4 CACHE STRING "Test files compiled together in one batch when optimised")
# The test programs' own files compiled at a lower level than the code they
# test: most of a test build's time is the optimiser working on assertions
# and fixtures that run once. Empty keeps the build type's level.
set(TALLOWIN_TEST_OPTIMIZE "" CACHE STRING "Optimisation flag for the test programs' own files (e.g. -O0)")
# A BUSY test program's own files do the heavy work of its run (a spec-suite
# reader, a fuzz loop, corpora), where unoptimised code costs more run time
# than it saves build time.
set(TALLOWIN_BUSY_TEST_OPTIMIZE "" CACHE STRING "Optimisation flag for the files of BUSY test programs (e.g. -O1)")

# LLVM's linker links a test program in a seventh of the time GNU ld takes,
# and the build links over a hundred test and benchmark programs. The program
# itself keeps the system linker (and its packed relocations).
find_program(TALLOWIN_LLD ld.lld)
function(tallowin_fast_link target)
  if(TALLOWIN_LLD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_link_options(${target} PRIVATE -fuse-ld=lld)
    # With the debug information apart, the debugger finds names through an index.
    if(TALLOWIN_SPLIT_DWARF)
      target_link_options(${target} PRIVATE -Wl,--gdb-index)
    endif()
  endif()
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/Precompiled.cmake)

# Under the sanitizers the libraries are shared. Their per-check data made
# each program that links the application 1 GB or more, read again by every
# such link: linked statically, a test program took 5 to 7 GB to link and the
# program 4.6 GB. Shared, each link reads its own objects only (the largest
# link takes 1.2 GB), and libraries name every library they call.
option(TALLOWIN_SHARED_LIBRARIES "Build the project's libraries as shared libraries (the sanitized presets)" OFF)
if(TALLOWIN_SHARED_LIBRARIES)
  set(tallowin_library_type SHARED)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
else()
  set(tallowin_library_type STATIC)
endif()

function(tallowin_warnings target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:${TALLOWIN_WARNINGS}>)
endfunction()

# In a unit a source file is an included file, so GCC takes a class defined in
# it that holds a file-local type for a header fault; with the files apart
# (TALLOWIN_UNITY off) the warning still guards the headers.
#   tallowin_unity(target batch)
function(tallowin_unity target batch)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
  target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  # On a machine with many cores and less memory, as many batches at once
  # would run it out: they run one per 1.5 GB beside the other compiles.
  set_property(TARGET ${target} PROPERTY JOB_POOL_COMPILE tallowin_units)
endfunction()

string(TOUPPER "${CMAKE_BUILD_TYPE}" tallowin_build_type)
set(tallowin_cxx_flags " ${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${tallowin_build_type}} ")

# Debug information is written beside each object (.dwo) instead of into it,
# so a link reads and writes code and line tables only: the application's
# test program linked at 3.4 GB with it inside, and the largest links ran
# together.
if(tallowin_cxx_flags MATCHES " -g[1-3]? ")
  set(TALLOWIN_SPLIT_DWARF ON)
  add_compile_options(-gsplit-dwarf)
else()
  set(TALLOWIN_SPLIT_DWARF OFF)
endif()
if(tallowin_cxx_flags MATCHES " -fsanitize=" OR TALLOWIN_BUILD_FUZZ)
  set(TALLOWIN_SANITIZED ON)
else()
  set(TALLOWIN_SANITIZED OFF)
endif()

# How many files of a target go in one batch: `batch`, less where the
# compile takes more. Debug information takes the most of test files: a
# batch of TEST files at -O0 that writes it holds a quarter as many. Under
# the sanitizers a library batch holds half as many, and test files write
# line tables only (-g1, what a sanitizer's report needs).
#   tallowin_batch_size(out batch [TEST])
function(tallowin_batch_size out batch)
  cmake_parse_arguments(ARG "TEST" "" "" ${ARGN})
  if(ARG_TEST AND tallowin_cxx_flags MATCHES " -g[1-3]? ")
    math(EXPR batch "(${batch} + 3) / 4")
  elseif(TALLOWIN_SANITIZED)
    math(EXPR batch "(${batch} + 1) / 2")
  endif()
  set(${out} ${batch} PARENT_SCOPE)
endfunction()

# The memory the build may take, from the machine's total or the control
# group's limit where one caps the configuring process.
execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/build-jobs --total-mib
                OUTPUT_VARIABLE tallowin_memory_mib OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE tallowin_memory_status)
if(NOT tallowin_memory_status EQUAL 0 OR NOT tallowin_memory_mib MATCHES "^[0-9]+$")
  cmake_host_system_information(RESULT tallowin_memory_mib QUERY TOTAL_PHYSICAL_MEMORY)
endif()
math(EXPR tallowin_units "${tallowin_memory_mib} / 1536")
if(tallowin_units LESS 1)
  set(tallowin_units 1)
endif()
set_property(GLOBAL APPEND PROPERTY JOB_POOLS tallowin_units=${tallowin_units})
# Links run one per 2 GB, more than the largest of them takes (the window
# tests': 1.2 GB under the sanitizers, whose libraries are shared).
math(EXPR tallowin_links "${tallowin_memory_mib} / 2048")
if(tallowin_links LESS 1)
  set(tallowin_links 1)
endif()
set_property(GLOBAL APPEND PROPERTY JOB_POOLS tallowin_links=${tallowin_links})
set(CMAKE_JOB_POOL_LINK tallowin_links)

# What every test program gets, also those made by hand: warnings, the test
# optimisation level, its precompiled headers and the fast linker.
#   tallowin_test_program(target [BUSY])
function(tallowin_test_program target)
  cmake_parse_arguments(ARG "BUSY" "" "" ${ARGN})
  tallowin_warnings(${target})
  if(TALLOWIN_SANITIZED AND tallowin_cxx_flags MATCHES " -g[1-3]? ")
    target_compile_options(${target} PRIVATE -g1)
  endif()
  tallowin_fast_link(${target})
  if(ARG_BUSY)
    set(level ${TALLOWIN_BUSY_TEST_OPTIMIZE})
  else()
    set(level ${TALLOWIN_TEST_OPTIMIZE})
  endif()
  if(level)
    target_compile_options(${target} PRIVATE ${level})
    tallowin_test_pch(${target} ${level})
  endif()
endfunction()

function(tallowin_library)
  cmake_parse_arguments(ARG "UNITY" "NAME;INCLUDE_ROOT" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${ARG_NAME} ${tallowin_library_type} ${ARG_SOURCES})
  if(TALLOWIN_SHARED_LIBRARIES)
    tallowin_fast_link(${ARG_NAME})
  endif()
  # Files that all read the same heavy headers compile in batches.
  if(ARG_UNITY AND TALLOWIN_UNITY)
    tallowin_batch_size(batch ${TALLOWIN_UNITY_BATCH})
    tallowin_unity(${ARG_NAME} ${batch})
  endif()
  if(NOT ARG_INCLUDE_ROOT)
    # The component's parent folder is the include root: "vt/parser.hpp".
    get_filename_component(ARG_INCLUDE_ROOT ${CMAKE_CURRENT_SOURCE_DIR} DIRECTORY)
  endif()
  target_include_directories(${ARG_NAME} PUBLIC ${ARG_INCLUDE_ROOT})
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  tallowin_warnings(${ARG_NAME})
endfunction()

# One CTest entry per executable keeps start-up cost low; gtest filters still
# work. A program whose run would outlast the rest of the suite on two cores
# gets several entries that run side by side: each ALONE test in one of its
# own, the others in `shards` entries of every n-th test (gtest's sharding).
# The union is the whole program, each test once. A fresh tree has no timings
# for CTest to start the longest entries first by, so these entries say so:
# the ALONE tests first, then the shards by their COST (default 1).
#   tallowin_test_entries(name shards alone cost)
function(tallowin_test_entries name shards alone cost)
  if(NOT cost)
    set(cost 1)
  endif()
  if(NOT shards OR shards LESS 2)
    set(shards 1)
  endif()
  if(shards EQUAL 1 AND NOT alone)
    add_test(NAME ${name} COMMAND ${name})
    set_property(TARGET ${name} PROPERTY TALLOWIN_TEST_ENTRIES ${name})
    return()
  endif()
  set(entries "")
  foreach(test IN LISTS alone)
    string(MAKE_C_IDENTIFIER "${name}_${test}" entry)
    add_test(NAME ${entry} COMMAND ${name} --gtest_filter=${test})
    # Exactly one test passed: a renamed test, which would match none, fails.
    set_tests_properties(${entry} PROPERTIES COST 3
      PASS_REGULAR_EXPRESSION "\\[  PASSED  \\] 1 test\\."
      FAIL_REGULAR_EXPRESSION "\\[  FAILED  \\]")
    list(APPEND entries ${entry})
  endforeach()
  set(others "")
  if(alone)
    list(JOIN alone ":" excluded)
    set(others --gtest_filter=-${excluded})
  endif()
  math(EXPR last "${shards} - 1")
  foreach(index RANGE ${last})
    math(EXPR number "${index} + 1")
    if(shards EQUAL 1)
      set(entry ${name})
    else()
      set(entry ${name}_${number}of${shards})
    endif()
    add_test(NAME ${entry} COMMAND ${name} ${others})
    set_tests_properties(${entry} PROPERTIES COST ${cost}
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index}")
    list(APPEND entries ${entry})
  endforeach()
  set_property(TARGET ${name} PROPERTY TALLOWIN_TEST_ENTRIES ${entries})
endfunction()

if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=[^ ]*address")
  set(TALLOWIN_ADDRESS_SANITIZER ON)
endif()

function(tallowin_test)
  if(NOT TALLOWIN_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "UNITY;BUSY" "NAME;TIMEOUT;SHARDS;COST" "SOURCES;DEPS;LABELS;ALONE" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(ARG_BUSY)
    tallowin_test_program(${ARG_NAME} BUSY)
  else()
    tallowin_test_program(${ARG_NAME})
  endif()
  # Test files share most of their headers and template instances, so a
  # batch compiled together costs a fraction of its files apart. Their file-local names
  # must then differ. gtest comes first, before any file's using-directives
  # can make its own names ambiguous.
  if(ARG_UNITY AND TALLOWIN_UNITY)
    if(ARG_BUSY)
      set(level "${TALLOWIN_BUSY_TEST_OPTIMIZE}")
    else()
      set(level "${TALLOWIN_TEST_OPTIMIZE}")
    endif()
    if(level STREQUAL "-O0" OR (NOT level AND CMAKE_BUILD_TYPE STREQUAL "Debug"))
      tallowin_batch_size(batch ${TALLOWIN_TEST_BATCH_O0} TEST)
    else()
      tallowin_batch_size(batch ${TALLOWIN_TEST_BATCH_OPTIMIZED})
    endif()
    tallowin_unity(${ARG_NAME} ${batch})
    set_target_properties(${ARG_NAME} PROPERTIES
      UNITY_BUILD_CODE_BEFORE_INCLUDE "#include <gmock/gmock.h>\n#include <gtest/gtest.h>")
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  # The sanitized build runs the same tests several times slower.
  if(TALLOWIN_ADDRESS_SANITIZER)
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 5")
  endif()
  tallowin_test_entries(${ARG_NAME} "${ARG_SHARDS}" "${ARG_ALONE}" "${ARG_COST}")
  get_target_property(entries ${ARG_NAME} TALLOWIN_TEST_ENTRIES)
  set_tests_properties(${entries} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  tallowin_test_environment(${ARG_NAME} "TALLOWIN_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  if(TALLOWIN_ADDRESS_SANITIZER)
    # What SDL and fontconfig keep until the process ends is theirs.
    tallowin_test_environment(${ARG_NAME} "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/testing/lsan_third_party.supp")
  endif()
  if(ARG_LABELS)
    set_tests_properties(${entries} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()

# Adds variables to the environment of every CTest entry of a test program.
function(tallowin_test_environment name)
  get_target_property(entries ${name} TALLOWIN_TEST_ENTRIES)
  set_property(TEST ${entries} APPEND PROPERTY ENVIRONMENT ${ARGN})
endfunction()

function(tallowin_bench)
  if(NOT TALLOWIN_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  tallowin_warnings(${ARG_NAME})
  tallowin_fast_link(${ARG_NAME})
  tallowin_bench_pch(${ARG_NAME})
endfunction()

# Folders a program's code names, as macros that expand to a text defined in
# one generated unit of the program instead of to the folder itself: a unit
# that holds a clone's folder is that clone's alone in the compiler cache, so
# only the small generated unit differs between clones. The macros come from
# a generated file read before the unit (-imacros), the same in every clone.
# Each NAME expands to an expression of type const char* (never a literal to
# join others to); the text is found by its symbol name, whatever namespace
# the expression is in. Values may hold generator expressions.
#   tallowin_folder_definitions(target NAME=value ...)
function(tallowin_folder_definitions target)
  set(texts "")
  set(macros "")
  foreach(definition IN LISTS ARGN)
    if(NOT definition MATCHES "^([A-Za-z_][A-Za-z0-9_]*)=(.*)$")
      message(FATAL_ERROR "tallowin_folder_definitions: `${definition}` is not NAME=value")
    endif()
    set(name ${CMAKE_MATCH_1})
    set(value ${CMAKE_MATCH_2})
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\\\"" value "${value}")
    set(symbol tallowin_folder_${target}_${name})
    string(APPEND texts "extern const char ${symbol}[];\nconst char ${symbol}[] = \"${value}\";\n")
    string(APPEND macros "#define ${name} ([] { extern const char ${symbol}[] __asm__(\"${symbol}\"); return ${symbol}; }())\n")
  endforeach()
  list(GET ARGN 0 first)
  string(REGEX REPLACE "=.*" "" first "${first}")
  set(stem ${CMAKE_BINARY_DIR}/folders/${target}_${first})
  file(GENERATE OUTPUT ${stem}.cpp CONTENT "// Folders of this build tree, named by the program's code.\nextern \"C\" {\n${texts}}\n")
  file(CONFIGURE OUTPUT ${stem}.h CONTENT "// Names of folders this build tree's ${target} defines.\n${macros}")
  target_sources(${target} PRIVATE ${stem}.cpp)
  set_source_files_properties(${stem}.cpp TARGET_DIRECTORY ${target} PROPERTIES
    SKIP_UNITY_BUILD_INCLUSION ON SKIP_PRECOMPILE_HEADERS ON)
  target_compile_options(${target} PRIVATE "SHELL:-imacros ${stem}.h")
endfunction()
