# Resource packs: the pack reader, the resource manager and the bexpack tool.
add_library(bex_packs_reader OBJECT ${PROJECT_SOURCE_DIR}/engine/bexZipPack.cpp)
target_include_directories(bex_packs_reader PUBLIC ${PROJECT_SOURCE_DIR}/engine)
target_link_libraries(bex_packs_reader PUBLIC ZLIB::ZLIB)
bex_add_test(test_bexZipPack
             SOURCES unit/test_bexZipPack.cpp fuzz/fuzz_zippack.cpp
             LIBS bex_packs_reader
             LABELS packs)
