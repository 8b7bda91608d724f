// sdl_sprites.cpp - the sprite workload on SDL2's renderer: driver "opengl" or "software", one
// SDL_RenderCopyF per sprite ("copy") or all sprites in one SDL_RenderGeometry call
// ("geometry"). Prints "fps <value>" and "cpu_ms <value>".
#include <SDL.h>

#include "workload.h"

// Splits the mode into a driver and a drawing path, sets up one renderer, one texture and the
// sprite list, then repeats move, clear, draw and present until the frame clock is done. Both
// paths draw the same positions from the same texture, so they differ only in how the quads are
// handed to SDL. The clock ticks after each present and reports before tear-down. A bad mode
// returns 2; a failed SDL start or a missing or different renderer returns 1.
int main(int argc, char** argv) {
  const char* usage =
      "bench_sdl_sprites <count> opengl-copy|opengl-geometry|software-copy|"
      "software-geometry [seconds]";
  const bench::Options options = bench::ParseOptions(argc, argv, usage);
  // For "opengl-copy" the dash is at 6, giving "opengl" and "copy". Without a dash the driver is
  // the whole mode and the path is empty, which the check below rejects.
  const std::size_t dash = options.mode.find('-');
  const std::string driver = options.mode.substr(0, dash);
  const std::string path = dash == std::string::npos ? "" : options.mode.substr(dash + 1);
  if ((driver != "opengl" && driver != "software") || (path != "copy" && path != "geometry")) {
    std::fprintf(stderr, "usage: %s\n", usage);
    return 2;
  }
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
    return 1;
  }
  // The render hints have to be set before SDL_CreateRenderer, which reads them.
  SDL_SetHint(SDL_HINT_RENDER_DRIVER, driver.c_str());
  // Naming a driver turns SDL's command batching off unless it is asked for: ask, as any
  // program that wants speed would.
  SDL_SetHint(SDL_HINT_RENDER_BATCHING, "1");
  SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");
  SDL_Window* window = SDL_CreateWindow(
      "sdl sprites", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, bench::kWindowWidth,
      bench::kWindowHeight, driver == "opengl" ? SDL_WINDOW_OPENGL : 0);
  SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, -1, 0) : nullptr;
  if (!renderer) {
    std::fprintf(stderr, "no renderer: %s\n", SDL_GetError());
    return 1;
  }
  SDL_RendererInfo info{};
  SDL_GetRendererInfo(renderer, &info);
  // SDL takes the driver hint as a preference and may fall back to another driver, whose figures
  // would then be printed under the wrong name.
  if (driver != info.name) {
    std::fprintf(stderr, "asked for renderer %s, got %s\n", driver.c_str(), info.name);
    return 1;
  }

  const std::vector<std::uint32_t> pixels = bench::TexturePixels();
  SDL_Texture* texture =
      SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC,
                        bench::kTextureSize, bench::kTextureSize);
  // The pitch is in bytes: 64 pixels of 4 bytes make 256 per row.
  SDL_UpdateTexture(texture, nullptr, pixels.data(), bench::kTextureSize * 4);
  SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);

  std::vector<bench::Sprite> sprites = bench::MakeSprites(options.count);
  std::vector<SDL_Vertex> vertices(sprites.size() * 4);
  std::vector<int> indices(sprites.size() * 6);
  for (std::size_t i = 0; i < sprites.size(); ++i) {
    // Sprite 1 owns vertices 4 to 7 and gets indices 4, 5, 6, 6, 7, 4: two triangles sharing a
    // diagonal. Motion never changes them, so they are built once.
    const int n = static_cast<int>(4 * i);
    const int quad[6] = {n, n + 1, n + 2, n + 2, n + 3, n};
    std::memcpy(&indices[6 * i], quad, sizeof(quad));
  }
  const SDL_Rect source{0, 0, bench::kSpriteSize, bench::kSpriteSize};
  // SDL_RenderGeometry wants normalised coordinates, 32 / 64 = 0.5, while the source rectangle
  // above is in pixels.
  const float texEnd = float(bench::kSpriteSize) / bench::kTextureSize;
  const SDL_Color white{255, 255, 255, 255};
  const std::uint32_t c = bench::kClearColour;

  bench::FrameClock clock(options.seconds);
  while (!clock.Done()) {
    SDL_Event event;
    // Polling keeps the window serviced; the events are dropped, so the clock alone ends the run.
    while (SDL_PollEvent(&event)) {
    }
    bench::MoveSprites(sprites);
    SDL_SetRenderDrawColor(renderer, (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF, 0xFF);
    SDL_RenderClear(renderer);
    if (path == "copy") {
      for (const bench::Sprite& s : sprites) {
        const SDL_FRect dest{float(s.x), float(s.y), float(bench::kSpriteSize),
                             float(bench::kSpriteSize)};
        SDL_RenderCopyF(renderer, texture, &source, &dest);
      }
    } else {
      for (std::size_t i = 0; i < sprites.size(); ++i) {
        const float x = float(sprites[i].x), y = float(sprites[i].y);
        const float e = float(bench::kSpriteSize);
        SDL_Vertex* v = &vertices[4 * i];
        // Corners run clockwise from the top left, the order the indices rely on. White leaves the
        // texture's colours unchanged.
        v[0] = {{x, y}, white, {0, 0}};
        v[1] = {{x + e, y}, white, {texEnd, 0}};
        v[2] = {{x + e, y + e}, white, {texEnd, texEnd}};
        v[3] = {{x, y + e}, white, {0, texEnd}};
      }
      SDL_RenderGeometry(renderer, texture, vertices.data(), int(vertices.size()), indices.data(),
                         int(indices.size()));
    }
    SDL_RenderPresent(renderer);
    clock.Tick();
  }
  clock.Report();
  SDL_DestroyTexture(texture);
  SDL_DestroyRenderer(renderer);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}
