# API keys saved from the settings window against a real Secret Service:
# gnome-keyring on a private session bus, started by the hub's wrapper.
if(TALLOWIN_BUILD_TESTS)
  add_executable(settings_keyring_tests ${CMAKE_CURRENT_LIST_DIR}/tests/keyring/api_keys_tests.cpp)
  target_link_libraries(settings_keyring_tests PRIVATE tallowin_models testing_support GTest::gtest GTest::gtest_main)
  tallowin_test_program(settings_keyring_tests)
  add_test(NAME settings_keyring_tests
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/../hub/tests/keyring/with_keyring.sh $<TARGET_FILE:settings_keyring_tests>)
  set_tests_properties(settings_keyring_tests PROPERTIES TIMEOUT 120)
endif()
