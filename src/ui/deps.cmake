# The window host: SDL2 + Dear ImGui 1.86 + OpenGL 3.3 core, and the assets
# built into the program. The other picture codecs are opened on first use
# (platform/image_codecs.hpp).
find_package(SDL2 REQUIRED)
find_package(OpenGL REQUIRED)
find_package(Freetype REQUIRED)
find_package(PNG REQUIRED)

# Dear ImGui is built here from its Debian source (third_party/imgui) rather
# than linked from Debian's libimgui.a: that one is built with 16-bit
# characters, which cannot name an emoji. Every user must see the same ImWchar,
# so the definition is public.
set(IMGUI_DIR ${PROJECT_SOURCE_DIR}/third_party/imgui)
add_library(tallowin_imgui STATIC
  ${IMGUI_DIR}/imgui.cpp ${IMGUI_DIR}/imgui_draw.cpp ${IMGUI_DIR}/imgui_tables.cpp
  ${IMGUI_DIR}/imgui_widgets.cpp ${IMGUI_DIR}/imgui_freetype.cpp ${IMGUI_DIR}/imgui_stdlib.cpp
  ${IMGUI_DIR}/imgui_demo.cpp
  ${IMGUI_DIR}/backends/imgui_impl_sdl.cpp ${IMGUI_DIR}/backends/imgui_impl_opengl3.cpp)
# The sources are C++11; C++20 deprecates their mixed-enum flag arithmetic.
set_target_properties(tallowin_imgui PROPERTIES CXX_STANDARD 17)
# The configuration is named from a folder of the build tree that holds only
# it: a definition holding this clone's folder would make every unit that
# reads ImGui this clone's alone in the compiler cache.
set(TALLOWIN_IMGUI_CONFIG_ROOT ${CMAKE_CURRENT_BINARY_DIR}/imgui_config)
file(MAKE_DIRECTORY ${TALLOWIN_IMGUI_CONFIG_ROOT})
file(CREATE_LINK ${CMAKE_CURRENT_LIST_DIR}/imgui_config.h ${TALLOWIN_IMGUI_CONFIG_ROOT}/tallowin_imgui_config.h SYMBOLIC)
target_compile_definitions(tallowin_imgui PUBLIC IMGUI_USE_WCHAR32 "IMGUI_USER_CONFIG=\"tallowin_imgui_config.h\"")
target_include_directories(tallowin_imgui PUBLIC ${TALLOWIN_IMGUI_CONFIG_ROOT})
target_include_directories(tallowin_imgui SYSTEM PUBLIC ${IMGUI_DIR})
target_link_libraries(tallowin_imgui PUBLIC Freetype::Freetype SDL2::SDL2 OpenGL::GL ${CMAKE_DL_LIBS})

include(${CMAKE_CURRENT_LIST_DIR}/embed_assets.cmake)
tallowin_embed_assets(tallowin_ui
  jbmono_regular /usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Regular.ttf
  jbmono_medium  /usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Medium.ttf
  jbmono_bold    /usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Bold.ttf
  jbmono_italic  /usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Italic.ttf
  jbmono_bold_italic /usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-BoldItalic.ttf
  # symbols JetBrains Mono lacks ("⤢", "↺", arrows, geometric shapes)
  fallback_sans  /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
  fallback_serif /usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf  # "⤢" and other arrows
  icon_png       ${PROJECT_SOURCE_DIR}/assets/icon-256.png)

# vt: cell colours and the tile's paint state speak the emulator core's types.
target_link_libraries(tallowin_ui PUBLIC tallowin_imgui PNG::PNG vt)
# A cell's base and marks are composed by Unicode rules before its glyph is looked up.
pkg_check_modules(UI_UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
target_link_libraries(tallowin_ui PRIVATE PkgConfig::UI_UTF8PROC)
# SDL_syswm.h brings in Xlib, whose macros (None, Bool, Status) must not reach
# the other files of a batch.
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/region_present.cpp ${CMAKE_CURRENT_LIST_DIR}/window.cpp
  PROPERTY SKIP_UNITY_BUILD_INCLUSION ON)
