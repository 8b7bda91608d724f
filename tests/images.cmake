# Image and texture helpers: PNG, JPEG and DDS decoding, texture creation, surface capture.
bex_add_test(test_d3dx SOURCES unit/test_d3dx.cpp
             LIBS platform_common PNG::PNG JPEG::JPEG ZLIB::ZLIB LABELS images)

# The fuzz target reads through the same fake device as the unit test.
if(TARGET fuzz_image)
  target_link_libraries(fuzz_image PRIVATE platform_common)
  target_include_directories(fuzz_image PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support)
endif()
