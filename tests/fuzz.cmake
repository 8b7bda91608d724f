# libFuzzer targets: tests/fuzz/fuzz_<name>.cpp with a seed corpus in tests/fuzz/corpus/<name>/.
# Built only in the fuzz preset (clang); each gets a short CTest run over its corpus.
set(BEX_FUZZ_SECONDS 30 CACHE STRING "Seconds each fuzz target runs under CTest")
if(BEX_FUZZ)
  add_library(bex_fuzz_support INTERFACE)
  target_link_libraries(bex_fuzz_support INTERFACE bex)
  if(TARGET bexsound_sndfile)
    target_link_libraries(bex_fuzz_support INTERFACE bexsound_sndfile bexsound_vorbis)
  endif()
  add_custom_target(fuzz_targets)
  file(GLOB BEX_FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_*.cpp)
  foreach(src ${BEX_FUZZ_SOURCES})
    get_filename_component(name ${src} NAME_WE)
    string(REPLACE "fuzz_" "" corpus ${name})
    add_executable(${name} ${src})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE bex_fuzz_support)
    add_dependencies(fuzz_targets ${name})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${BEX_TEST_DIR})
    set(work ${CMAKE_BINARY_DIR}/fuzz-work/${corpus})
    add_test(NAME ${name}
             COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
                     LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/sanitizers/lsan.supp:print_suppressions=0
                     $<TARGET_FILE:${name}> -max_total_time=${BEX_FUZZ_SECONDS} -timeout=10
                     -rss_limit_mb=2048 ${work} ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${corpus})
    set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 600
                         FIXTURES_REQUIRED fuzzwork_${corpus})
    add_test(NAME ${name}_workdir COMMAND ${CMAKE_COMMAND} -E make_directory ${work})
    set_tests_properties(${name}_workdir PROPERTIES FIXTURES_SETUP fuzzwork_${corpus})
  endforeach()
endif()
