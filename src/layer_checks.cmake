# Each layer's include root hides the layers above it. These probes prove it:
# each is one file in a layer that includes a header of a higher layer, built
# on demand by its test, which passes only when the compiler reports that
# header missing (any other outcome, a clean build included, fails it).
# Headers before the last are ones the layer may include: if one of them went
# missing the compiler would name it instead, and the test would fail.
function(tallowin_layer_probe layer)
  set(headers ${ARGN})
  list(GET headers -1 missing)
  string(MAKE_C_IDENTIFIER "probe_${layer}_${missing}" name)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/layer_probes/${name}.cpp)
  set(text "")
  foreach(header IN LISTS headers)
    string(APPEND text "#include \"${header}\"\n")
  endforeach()
  file(CONFIGURE OUTPUT ${source} CONTENT "${text}")
  add_library(${name} OBJECT EXCLUDE_FROM_ALL ${source})
  target_link_libraries(${name} PRIVATE ${layer})
  add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target ${name})
  string(REPLACE "." "\\." pattern "${missing}")
  set_tests_properties(${name} PROPERTIES
    PASS_REGULAR_EXPRESSION "${pattern}: No such file or directory" LABELS layers)
endfunction()

tallowin_layer_probe(tallowin_foundation paths.hpp ui/style.hpp)
tallowin_layer_probe(tallowin_ui paths.hpp ui/style.hpp tab/tab.hpp)
tallowin_layer_probe(tallowin_models paths.hpp tab/tab.hpp ui/style.hpp)
tallowin_layer_probe(tallowin_models tab/tab.hpp views/commands.hpp)
tallowin_layer_probe(tallowin_models tab/tab.hpp app/app.hpp)
tallowin_layer_probe(tallowin_views ui/style.hpp tab/tab.hpp views/commands.hpp app/app.hpp)
# Inside the models each area sees only the areas it stands on: the terminal
# session knows no tab, the tab no Daemon, the hub and the REST calls no
# plug-in, the REST calls no hub, and the agents no Daemon.
# Each names light headers it may include first, so the probes cost little.
tallowin_layer_probe(tallowin_pty pty/types.hpp tab/tab.hpp)
tallowin_layer_probe(tallowin_tab tab/titles.hpp pty/types.hpp daemon/daemon.hpp)
tallowin_layer_probe(tallowin_hub hub/config.hpp rest/clean_line.hpp plugins/registry.hpp)
tallowin_layer_probe(tallowin_rest rest/clean_line.hpp plugins/util/text.hpp plugins/registry.hpp)
tallowin_layer_probe(tallowin_rest rest/clean_line.hpp hub/client.hpp)
tallowin_layer_probe(tallowin_agents agents/claude_text.hpp hub/config.hpp daemon/brain/chat_line.hpp)

# The include roots cannot stop "../ui/fonts.hpp": a relative path reaches any
# file. The sources themselves are read for that, and for upward includes.
set(TALLOWIN_INCLUDE_CHECK ${PROJECT_SOURCE_DIR}/cmake/include_check.cmake)
add_test(NAME include_check_tree
  COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_CURRENT_SOURCE_DIR} -P ${TALLOWIN_INCLUDE_CHECK})
set_tests_properties(include_check_tree PROPERTIES LABELS layers)

# Probes: a small tree with one model file each that the check must refuse.
function(tallowin_include_probe name header pattern)
  set(root ${CMAKE_CURRENT_BINARY_DIR}/include_probes/${name})
  file(MAKE_DIRECTORY ${root}/ui ${root}/views ${root}/app)
  file(CONFIGURE OUTPUT ${root}/tab/probe.cpp CONTENT "#include \"tab/tab.hpp\"\n#include \"${header}\"\n")
  add_test(NAME include_check_${name}
    COMMAND ${CMAKE_COMMAND} -DROOT=${root} -P ${TALLOWIN_INCLUDE_CHECK})
  set_tests_properties(include_check_${name} PROPERTIES
    PASS_REGULAR_EXPRESSION "${pattern}" LABELS layers)
endfunction()
tallowin_include_probe(relative ../ui/fonts.hpp "tab/probe.cpp: \"\\.\\./ui/fonts\\.hpp\" climbs out of its folder")
tallowin_include_probe(toolkit ui/fonts.hpp "tab/probe.cpp: \"ui/fonts\\.hpp\" is in the ui layer")
tallowin_include_probe(views views/commands.hpp "tab/probe.cpp: \"views/commands\\.hpp\" is in the views layer")
# Probes that draw outside the toolkit and the views.
function(tallowin_drawing_probe name file content pattern)
  set(root ${CMAKE_CURRENT_BINARY_DIR}/include_probes/${name})
  file(MAKE_DIRECTORY ${root}/ui ${root}/views ${root}/app ${root}/tab)
  file(CONFIGURE OUTPUT ${root}/${file} CONTENT "${content}")
  add_test(NAME include_check_${name}
    COMMAND ${CMAKE_COMMAND} -DROOT=${root} -P ${TALLOWIN_INCLUDE_CHECK})
  set_tests_properties(include_check_${name} PROPERTIES
    PASS_REGULAR_EXPRESSION "${pattern}" LABELS layers)
endfunction()
tallowin_drawing_probe(imgui_in_model tab/probe.cpp "#include <imgui.h>\n"
  "tab/probe.cpp: #include <imgui\\.h> draws outside ui/ and views/")
tallowin_drawing_probe(imgui_call_in_app app/probe.cpp "void probe() { ImGui::NewLine(); }\n"
  "app/probe.cpp: 1 ImGui:: call\\(s\\); window code goes in a view")
