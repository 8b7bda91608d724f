# The software display device: rasterizer pixels, device object model, adapter, trace, capture.
bex_add_test(test_soft_device SOURCES unit/test_soft_device.cpp
             LIBS platform_soft platform_common LABELS soft)
