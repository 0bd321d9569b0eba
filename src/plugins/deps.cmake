# The plug-in helper tests use the shared temporary folders.
function(tallowin_plugins_link_test_support)
  tallowin_area_tests(tests plugins)
  if(TARGET ${tests} AND TARGET testing_support)
    target_link_libraries(${tests} PRIVATE testing_support)
  endif()
endfunction()
cmake_language(DEFER CALL tallowin_plugins_link_test_support)
# The plug-in's records share the agent-service library's UUID and word readers.
target_link_libraries(tallowin_plugins PUBLIC torvane_sdk)
# The plug-ins' text helpers fold case by Unicode rules.
pkg_check_modules(PLUGIN_UTIL_UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
target_link_libraries(tallowin_plugin_util PRIVATE PkgConfig::PLUGIN_UTIL_UTF8PROC)
# The tracker's verbs read characters' Unicode categories themselves.
target_link_libraries(tallowin_plugins PRIVATE PkgConfig::PLUGIN_UTIL_UTF8PROC)
# Matching what people typed lower-cases both sides in full (ICU's case mapping).
find_package(ICU REQUIRED COMPONENTS uc)
target_link_libraries(tallowin_plugin_util PRIVATE ICU::uc)
# The calendar's zone tests compare with zdump's reading of the same tzdata.
function(tallowin_orvalle_test_fixtures)
  tallowin_area_tests(tests plugins)
  if(TARGET ${tests})
    tallowin_folder_definitions(${tests} TALLOWIN_ORVALLE_ZDUMP_DIR=${CMAKE_CURRENT_FUNCTION_LIST_DIR}/orvalle/tests/zdump)
  endif()
endfunction()
cmake_language(DEFER CALL tallowin_orvalle_test_fixtures)
