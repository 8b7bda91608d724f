# Image and texture helpers: PNG, JPEG and DDS decoding, texture creation, surface capture.
bex_add_test(test_d3dx SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/test_d3dx.cpp
             LIBS platform_common PNG::PNG JPEG::JPEG ZLIB::ZLIB LABELS unit)
target_include_directories(test_d3dx PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support)
