# The regex kestrin's pattern engine, built natively too: its case table runs
# fast as a host test against node's RegExp, and its benchmark sets the guest
# beside it. The guest build takes engine.c with the kestrin's other C.
add_library(kestrin_regex_engine STATIC ${CMAKE_CURRENT_LIST_DIR}/engine.c)
target_include_directories(kestrin_regex_engine PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
set_target_properties(kestrin_regex_engine PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_compile_options(kestrin_regex_engine PRIVATE -ffreestanding -Wall -Wextra -Wpedantic -Werror)

# The case table's expected answers, from node's own RegExp.
function(tallowin_regex_oracle)
  tallowin_area_tests(tests kestrin)
  if(NOT TARGET ${tests})
    return()
  endif()
  find_program(TALLOWIN_NODE node)
  if(NOT TALLOWIN_NODE)
    message(FATAL_ERROR "the regex kestrin's tests take their expected matches from node: run scripts/setup")
  endif()
  set(dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  set(expected ${CMAKE_BINARY_DIR}/kestrins/regex_expected.json)
  add_custom_command(OUTPUT ${expected}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/kestrins
    COMMAND ${TALLOWIN_NODE} ${dir}/oracle.mjs ${dir}/cases.json ${expected}
    DEPENDS ${dir}/oracle.mjs ${dir}/cases.json
    COMMENT "Asking node's RegExp for the regex case table's answers"
    VERBATIM)
  add_custom_target(tallowin_regex_oracle DEPENDS ${expected})
  add_dependencies(${tests} tallowin_regex_oracle)
  target_link_libraries(${tests} PRIVATE kestrin_regex_engine)
  tallowin_folder_definitions(${tests} TALLOWIN_REGEX_CASES=${dir}/cases.json TALLOWIN_REGEX_EXPECTED=${expected})
endfunction()
cmake_language(DEFER CALL tallowin_regex_oracle)
