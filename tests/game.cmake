# The game: its units and whole-game runs on the headless desktop with the software device.
foreach(unit zelLevels zelFire zelMoth zelGame)
  bex_add_test(test_${unit} SOURCES unit/test_${unit}.cpp
               LIBS zelmora platform_headless platform_soft LABELS game)
  add_dependencies(test_${unit} game_pack)
endforeach()

# The real program in a real window under Xvfb, played with xdotool.
if(TARGET zelgame)
  add_test(NAME realwindow_game_play
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/realwindow/game_play.sh ${BEX_DIST_DIR})
  set_tests_properties(realwindow_game_play PROPERTIES LABELS realwindow TIMEOUT 240
                       RUN_SERIAL TRUE)
  add_test(NAME realwindow_game_from_anywhere
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/realwindow/game_from_anywhere.sh ${BEX_DIST_DIR})
  set_tests_properties(realwindow_game_from_anywhere PROPERTIES LABELS realwindow TIMEOUT 240
                       RUN_SERIAL TRUE)
endif()
