# The Windows build under Wine: the game in a real window. `make windows` builds it into
# build-win32/; the default preset runs these tests, the sanitizer builds do not.
option(BEX_WINDOWS_TESTS "Run the Windows build (build-win32/dist) under Wine" OFF)
set(BEX_WINDOWS_DIST ${PROJECT_SOURCE_DIR}/build-win32/dist CACHE PATH
    "dist folder of the Windows build that the Wine tests run")
if(BEX_WINDOWS_TESTS)
  add_test(NAME wine_zelgame
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/realwindow/wine_game.sh ${BEX_DIST_DIR}
                   ${BEX_WINDOWS_DIST})
  set_tests_properties(wine_zelgame PROPERTIES LABELS "wine" TIMEOUT 300 RUN_SERIAL TRUE)
endif()
