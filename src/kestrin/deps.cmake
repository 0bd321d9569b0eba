# The kestrin host reads manifests and configures the kestrin runtime.
target_link_libraries(tallowin_models PUBLIC kestrin_runtime)
