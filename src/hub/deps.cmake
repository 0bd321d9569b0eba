# The hub the program signs in to unless [hub] url or HUB_URL says otherwise.
set(TALLOWIN_DEFAULT_HUB_URL "https://hub.obrix.dev" CACHE STRING "The default obrix hub URL")
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/config.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS "TALLOWIN_DEFAULT_HUB_URL=\"${TALLOWIN_DEFAULT_HUB_URL}\"")
# Where hosted machines answer: "<label>.<domain>".
set(TALLOWIN_MACHINE_DOMAIN "vortel.obrix.dev" CACHE STRING "The domain under which hosted machines answer")
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/new_machine.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS "TALLOWIN_MACHINE_DOMAIN=\"${TALLOWIN_MACHINE_DOMAIN}\"")
# With tests built, a thread that takes a second hub client lock panics. The
# file is compiled apart in every build, so the models' batches are the same
# with tests as without and the test build compiles what the release compiles.
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/client.cpp PROPERTY SKIP_UNITY_BUILD_INCLUSION ON)
if(TALLOWIN_BUILD_TESTS)
  set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/client.cpp APPEND PROPERTY
    COMPILE_DEFINITIONS TALLOWIN_CHECKED_HUB_LOCKS)
endif()
# The credential store against a real Secret Service: gnome-keyring on a
# private session bus, started by the wrapper around the test program.
if(TALLOWIN_BUILD_TESTS)
  add_executable(hub_keyring_tests ${CMAKE_CURRENT_LIST_DIR}/tests/keyring/keyring_tests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/keyring/sign_in_tests.cpp)
  target_link_libraries(hub_keyring_tests PRIVATE tallowin_models testing_support GTest::gtest GTest::gtest_main)
  tallowin_test_program(hub_keyring_tests)
  add_test(NAME hub_keyring_tests
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/tests/keyring/with_keyring.sh $<TARGET_FILE:hub_keyring_tests>)
  set_tests_properties(hub_keyring_tests PROPERTIES TIMEOUT 120)
endif()
# The agent bridge speaks gRPC through the shared channel maker.
target_link_libraries(tallowin_hub PUBLIC grpc_channel)
# The bridge's tests talk to a real gRPC server and cross-check against the
# generated classes.
function(tallowin_hub_link_grpc_tests)
  tallowin_area_tests(tests hub)
  if(TARGET ${tests})
    target_link_libraries(${tests} PRIVATE testing_grpc_server tallowin_proto)
  endif()
endfunction()
cmake_language(DEFER CALL tallowin_hub_link_grpc_tests)
