# Engine core: the engine object, the window and frame loop, input events, on the headless
# desktop with the software display device.
foreach(unit bexCore bexLoop bexInput)
  bex_add_test(test_${unit} SOURCES unit/test_${unit}.cpp
               LIBS bex platform_headless platform_soft LABELS core)
endforeach()

# The sdl window system's translation of SDL events, on SDL's offscreen video driver.
bex_add_test(test_sdlEvents SOURCES unit/test_sdlEvents.cpp LIBS platform_sdl LABELS core)

