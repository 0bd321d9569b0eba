# Tests that draw with ImGui or open a real window (under an Xvfb they start)
# run in their own executable; they make a theme current, which the core tests
# do not expect.
if(TALLOWIN_BUILD_TESTS)
  file(GLOB TALLOWIN_GUI_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/tests/gui/*_test.cpp
       ${CMAKE_CURRENT_LIST_DIR}/../views/*/tests/gui/*_test.cpp)
  if(TALLOWIN_GUI_TESTS)
    # The real window, real shells and floods: slow on a loaded 2-core machine, never stuck.
    tallowin_test(NAME tallowin_gui_tests UNITY SOURCES ${TALLOWIN_GUI_TESTS} DEPS tallowin_core
      TIMEOUT 1500 LABELS gui)
    set_property(TEST tallowin_gui_tests APPEND PROPERTY ENVIRONMENT
      "TALLOWIN_BINARY=$<TARGET_FILE:tallowin>")
    # Fake peers on real sockets (the local gateway).
    target_link_libraries(tallowin_gui_tests PRIVATE testing_support)
    # A loopback agent bridge for the fleet.
    target_link_libraries(tallowin_gui_tests PRIVATE testing_grpc_server tallowin_proto)
    target_compile_definitions(tallowin_gui_tests PRIVATE
      TALLOWIN_GUI_DATA="${CMAKE_CURRENT_LIST_DIR}/tests/gui/data"
      # Pictures the tests leave for a person to look at go into the build tree.
      TALLOWIN_GUI_OUTPUT="${CMAKE_BINARY_DIR}/test-output/gui")
  endif()
endif()
