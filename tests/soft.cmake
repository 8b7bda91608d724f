# The software display device: rasterizer pixels, device object model, adapter, trace, capture.
bex_add_test(test_soft_device SOURCES unit/test_soft_device.cpp
             LIBS platform_soft platform_common LABELS soft)
# The same cases with every frame cut into bands on eight threads.
gtest_discover_tests(test_soft_device TEST_PREFIX "threads8." WORKING_DIRECTORY ${BEX_TEST_DIR}
                     DISCOVERY_TIMEOUT 60
                     PROPERTIES LABELS soft TIMEOUT 600 ENVIRONMENT BEX_SOFT_THREADS=8)

bex_add_test(test_soft_raster SOURCES unit/test_soft_raster.cpp
             LIBS platform_soft platform_common LABELS soft)
target_include_directories(test_soft_raster PRIVATE ${PROJECT_SOURCE_DIR}/platform/soft)
