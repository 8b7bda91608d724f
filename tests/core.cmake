# Engine core: the engine object, the window and frame loop, input events, on the headless
# desktop with the software display device.
foreach(unit bexCore bexLoop bexInput)
  bex_add_test(test_${unit} SOURCES unit/test_${unit}.cpp
               LIBS bex platform_headless platform_soft LABELS core)
endforeach()

# The sdl window system's translation of SDL events, on SDL's offscreen video driver.
bex_add_test(test_sdlEvents SOURCES unit/test_sdlEvents.cpp LIBS platform_sdl LABELS core)

# The game in a real window: its own Xvfb server, driven by xdotool, screenshots in
# tests/realwindow/ of the build folder.
add_test(NAME realwindow_zelgame
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/realwindow/zelgame_window.sh ${BEX_DIST_DIR}
                 ${BEX_TEST_DIR}/realwindow)
# Real windows run one at a time: a loaded machine makes their timing unreliable.
set_tests_properties(realwindow_zelgame PROPERTIES LABELS "core;realwindow" TIMEOUT 90 RUN_SERIAL TRUE)
