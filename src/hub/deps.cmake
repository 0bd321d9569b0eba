# The hub the program signs in to unless [hub] url or HUB_URL says otherwise.
set(TALLOWIN_DEFAULT_HUB_URL "https://hub.obrix.dev" CACHE STRING "The default obrix hub URL")
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/config.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS "TALLOWIN_DEFAULT_HUB_URL=\"${TALLOWIN_DEFAULT_HUB_URL}\"")
# With tests built, a thread that takes a second hub client lock panics.
if(TALLOWIN_BUILD_TESTS)
  set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/client.cpp APPEND PROPERTY
    COMPILE_DEFINITIONS TALLOWIN_CHECKED_HUB_LOCKS)
endif()
