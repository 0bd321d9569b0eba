target_sources(kestrin_runtime PRIVATE
  engine/settings.hpp engine/settings.cpp engine/ticker.hpp engine/ticker.cpp
  engine/module_cache.hpp engine/module_cache.cpp engine/runtime.hpp engine/runtime.cpp
  host_state.hpp host_state.cpp linker.hpp linker.cpp env_imports.cpp abi.hpp abi.cpp
  call.hpp call.cpp build.hpp build.cpp)
target_link_libraries(kestrin_runtime PUBLIC wasm)

tallowin_test(NAME kestrin_engine_tests
  SOURCES tests/module_cache_test.cpp tests/ticker_test.cpp tests/linker_test.cpp tests/abi_test.cpp
          tests/call_test.cpp tests/build_test.cpp
          tests/engine_fixture.hpp
  DEPS kestrin_runtime testing_support)
