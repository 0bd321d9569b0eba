# The kestrin host reads manifests and configures the kestrin runtime.
target_link_libraries(tallowin_kestrin PUBLIC kestrin_runtime)

# The built-in kestrins' manifests and modules, compiled for wasm32 and built
# into the program (the table in host/builtins.cpp).
include(${PROJECT_SOURCE_DIR}/assets/kestrins/builtins.cmake)
set(TALLOWIN_KESTRIN_TOOLKIT_devtools b64)
set(TALLOWIN_KESTRIN_TOOLKIT_projects room)
set(TALLOWIN_KESTRIN_TOOLKIT_snippets room)
set(TALLOWIN_KESTRIN_TOOLKIT_todo room)
set(TALLOWIN_KESTRIN_TOOLKIT_notes room)
set(TALLOWIN_KESTRIN_TOOLKIT_countdown room)
set(TALLOWIN_KESTRIN_TOOLKIT_habits room)
set(TALLOWIN_KESTRIN_TOOLKIT_timer room)
set(TALLOWIN_KESTRIN_TOOLKIT_links room)
set(TALLOWIN_KESTRIN_TOOLKIT_split room)
set(TALLOWIN_KESTRIN_TOOLKIT_board room)
set(TALLOWIN_KESTRIN_TOOLKIT_whiteboard room)
set(TALLOWIN_KESTRIN_TOOLKIT_tracker room)
set(TALLOWIN_KESTRIN_TOOLKIT_regex room)
# Timer takes no wheel; Whiteboard reads neither keys nor the wheel.
set(TALLOWIN_KESTRIN_FLAGS_timer -DOA_NO_WHEEL)
set(TALLOWIN_KESTRIN_FLAGS_whiteboard -DOA_NO_WHEEL -DOA_NO_KEY)
tallowin_builtin_kestrins(tallowin_kestrin activity agents devtools keys projects snippets todo notes countdown habits timer links split board whiteboard tracker regex)
include(${PROJECT_SOURCE_DIR}/assets/kestrins/regex/regex.cmake)
# The fake tile the built-in kestrins' tests run them in.
function(tallowin_kestrin_link_test_support)
  tallowin_area_tests(tests kestrin)
  if(TARGET ${tests})
    target_sources(${tests} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/host/tests/guest_tile.cpp)
  endif()
endfunction()
cmake_language(DEFER CALL tallowin_kestrin_link_test_support)
# The registry catalog speaks gRPC through the shared channel maker; its tests
# stand a real gRPC server in for the registry.
target_link_libraries(tallowin_kestrin PUBLIC grpc_channel)
