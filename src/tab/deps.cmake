# Output ids are SHA-256 digests.
target_link_libraries(tallowin_core PUBLIC OpenSSL::Crypto)
