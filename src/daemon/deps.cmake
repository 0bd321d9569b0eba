# The Daemon's tests write real files in temporary folders and compare the
# brain's prompts with golden files kept beside them.
set(TALLOWIN_DAEMON_GOLDEN_DIR ${CMAKE_CURRENT_LIST_DIR}/brain/tests/golden)
function(tallowin_daemon_link_test_support)
  tallowin_area_tests(tests daemon)
  if(TARGET ${tests} AND TARGET testing_support)
    target_link_libraries(${tests} PRIVATE testing_support)
    tallowin_folder_definitions(${tests} TALLOWIN_DAEMON_GOLDEN_DIR=${TALLOWIN_DAEMON_GOLDEN_DIR})
  endif()
endfunction()
cmake_language(DEFER CALL tallowin_daemon_link_test_support)

# The Daemon's face: ZELN documents, their baking and the model passes' finding
# list; the six built-in faces are built into the program.
target_link_libraries(tallowin_daemon PUBLIC mosaikon_core mosaikon_llm)
include(${CMAKE_CURRENT_LIST_DIR}/../ui/embed_assets.cmake)
set(TALLOWIN_FACES ${CMAKE_CURRENT_LIST_DIR}/../../assets/daemon/faces)
tallowin_embed_assets(tallowin_daemon
  face_glyph ${TALLOWIN_FACES}/glyph.zeln
  face_owl   ${TALLOWIN_FACES}/owl.zeln
  face_fox   ${TALLOWIN_FACES}/fox.zeln
  face_wisp  ${TALLOWIN_FACES}/wisp.zeln
  face_crab  ${TALLOWIN_FACES}/crab.zeln
  face_core  ${TALLOWIN_FACES}/core.zeln)

# Painting an avatar reads the current theme, which makes one current; the core
# tests expect none to be, so these run in their own executable.
if(TALLOWIN_BUILD_TESTS)
  file(GLOB TALLOWIN_FACE_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/face/tests/gui/*_test.cpp)
  if(TALLOWIN_FACE_TESTS)
    tallowin_test(NAME tallowin_face_tests SOURCES ${TALLOWIN_FACE_TESTS} DEPS tallowin_core testing_support TIMEOUT 120)
  endif()
endif()

