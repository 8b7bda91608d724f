# Sound: the sound library itself, and the engine's music streams on top of it.
bex_add_test(test_soundlib SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/test_soundlib.cpp
             LIBS bexsound_core platform_common PkgConfig::SNDFILE LABELS sound)
add_dependencies(test_soundlib bexbass)
