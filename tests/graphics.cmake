# Engine graphics: the display device, the quad batch and the texture cache, on the headless
# desktop with the software device.
bex_add_test(test_bexGraphics SOURCES unit/test_bexGraphics.cpp
             LIBS bex platform_headless platform_soft PNG::PNG JPEG::JPEG LABELS graphics)
