# Sprites, animations and bitmap fonts.
bex_add_test(test_bexSprite SOURCES unit/test_bexSprite.cpp
             LIBS bex platform_headless platform_soft PNG::PNG JPEG::JPEG LABELS sprites)
bex_add_test(test_bexAnimation SOURCES unit/test_bexAnimation.cpp LIBS bex platform_common
             LABELS sprites)
bex_add_test(test_bexFont SOURCES unit/test_bexFont.cpp
             LIBS bex platform_headless platform_soft PNG::PNG JPEG::JPEG PkgConfig::FREETYPE
             LABELS sprites)
add_dependencies(test_bexFont bexfont)
