# The session and scrollback tests use the shared temporary folders and clock.
function(tallowin_session_link_test_support)
  if(TARGET tallowin_core_tests AND TARGET testing_support)
    target_link_libraries(tallowin_core_tests PRIVATE testing_support)
  endif()
endfunction()
cmake_language(DEFER CALL tallowin_session_link_test_support)
