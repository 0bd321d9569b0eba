# The decoders' tests make their pictures with the codecs themselves, which the
# program only opens on first use.
function(tallowin_viewer_link_test_codecs)
  if(TARGET tallowin_core_tests)
    target_link_libraries(tallowin_core_tests PRIVATE JPEG::JPEG TIFF::TIFF GIF::GIF PkgConfig::WEBP)
  endif()
endfunction()
cmake_language(DEFER CALL tallowin_viewer_link_test_codecs)
