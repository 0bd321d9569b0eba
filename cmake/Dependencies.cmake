# Debian 12 packages, installed by scripts/setup.
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(TOMLPP REQUIRED IMPORTED_TARGET tomlplusplus)
# Scrollback files and program image sections are zstd frames.
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
find_package(OpenSSL REQUIRED)
# gRPC: grpc++ for the channels, protoc and its grpc plug-in for proto/.
pkg_check_modules(GRPCPP REQUIRED IMPORTED_TARGET grpc++)
pkg_check_modules(PROTOBUF REQUIRED IMPORTED_TARGET protobuf)
find_program(TALLOWIN_PROTOC protoc REQUIRED)
find_program(TALLOWIN_GRPC_CPP_PLUGIN grpc_cpp_plugin REQUIRED)
# Two benchmarks run guests built by the tests' WAT helper, which asserts
# with gtest: benchmarks need it as well.
if(TALLOWIN_BUILD_TESTS OR TALLOWIN_BUILD_BENCH)
  find_package(GTest REQUIRED)
endif()
if(TALLOWIN_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# Libraries that a feature opens on first use instead of linking are opened by
# the name the dynamic linker knows them by (their SONAME), read here from the
# library the build finds: tallowin_soname(VAR curl) sets VAR to "libcurl.so.4".
function(tallowin_soname out name)
  find_library(TALLOWIN_LIB_${name} NAMES ${name} REQUIRED)
  find_program(TALLOWIN_READELF NAMES readelf REQUIRED)
  execute_process(COMMAND ${TALLOWIN_READELF} -d ${TALLOWIN_LIB_${name}} OUTPUT_VARIABLE dynamic
                  COMMAND_ERROR_IS_FATAL ANY)
  if(NOT dynamic MATCHES "Library soname: \\[([^]]+)\\]")
    message(FATAL_ERROR "${TALLOWIN_LIB_${name}} names no SONAME")
  endif()
  set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()
