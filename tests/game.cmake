# The game: its units and whole-game runs on the headless desktop with the software device.
foreach(unit zelLevels zelFire zelMoth zelGame)
  bex_add_test(test_${unit} SOURCES unit/test_${unit}.cpp
               LIBS zelmora platform_headless platform_soft LABELS game)
  add_dependencies(test_${unit} game_pack)
endforeach()

