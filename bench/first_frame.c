/* first_frame.c - preloaded into a program to end it right after its first presented frame:
 * the first SDL_GL_SwapWindow or SDL_UpdateWindowSurface is passed on, then the process exits,
 * so the parent's clock and rusage give the start-up time and the peak memory up to that frame. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <unistd.h>

typedef struct SDL_Window SDL_Window;

void SDL_GL_SwapWindow(SDL_Window* window) {
  void (*next)(SDL_Window*) = (void (*)(SDL_Window*))dlsym(RTLD_NEXT, "SDL_GL_SwapWindow");
  if (next) next(window);
  _exit(0);
}

int SDL_UpdateWindowSurface(SDL_Window* window) {
  int (*next)(SDL_Window*) = (int (*)(SDL_Window*))dlsym(RTLD_NEXT, "SDL_UpdateWindowSurface");
  if (next) next(window);
  _exit(0);
}
