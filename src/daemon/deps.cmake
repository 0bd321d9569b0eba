# The Daemon's tests write real files in temporary folders and compare the
# brain's prompts with golden files kept beside them.
set(TALLOWIN_DAEMON_GOLDEN_DIR ${CMAKE_CURRENT_LIST_DIR}/brain/tests/golden)
function(tallowin_daemon_link_test_support)
  if(TARGET tallowin_core_tests AND TARGET testing_support)
    target_link_libraries(tallowin_core_tests PRIVATE testing_support)
    target_compile_definitions(tallowin_core_tests PRIVATE
      TALLOWIN_DAEMON_GOLDEN_DIR="${TALLOWIN_DAEMON_GOLDEN_DIR}")
  endif()
endfunction()
cmake_language(DEFER CALL tallowin_daemon_link_test_support)
