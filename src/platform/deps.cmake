# The Windows Terminal settings reader parses JSON with nlohmann.
target_link_libraries(tallowin_foundation PUBLIC nlohmann_json::nlohmann_json)
# Fallback fonts for characters the built-in faces lack are found through fontconfig.
find_package(Fontconfig REQUIRED)
target_link_libraries(tallowin_foundation PRIVATE Fontconfig::Fontconfig)
# The credential store is the Secret Service, reached through libsecret, which
# is opened on first use: only its headers are used here.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
tallowin_soname(TALLOWIN_SECRET_SONAME secret-1)
target_include_directories(tallowin_foundation SYSTEM PRIVATE ${LIBSECRET_INCLUDE_DIRS})
target_compile_options(tallowin_foundation PRIVATE ${LIBSECRET_CFLAGS_OTHER})
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/credential_store_libsecret.cpp APPEND PROPERTY
             COMPILE_DEFINITIONS TALLOWIN_SECRET_SONAME="${TALLOWIN_SECRET_SONAME}")
# The JPEG, TIFF, GIF and WebP codecs are opened on first use as well; the
# viewer's decoders and the snapshot's encoders use their headers.
find_package(JPEG REQUIRED)
find_package(TIFF REQUIRED)
find_package(GIF REQUIRED)
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp)
tallowin_soname(TALLOWIN_JPEG_SONAME jpeg)
tallowin_soname(TALLOWIN_TIFF_SONAME tiff)
tallowin_soname(TALLOWIN_GIF_SONAME gif)
tallowin_soname(TALLOWIN_WEBP_SONAME webp)
target_include_directories(tallowin_foundation SYSTEM PUBLIC
  ${JPEG_INCLUDE_DIRS} ${TIFF_INCLUDE_DIRS} ${GIF_INCLUDE_DIRS} ${WEBP_INCLUDE_DIRS})
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/image_codecs.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  TALLOWIN_JPEG_SONAME="${TALLOWIN_JPEG_SONAME}" TALLOWIN_TIFF_SONAME="${TALLOWIN_TIFF_SONAME}"
  TALLOWIN_GIF_SONAME="${TALLOWIN_GIF_SONAME}" TALLOWIN_WEBP_SONAME="${TALLOWIN_WEBP_SONAME}")

# Libraries opened on first use.
target_link_libraries(tallowin_foundation PRIVATE ${CMAKE_DL_LIBS})
# This computer's time zone comes from the OS zone database through Howard
# Hinnant's date/tz (libstdc++ 12 has no std::chrono::tzdb).
find_package(date REQUIRED CONFIG)
target_link_libraries(tallowin_foundation PUBLIC date::date-tz)
# The window's X connection is watched through Xlib (display_connection_xlib.cpp),
# whose macros (None, Bool, Status) must not reach the other files of a batch.
find_package(X11 REQUIRED)
target_link_libraries(tallowin_foundation PRIVATE X11::X11)
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/display_connection_xlib.cpp PROPERTY SKIP_UNITY_BUILD_INCLUSION ON)
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/x_clipboard_xlib.cpp PROPERTY SKIP_UNITY_BUILD_INCLUSION ON)

# Where bubblewrap cannot make namespaces, what the Daemon runs unasked runs
# under tallowin-sandbox, a program beside the app that confines itself with
# Landlock and a system-call filter and then runs the command. It starts once
# for every command, so it is no part of the library and links nothing else.
get_target_property(TALLOWIN_FOUNDATION_ALL_SOURCES tallowin_foundation SOURCES)
list(FILTER TALLOWIN_FOUNDATION_ALL_SOURCES EXCLUDE REGEX "/platform/sandbox_runner\\.cpp$")
set_property(TARGET tallowin_foundation PROPERTY SOURCES ${TALLOWIN_FOUNDATION_ALL_SOURCES})
add_executable(tallowin-sandbox ${CMAKE_CURRENT_LIST_DIR}/sandbox_runner.cpp)
tallowin_warnings(tallowin-sandbox)
# Built with whatever links the platform, so it lies beside every program that may start it.
add_dependencies(tallowin_foundation tallowin-sandbox)
