# The game's assets, as the build generates and packs them.
bex_add_test(test_assets SOURCES unit/test_assets.cpp
             LIBS PNG::PNG JPEG::JPEG PkgConfig::SNDFILE LABELS assets)
add_dependencies(test_assets game_pack bexpack)
