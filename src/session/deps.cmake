# The session and scrollback tests use the shared temporary folders and clock.
function(tallowin_session_link_test_support)
  tallowin_area_tests(tests session)
  if(TARGET ${tests} AND TARGET testing_support)
    target_link_libraries(${tests} PRIVATE testing_support)
  endif()
endfunction()
cmake_language(DEFER CALL tallowin_session_link_test_support)
