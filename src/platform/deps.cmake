# The Windows Terminal settings reader parses JSON with nlohmann.
target_link_libraries(tallowin_foundation PUBLIC nlohmann_json::nlohmann_json)
