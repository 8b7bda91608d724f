# Reliability: damaged resources, a two-level session (also under valgrind) and a soak run.
bex_add_test(test_zelReliability SOURCES unit/test_zelReliability.cpp
             LIBS zelmora platform_headless platform_soft LABELS reliability)
add_dependencies(test_zelReliability game_pack bexbass)
bex_add_test(test_zelSoak SOURCES unit/test_zelSoak.cpp
             LIBS zelmora platform_headless platform_soft LABELS soak SOFT_THREADS 4
             TIMEOUT 3600)
add_dependencies(test_zelSoak game_pack)

# The two-level session under memcheck: no error and no definitely lost byte.
find_program(VALGRIND valgrind REQUIRED)
add_test(NAME valgrind_two_level_session
         COMMAND ${VALGRIND} --error-exitcode=1 --leak-check=full --show-leak-kinds=definite
                 --errors-for-leak-kinds=definite --track-origins=no
                 $<TARGET_FILE:test_zelReliability> --gtest_filter=GameTest.TwoLevelSession
         WORKING_DIRECTORY ${BEX_TEST_DIR})
set_tests_properties(valgrind_two_level_session PROPERTIES LABELS valgrind TIMEOUT 1200)
