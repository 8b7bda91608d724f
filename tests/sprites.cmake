# Sprites, animations and bitmap fonts.
bex_add_test(test_bexSprite SOURCES unit/test_bexSprite.cpp LIBS bex platform_common
             LABELS sprites)
bex_add_test(test_bexAnimation SOURCES unit/test_bexAnimation.cpp LIBS bex platform_common
             LABELS sprites)
