# Scrollback files are zstd frames.
target_link_libraries(tallowin_models PUBLIC PkgConfig::ZSTD)
