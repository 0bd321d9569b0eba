# The agent service is reached through its SDK.
target_link_libraries(tallowin_torvane PUBLIC torvane_sdk)
