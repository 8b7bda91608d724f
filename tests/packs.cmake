# Resource packs: the pack reader, the resource manager and the bexpack tool.
bex_add_test(test_bexZipPack
             SOURCES unit/test_bexZipPack.cpp fuzz/fuzz_zippack.cpp
             LIBS bex ZLIB::ZLIB
             LABELS packs)
bex_add_test(test_bexpack SOURCES unit/test_bexpack.cpp LIBS bex ZLIB::ZLIB LABELS packs)
add_dependencies(test_bexpack bexpack)
bex_add_test(test_bexResources SOURCES unit/test_bexResources.cpp LIBS bex ZLIB::ZLIB LABELS packs)
