# Scrollback files are zstd frames.
target_link_libraries(tallowin_scrollback PUBLIC PkgConfig::ZSTD)
