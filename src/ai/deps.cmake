# The AI roles and the local gateway client use the provider library; their
# tests use the loopback servers of testing/.
target_link_libraries(tallowin_ai PUBLIC halvane)

function(tallowin_ai_test_deps)
  tallowin_area_tests(tests ai)
  if(TARGET ${tests})
    target_link_libraries(${tests} PRIVATE testing_support)
  endif()
endfunction()
# The test executable is declared after the area files are read.
cmake_language(DEFER CALL tallowin_ai_test_deps)
