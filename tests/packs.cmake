# Resource packs: the pack reader and the resource manager.
bex_add_test(test_bexZipPack
             SOURCES unit/test_bexZipPack.cpp fuzz/fuzz_zippack.cpp
             LIBS bex ZLIB::ZLIB
             LABELS packs)
bex_add_test(test_bexResources SOURCES unit/test_bexResources.cpp LIBS bex ZLIB::ZLIB LABELS packs)
