target_sources(kestrin_runtime PRIVATE
  engine/settings.hpp engine/settings.cpp engine/ticker.hpp engine/ticker.cpp
  engine/module_cache.hpp engine/module_cache.cpp engine/runtime.hpp engine/runtime.cpp
  host_state.hpp host_state.cpp linker.hpp linker.cpp env_imports.cpp abi.hpp abi.cpp
  call.hpp call.cpp build.hpp build.cpp host_event.hpp imports/simple.hpp imports/simple.cpp
  imports/bridge.hpp imports/bridge.cpp imports/storage.hpp imports/storage.cpp imports/service.hpp imports/service.cpp
  instance/messages.hpp instance/link.hpp instance/link.cpp instance/running_slots.hpp instance/running_slots.cpp
  instance/instance.hpp instance/instance.cpp instance/loop.hpp instance/loop.cpp
  images/image_url.hpp images/image_url.cpp images/decoder.hpp images/decoder.cpp images/loader.hpp
  images/loader.cpp images/imports.hpp images/imports.cpp)
target_link_libraries(kestrin_runtime PUBLIC wasm kestrin_canvas)

tallowin_test(NAME kestrin_engine_tests UNITY
  SOURCES tests/module_cache_test.cpp tests/ticker_test.cpp tests/linker_test.cpp tests/abi_test.cpp
          tests/call_test.cpp tests/build_test.cpp tests/simple_imports_test.cpp tests/instance_test.cpp
          tests/storage_imports_test.cpp tests/service_imports_test.cpp tests/image_test.cpp
          tests/engine_fixture.hpp tests/instance_fixture.hpp
  DEPS kestrin_runtime testing_support)
