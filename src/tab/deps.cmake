# The assistant tile's title is lower-cased by Unicode rules.
pkg_check_modules(TAB_UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
target_link_libraries(tallowin_tab PRIVATE PkgConfig::TAB_UTF8PROC)

# Tests that build whole tabs run in their own executable: a new terminal tab
# copies the current theme's colours, which makes a theme current, and the core
# tests expect none to be (like the window's tests under tests/gui/).
if(TALLOWIN_BUILD_TESTS)
  file(GLOB TALLOWIN_TAB_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/tests/gui/*_test.cpp)
  if(TALLOWIN_TAB_TESTS)
    tallowin_test(NAME tallowin_tab_tests SOURCES ${TALLOWIN_TAB_TESTS} DEPS tallowin_core TIMEOUT 120)
  endif()
endif()
