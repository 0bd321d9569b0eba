# The decoders' tests make their pictures with the codecs themselves, which the
# program only opens on first use.
function(tallowin_viewer_link_test_codecs)
  tallowin_area_tests(tests viewer)
  if(TARGET ${tests})
    target_link_libraries(${tests} PRIVATE JPEG::JPEG TIFF::TIFF GIF::GIF PkgConfig::WEBP)
  endif()
endfunction()
cmake_language(DEFER CALL tallowin_viewer_link_test_codecs)
# PNG pictures are decoded with libpng, which the program links.
find_package(PNG REQUIRED)
target_link_libraries(tallowin_viewer PRIVATE PNG::PNG)
