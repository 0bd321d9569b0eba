# The Windows Terminal settings reader parses JSON with nlohmann.
target_link_libraries(tallowin_foundation PUBLIC nlohmann_json::nlohmann_json)
# Fallback fonts for characters the built-in faces lack are found through fontconfig.
find_package(Fontconfig REQUIRED)
target_link_libraries(tallowin_foundation PRIVATE Fontconfig::Fontconfig)
# The credential store is the Secret Service, reached through libsecret.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
target_link_libraries(tallowin_foundation PRIVATE PkgConfig::LIBSECRET)
