// minimal_sdl.cpp - the start-up yardstick: an SDL2 program that opens an 800 x 600 window with an
// OpenGL context, clears it and presents once.
#include <SDL_opengl.h>

#include "gl_window.h"

int main() {
  const bench::GlWindow gl = bench::OpenGlWindow("minimal");
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  SDL_GL_SwapWindow(gl.window);
  bench::CloseGlWindow(gl);
  return 0;
}
