# The window host: SDL2 + Dear ImGui 1.86 (Debian's static build, backends and
# FreeType builder included) + OpenGL 3.3 core, and the assets built into the
# program. The image decoders serve the file viewer's model, one layer up.
find_package(SDL2 REQUIRED)
find_package(OpenGL REQUIRED)
find_package(Freetype REQUIRED)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_package(TIFF REQUIRED)
find_package(GIF REQUIRED)
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp)

# libimgui.a needs stb_truetype/stb_rect_pack from libstb (its pkg-config
# "Requires: stb"), FreeType for imgui_freetype and dlopen for the GL loader.
find_library(IMGUI_LIBRARY NAMES imgui REQUIRED)
find_library(STB_LIBRARY NAMES stb REQUIRED)
find_path(IMGUI_INCLUDE_DIR imgui.h PATH_SUFFIXES imgui REQUIRED)
add_library(tallowin_imgui INTERFACE)
target_include_directories(tallowin_imgui SYSTEM INTERFACE ${IMGUI_INCLUDE_DIR})
target_link_libraries(tallowin_imgui INTERFACE ${IMGUI_LIBRARY} ${STB_LIBRARY}
  Freetype::Freetype SDL2::SDL2 OpenGL::GL ${CMAKE_DL_LIBS})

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
target_link_libraries(tallowin_models PUBLIC JPEG::JPEG PRIVATE TIFF::TIFF GIF::GIF PkgConfig::WEBP)

