# The game's assets and the font generator.
bex_add_test(test_assets SOURCES unit/test_assets.cpp
             LIBS PNG::PNG JPEG::JPEG PkgConfig::SNDFILE LABELS assets)
add_dependencies(test_assets game_pack bexpack)
bex_add_test(test_bexfont SOURCES unit/test_bexfont.cpp LIBS PNG::PNG PkgConfig::FREETYPE
             LABELS tools)
add_dependencies(test_bexfont bexfont)
