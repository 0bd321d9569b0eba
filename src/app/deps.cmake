# Tests that draw with ImGui or open a real window (under an Xvfb they start)
# run in their own executable; they make a theme current, which the core tests
# do not expect.
if(TALLOWIN_BUILD_TESTS)
  file(GLOB TALLOWIN_GUI_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/tests/gui/*_test.cpp
       ${CMAKE_CURRENT_LIST_DIR}/../views/*/tests/gui/*_test.cpp)
  if(TALLOWIN_GUI_TESTS)
    # The real window, real shells and floods: slow on a loaded 2-core machine, never stuck.
    # Each entry is a process with its own Xvfb and per-process homes. Forty
    # flooding tabs are a third of the program's run: that test has an entry of
    # its own. The drain's memory is this process's: nothing else may run in it.
    # Thousands of CJK characters looked up would slow every bake after them.
    tallowin_test(NAME tallowin_gui_tests UNITY SOURCES ${TALLOWIN_GUI_TESTS} DEPS tallowin_core
      TIMEOUT 1500 LABELS gui SHARDS 4 COST 1
      ALONE LiveShellTest.NewTabChordsUnderFloodingOutputAreNeverLost DeckDrain.MinimizedTileDrainsAFloodWithBoundedMemory
      EmojiCells.ANewEmojiIsInColourOnceTheTableIsFull)
    tallowin_test_environment(tallowin_gui_tests "TALLOWIN_BINARY=$<TARGET_FILE:tallowin>")
    # The program as a build that pins a vortel release would be, for the
    # runtime updates: its pin comes from the environment the tests give it,
    # since their release host is made when they run. Only its pin differs.
    add_executable(tallowin_pinned_release ${CMAKE_CURRENT_LIST_DIR}/tests/gui/pinned_release/vortel_lock_from_env.cpp)
    target_link_libraries(tallowin_pinned_release PRIVATE tallowin_main tallowin_core)
    tallowin_warnings(tallowin_pinned_release)
    # A test program: the fast linker, as the other test programs have.
    tallowin_fast_link(tallowin_pinned_release)
    add_dependencies(tallowin_gui_tests tallowin_pinned_release)
    tallowin_test_environment(tallowin_gui_tests "TALLOWIN_PINNED_BINARY=$<TARGET_FILE:tallowin_pinned_release>")
    # Forty tabs of `yes` are eighty processes that want the processor: the
    # scheduler shares it out by process, so any entry beside them gets a
    # fortieth of the cores, and a window beside them took 20 s to show its
    # first frame. They run next, alone too.
    set_tests_properties(tallowin_gui_tests_LiveShellTest_NewTabChordsUnderFloodingOutputAreNeverLost
      PROPERTIES RUN_SERIAL ON)
    if(TALLOWIN_ADDRESS_SANITIZER)
      # The GL driver each window loads is unloaded before the leak check
      # could name what it kept, so this program's own check is off.
      target_sources(tallowin_gui_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests/gui/gl_driver_leaks.cpp)
      # The sanitizer keeps freed blocks aside for a while, which the drain's
      # memory would count as growth.
      set_property(TEST tallowin_gui_tests_DeckDrain_MinimizedTileDrainsAFloodWithBoundedMemory APPEND
        PROPERTY ENVIRONMENT "ASAN_OPTIONS=quarantine_size_mb=0:thread_local_quarantine_size_kb=0")
    endif()
    # Fake peers on real sockets (the local gateway).
    target_link_libraries(tallowin_gui_tests PRIVATE testing_support)
    # A loopback agent bridge for the fleet.
    target_link_libraries(tallowin_gui_tests PRIVATE testing_grpc_server tallowin_proto)
    # Its files draw with OpenGL 3 entry points by name; in a unit every file
    # must see them declared, whichever includes the GL header first.
    target_compile_definitions(tallowin_gui_tests PRIVATE GL_GLEXT_PROTOTYPES=1)
    tallowin_folder_definitions(tallowin_gui_tests
      TALLOWIN_GUI_DATA=${CMAKE_CURRENT_LIST_DIR}/tests/gui/data
      # Pictures the tests leave for a person to look at go into the build tree.
      TALLOWIN_GUI_OUTPUT=${CMAKE_BINARY_DIR}/test-output/gui)
  endif()
endif()
