# The software display device: rasterizer pixels, device object model, adapter, trace, capture.
bex_add_test(test_soft_device SOURCES unit/test_soft_device.cpp
             LIBS platform_soft platform_common LABELS soft)
bex_add_test(test_soft_raster SOURCES unit/test_soft_raster.cpp
             LIBS platform_soft platform_common LABELS soft)
target_include_directories(test_soft_raster PRIVATE ${PROJECT_SOURCE_DIR}/platform/soft)
