# The built-in machine and its programs: C with the small runtime here,
# compiled by clang for bare wasm32 at build time (no WASI, no libc), made
# components of wit/obrix-net.wit by make_image, then built into `target`.
#
# tallowin_builtin_machine(target) embeds tallowin_asset_machine_component and,
# for each program, served or not, tallowin_asset_machine_program_<name> (a
# "-" in the name an "_" there), and _app_<name> and _service_<name>.
set(TALLOWIN_MACHINE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(TALLOWIN_MACHINE_PROGRAMS cards cat cp date echo env head install ls mkdir mv rm secret touch wc)
# A program that reaches more than its world gives names the worlds it adds.
set(TALLOWIN_MACHINE_WORLD_secret vortel-program+secret-keeping)
# Served from this computer by digest: on the disk each is a card in /usr/bin.
set(TALLOWIN_MACHINE_SERVED hello)
# Programs that start parallel workers: built for the world with `workers`.
set(TALLOWIN_MACHINE_PAR_PROGRAMS par-sum)
set(TALLOWIN_MACHINE_APPS clock)
set(TALLOWIN_MACHINE_SERVICES notes)
include(${CMAKE_CURRENT_LIST_DIR}/../../src/ui/embed_assets.cmake)

function(tallowin_builtin_machine target)
  find_program(TALLOWIN_WASM_CLANG clang)
  find_program(TALLOWIN_WASM_LD wasm-ld)
  if(NOT TALLOWIN_WASM_CLANG OR NOT TALLOWIN_WASM_LD)
    message(FATAL_ERROR "the built-in machine needs clang and wasm-ld (lld) for wasm32: run scripts/setup")
  endif()
  set(dir ${TALLOWIN_MACHINE_DIR})
  set(out_dir ${CMAKE_BINARY_DIR}/machine)
  set(wit ${PROJECT_SOURCE_DIR}/wit/obrix-net.wit)
  set(cflags --target=wasm32 -std=c11 -O2 -nostdlib -ffreestanding -mbulk-memory -fvisibility=hidden
             -Wall -Wextra -Werror -Wl,--no-entry -Wl,--strip-all)
  file(GLOB runtime_headers CONFIGURE_DEPENDS ${dir}/*.h ${dir}/shell/*.h ${dir}/programs/*.h)
  file(GLOB shell_sources CONFIGURE_DEPENDS ${dir}/shell/*.c)

  # One module and one component each; `world` names the component's world.
  function(tallowin_machine_part name world sources image_flag)
    set(module ${out_dir}/${name}.wasm)
    set(made ${out_dir}/${name}.component)
    add_custom_command(OUTPUT ${made}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
      COMMAND ${TALLOWIN_WASM_CLANG} ${cflags} -o ${module} ${sources}
      COMMAND make_image ${wit} ${world} ${module} ${made} ${image_flag}
      DEPENDS ${sources} ${runtime_headers} ${wit} make_image
      COMMENT "Building the built-in machine's ${name} for wasm32"
      VERBATIM)
    set(made ${made} PARENT_SCOPE)
  endfunction()

  tallowin_machine_part(machine machine "${dir}/rt.c;${shell_sources}" "")
  set(outputs ${made})
  set(embed_args machine_component ${made})
  foreach(program IN LISTS TALLOWIN_MACHINE_PROGRAMS TALLOWIN_MACHINE_SERVED TALLOWIN_MACHINE_PAR_PROGRAMS)
    set(world vortel-program)
    if(program IN_LIST TALLOWIN_MACHINE_PAR_PROGRAMS)
      set(world vortel-program-par)
    elseif(DEFINED TALLOWIN_MACHINE_WORLD_${program})
      set(world ${TALLOWIN_MACHINE_WORLD_${program}})
    endif()
    tallowin_machine_part(${program} ${world}
      "${dir}/rt.c;${dir}/program.c;${dir}/program_main.c;${dir}/programs/${program}.c" --image)
    list(APPEND outputs ${made})
    string(REPLACE "-" "_" symbol ${program})
    list(APPEND embed_args machine_program_${symbol} ${made})
  endforeach()
  foreach(app IN LISTS TALLOWIN_MACHINE_APPS)
    tallowin_machine_part(app_${app} vortel-app-loop "${dir}/rt.c;${dir}/program.c;${dir}/apps/${app}.c" --image)
    list(APPEND outputs ${made})
    list(APPEND embed_args machine_app_${app} ${made})
  endforeach()
  foreach(service IN LISTS TALLOWIN_MACHINE_SERVICES)
    tallowin_machine_part(service_${service} vortel-service
      "${dir}/rt.c;${dir}/program.c;${dir}/services/${service}.c" --image)
    list(APPEND outputs ${made})
    list(APPEND embed_args machine_service_${service} ${made})
  endforeach()
  add_custom_target(${target}_machine_parts DEPENDS ${outputs})
  add_dependencies(${target} ${target}_machine_parts)
  tallowin_embed_assets(${target} ${embed_args})
endfunction()
