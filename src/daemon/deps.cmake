# The Daemon's tests write real files in temporary folders.
function(tallowin_daemon_link_test_support)
  if(TARGET tallowin_core_tests AND TARGET testing_support)
    target_link_libraries(tallowin_core_tests PRIVATE testing_support)
  endif()
endfunction()
cmake_language(DEFER CALL tallowin_daemon_link_test_support)
