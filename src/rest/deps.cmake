# REST calls go out through the provider library's HTTP client.
target_link_libraries(tallowin_rest PUBLIC halvane)
