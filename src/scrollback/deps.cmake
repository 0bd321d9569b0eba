# Scrollback files are zstd frames.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
target_link_libraries(tallowin_models PUBLIC PkgConfig::ZSTD)
