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
