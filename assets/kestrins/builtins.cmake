# The built-in kestrins: each folder's C with the guest toolkit, compiled by
# clang for bare wasm32 at build time (no WASI, no libc), then built into the
# program with its manifest as the built-in table.
#
# tallowin_builtin_kestrins(target slug [slug ...]) embeds, for each slug,
# tallowin_asset_kestrin_<slug>_wasm and tallowin_asset_kestrin_<slug>_json.
# A slug's sources: every .c in its folder and the toolkit's files named in
# TALLOWIN_KESTRIN_TOOLKIT_<slug> (the core files always).
set(TALLOWIN_KESTRINS_DIR ${CMAKE_CURRENT_LIST_DIR})
include(${CMAKE_CURRENT_LIST_DIR}/../../src/ui/embed_assets.cmake)

function(tallowin_builtin_kestrins target)
  find_program(TALLOWIN_WASM_CLANG clang)
  find_program(TALLOWIN_WASM_LD wasm-ld)
  if(NOT TALLOWIN_WASM_CLANG OR NOT TALLOWIN_WASM_LD)
    message(FATAL_ERROR "the built-in kestrins need clang and wasm-ld (lld) for wasm32: run scripts/setup")
  endif()
  set(out_dir ${CMAKE_BINARY_DIR}/kestrins)
  set(toolkit ${TALLOWIN_KESTRINS_DIR}/toolkit)
  file(GLOB toolkit_headers CONFIGURE_DEPENDS ${toolkit}/*.h)
  set(embed_args "")
  set(outputs "")
  foreach(slug IN LISTS ARGN)
    file(GLOB own CONFIGURE_DEPENDS ${TALLOWIN_KESTRINS_DIR}/${slug}/*.c)
    file(GLOB own_headers CONFIGURE_DEPENDS ${TALLOWIN_KESTRINS_DIR}/${slug}/*.h)
    set(sources ${toolkit}/oa.c ${toolkit}/ui.c ${toolkit}/json.c ${toolkit}/time.c)
    foreach(extra IN LISTS TALLOWIN_KESTRIN_TOOLKIT_${slug})
      list(APPEND sources ${toolkit}/${extra}.c)
    endforeach()
    list(APPEND sources ${own})
    set(extra_flags ${TALLOWIN_KESTRIN_FLAGS_${slug}})
    set(module ${out_dir}/${slug}.wasm)
    add_custom_command(OUTPUT ${module}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
      COMMAND ${TALLOWIN_WASM_CLANG} --target=wasm32 -std=c11 -O2 -nostdlib -ffreestanding -mbulk-memory
              -fvisibility=hidden -Wall -Wextra -Werror ${extra_flags}
              -Wl,--no-entry -Wl,--initial-memory=1114112 -Wl,--export=__data_end -Wl,--export=__heap_base
              -Wl,--strip-all -o ${module} ${sources}
      DEPENDS ${sources} ${toolkit_headers} ${own_headers}
      COMMENT "Building the ${slug} kestrin for wasm32"
      VERBATIM)
    list(APPEND outputs ${module})
    list(APPEND embed_args kestrin_${slug}_wasm ${module}
                           kestrin_${slug}_json ${TALLOWIN_KESTRINS_DIR}/${slug}/kestrin.json)
  endforeach()
  add_custom_target(${target}_kestrin_modules DEPENDS ${outputs})
  add_dependencies(${target} ${target}_kestrin_modules)
  tallowin_embed_assets(${target} ${embed_args})
endfunction()
