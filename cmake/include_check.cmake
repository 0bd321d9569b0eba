# Fails when a file under ROOT includes a header of a layer above its own, or
# climbs out of its folder with "../". The include roots stop most upward
# includes from building, but a relative path reaches any file of the tree
# whatever the roots say, so the sources themselves are read here.
#
#   cmake -DROOT=<src folder> -P include_check.cmake
#
# Layers: the foundation (platform/ and program/) under the
# window toolkit (ui/) and the models (every other folder), side by side; the
# views above both; the application above everything. Only the toolkit and
# the views draw: no other layer includes Dear ImGui, and the application's
# own sources make no ImGui:: call (it reaches the toolkit through ui/ headers
# that carry ImGui with them, so the includes alone cannot tell).
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED ROOT OR NOT IS_DIRECTORY "${ROOT}")
  message(FATAL_ERROR "include check: ROOT must name the source folder to check.")
endif()

set(non_models program platform ui views app)

function(layer_of folder out)
  if(folder STREQUAL "" OR folder STREQUAL "platform" OR folder STREQUAL "program")
    set(${out} foundation PARENT_SCOPE)
  elseif(folder STREQUAL "ui" OR folder STREQUAL "views" OR folder STREQUAL "app")
    set(${out} ${folder} PARENT_SCOPE)
  else()
    set(${out} models PARENT_SCOPE)
  endif()
endfunction()

# What each layer may include besides itself.
set(allowed_foundation foundation)
set(allowed_ui foundation ui)
set(allowed_models foundation models)
set(allowed_views foundation ui models views)
set(allowed_app foundation ui models views app)

file(GLOB top_entries RELATIVE "${ROOT}" "${ROOT}/*")
set(folders "")
foreach(entry IN LISTS top_entries)
  if(IS_DIRECTORY "${ROOT}/${entry}")
    list(APPEND folders ${entry})
  endif()
endforeach()

file(GLOB_RECURSE sources RELATIVE "${ROOT}" "${ROOT}/*.cpp" "${ROOT}/*.hpp")
set(faults "")
foreach(source IN LISTS sources)
  string(REGEX MATCH "^[^/]+/" first "${source}")
  string(REGEX REPLACE "/$" "" first "${first}")
  # The program's entry stands above every layer.
  if(source STREQUAL "main.cpp")
    continue()
  endif()
  layer_of("${first}" layer)
  if(NOT layer STREQUAL "ui" AND NOT layer STREQUAL "views" AND NOT source MATCHES "/tests/")
    file(STRINGS "${ROOT}/${source}" drawing REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"](backends/)?imgui")
    foreach(line IN LISTS drawing)
      string(STRIP "${line}" line)
      list(APPEND faults "${source}: ${line} draws outside ui/ and views/")
    endforeach()
    if(layer STREQUAL "app")
      file(STRINGS "${ROOT}/${source}" calls REGEX "ImGui::")
      list(LENGTH calls n)
      if(n GREATER 0)
        list(APPEND faults "${source}: ${n} ImGui:: call(s); window code goes in a view")
      endif()
    endif()
  endif()
  file(STRINGS "${ROOT}/${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" header "${line}")
    if(header MATCHES "^\\.\\./" OR header MATCHES "/\\.\\./")
      list(APPEND faults "${source}: \"${header}\" climbs out of its folder (name the header from its include root)")
      continue()
    endif()
    string(REGEX MATCH "^[^/]+/" head "${header}")
    string(REGEX REPLACE "/$" "" head "${head}")
    if(head STREQUAL "" OR NOT head IN_LIST folders)
      continue()
    endif()
    layer_of("${head}" target)
    if(NOT target IN_LIST allowed_${layer})
      list(APPEND faults "${source}: \"${header}\" is in the ${target} layer, above or beside the ${layer} layer")
    endif()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "include check: these sources leave their layer:\n  ${text}")
endif()
message(STATUS "include check: every include stays in its layer.")
