# Sound: the sound library itself, and the engine's music streams on top of it.
bex_add_test(test_soundlib
             SOURCES unit/test_soundlib.cpp
             LIBS bexsound_sndfile bexsound_vorbis platform_common PkgConfig::SNDFILE LABELS sound)
add_dependencies(test_soundlib bexbass)

# A build of the library that reports interface 2.3, for the engine's version check.
bexsound_add_library(bexbass_other_version DIR ${BEX_TEST_DIR}/soundlib-2.3
                     VERSION 0x02030000u)

bex_add_test(test_bexSound
             SOURCES unit/test_bexSound.cpp
             LIBS bex platform_headless PkgConfig::SNDFILE LABELS sound)
# A stranger's library under the sound library's name, which leaves a file when it is loaded.
add_library(planted_library SHARED support/planted_library.cpp)
set_target_properties(planted_library PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${BEX_TEST_DIR}/planted)

add_dependencies(test_bexSound bexbass bexbass_other_version planted_library)
target_compile_definitions(test_bexSound PRIVATE
    BEX_TEST_PLANTED_LIBRARY="$<TARGET_FILE:planted_library>"
    BEX_TEST_SOUNDLIB_OTHER_VERSION="$<TARGET_FILE:bexbass_other_version>"
    BEX_TEST_FOREIGN_LIBRARY="$<TARGET_FILE:ZLIB::ZLIB>")
