# The first run of a newcomer: `make play` needs only the player's packages and builds only the
# player's targets.
add_test(NAME first_run_player_build
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/first_run/player_build.sh ${PROJECT_SOURCE_DIR}
                 ${CMAKE_BINARY_DIR}/first-run-player-build)
set_tests_properties(first_run_player_build PROPERTIES LABELS first_run TIMEOUT 300)
