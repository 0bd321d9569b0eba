# Terminal sessions hold the emulator core's terminals.
target_link_libraries(tallowin_pty PUBLIC vt)
# Machine frames are raw DEFLATE.
find_package(ZLIB REQUIRED)
target_link_libraries(tallowin_pty PRIVATE ZLIB::ZLIB)
