# Local machines boot on the workload runtime.
target_link_libraries(tallowin_machines PUBLIC zemlar_workload)
# An image that is not a machine is named after the domain machines answer under.
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/machine_engine.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS "TALLOWIN_MACHINE_DOMAIN=\"${TALLOWIN_MACHINE_DOMAIN}\"")
# The local machine's tests boot machines built at test time in temporary
# folders, from images they make with the image library.
function(tallowin_machines_link_test_support)
  tallowin_area_tests(tests machines)
  if(TARGET ${tests} AND TARGET testing_support)
    target_link_libraries(${tests} PRIVATE testing_support vortel_qv)
  endif()
endfunction()
cmake_language(DEFER CALL tallowin_machines_link_test_support)
# The vortel release this build pins: empty unless the release process names one.
set(TALLOWIN_VORTEL_RELEASE_BASE "" CACHE STRING "The release host local machines fetch the vortel runtime from")
set(TALLOWIN_VORTEL_PINNED_DIGEST "" CACHE STRING "SHA-256 of the pinned vortel release's module")
set(TALLOWIN_VORTEL_PREVIOUS_DIGEST "" CACHE STRING "SHA-256 of the previous vortel release's module")
# The pin is an object of its own, never in a unit: the window tests' program
# links a pin of its own in its place. The releases' file stays out of the
# units as it always was: it shares file-local names with the updates' files.
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/vortel_lock.cpp ${CMAKE_CURRENT_LIST_DIR}/releases.cpp
  PROPERTY SKIP_UNITY_BUILD_INCLUSION ON)
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/vortel_lock.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  "TALLOWIN_VORTEL_RELEASE_BASE=\"${TALLOWIN_VORTEL_RELEASE_BASE}\""
  "TALLOWIN_VORTEL_PINNED_DIGEST=\"${TALLOWIN_VORTEL_PINNED_DIGEST}\""
  "TALLOWIN_VORTEL_PREVIOUS_DIGEST=\"${TALLOWIN_VORTEL_PREVIOUS_DIGEST}\"")
# The built-in machine and its programs, built for wasm32 and embedded.
include(${PROJECT_SOURCE_DIR}/assets/machine/machine.cmake)
tallowin_builtin_machine(tallowin_machines)
# A built-in machine in a process of its own, which its kill -9 storms (a test
# of twenty kills, a benchmark of two hundred) kill at random moments.
if(TALLOWIN_BUILD_TESTS OR TALLOWIN_BUILD_BENCH)
  add_executable(machine_console_host ${CMAKE_CURRENT_LIST_DIR}/tests/storm/console_host.cpp)
  target_link_libraries(machine_console_host PRIVATE tallowin_models)
  tallowin_warnings(machine_console_host)
  tallowin_fast_link(machine_console_host)
endif()
if(TALLOWIN_BUILD_TESTS)
  tallowin_test(NAME machine_kill_storm_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/storm/kill_storm_tests.cpp
    DEPS tallowin_models testing_support TIMEOUT 300)
  if(TARGET machine_kill_storm_tests)
    add_dependencies(machine_kill_storm_tests machine_console_host)
    tallowin_test_environment(machine_kill_storm_tests "MACHINE_CONSOLE_HOST=$<TARGET_FILE:machine_console_host>")
  endif()
endif()
