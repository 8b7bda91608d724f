# Sound: the sound library itself, and the engine's music streams on top of it.
bex_add_test(test_soundlib
             SOURCES unit/test_soundlib.cpp support/sound_lsan_suppressions.cpp
             LIBS bexsound_sndfile bexsound_vorbis platform_common PkgConfig::SNDFILE LABELS sound)
add_dependencies(test_soundlib bexbass)

# A build of the library that reports interface 2.3, for the engine's version check.
bexsound_add_library(bexbass_other_version DIR ${BEX_TEST_DIR}/soundlib-2.3
                     VERSION 0x02030000u)

bex_add_test(test_bexSound
             SOURCES unit/test_bexSound.cpp support/sound_lsan_suppressions.cpp
             LIBS bex platform_headless PkgConfig::SNDFILE LABELS sound)
add_dependencies(test_bexSound bexbass bexbass_other_version)
target_compile_definitions(test_bexSound PRIVATE
    BEX_TEST_SOUNDLIB_OTHER_VERSION="$<TARGET_FILE:bexbass_other_version>"
    BEX_TEST_FOREIGN_LIBRARY="$<TARGET_FILE:ZLIB::ZLIB>")
