# The seven built-in themes are files under assets/themes, compiled into the
# program as constant texts (in the order `theme --themes` lists them).
set(TALLOWIN_BUILTIN_THEMES obrix obrix-magenta obrix-amber obrix-phosphor obrix-ice neonwire midnight)
set(builtin_theme_texts "")
foreach(name IN LISTS TALLOWIN_BUILTIN_THEMES)
  set(theme_file ${PROJECT_SOURCE_DIR}/assets/themes/${name}.toml)
  file(READ ${theme_file} text)
  string(APPEND builtin_theme_texts "    R\"tallowin_theme(${text})tallowin_theme\",\n")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${theme_file})
endforeach()
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/generated/builtin_themes.cpp CONTENT
"// Generated from assets/themes by src/program/deps.cmake.
#include <array>
#include <string_view>
namespace tallowin::theme::detail {
extern const std::array<std::string_view, 7> kBuiltinTexts;
const std::array<std::string_view, 7> kBuiltinTexts{
${builtin_theme_texts}};
} // namespace tallowin::theme::detail
" @ONLY)
target_sources(tallowin_foundation PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated/builtin_themes.cpp)

if(TALLOWIN_BUILD_TESTS)
  # The command-line-only flags, run on the built program.
  add_test(NAME tallowin_cli COMMAND ${CMAKE_CURRENT_LIST_DIR}/tests/cli_check.sh $<TARGET_FILE:tallowin>)
endif()

# --check-jit runs the WebAssembly engine.
target_link_libraries(tallowin_foundation PUBLIC wasm)
