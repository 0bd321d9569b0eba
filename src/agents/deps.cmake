# The agent runs inside local machines read the workload runtime's records.
target_link_libraries(tallowin_agents PUBLIC zemlar_workload)
