// gl_window.h - the window of the minimal OpenGL programs: SDL2's video, an 800 x 600 window
// and an OpenGL 3.3 core context, or the program ends with the reason.
#pragma once

#include <SDL.h>

#include <cstdio>
#include <cstdlib>

namespace bench {

struct GlWindow {
  SDL_Window* window = nullptr;
  SDL_GLContext context = nullptr;
};

inline GlWindow OpenGlWindow(const char* title) {
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
    std::exit(1);
  }
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  GlWindow gl;
  gl.window = SDL_CreateWindow(title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 800, 600,
                               SDL_WINDOW_OPENGL);
  gl.context = gl.window ? SDL_GL_CreateContext(gl.window) : nullptr;
  if (!gl.context) {
    std::fprintf(stderr, "no OpenGL context: %s\n", SDL_GetError());
    std::exit(1);
  }
  return gl;
}

inline void CloseGlWindow(const GlWindow& gl) {
  SDL_GL_DeleteContext(gl.context);
  SDL_DestroyWindow(gl.window);
  SDL_Quit();
}

}  // namespace bench
