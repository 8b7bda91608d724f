// sfml_sprites.cpp - the sprite workload on SFML: one sf::Sprite draw per sprite ("sprite") or
// all sprites in one sf::VertexArray of quads ("vertexarray"). Prints "fps <value>" and "cpu_ms
// <value>".
#include <SFML/Graphics.hpp>

#include "workload.h"

// Draws the moving sprites through SFML, either by placing and drawing one shared sprite again and
// again or by refilling one vertex array and drawing it once. Window, texture and sprite list are
// set up before the clock starts, so the loop holds just event polling, motion, clear, draw and
// display. An unknown mode returns 2 before a window is opened.
int main(int argc, char** argv) {
  const bench::Options options =
      bench::ParseOptions(argc, argv, "bench_sfml_sprites <count> sprite|vertexarray [seconds]");
  if (options.mode != "sprite" && options.mode != "vertexarray") {
    std::fprintf(stderr, "unknown mode %s\n", options.mode.c_str());
    return 2;
  }
  sf::RenderWindow window(sf::VideoMode(bench::kWindowWidth, bench::kWindowHeight), "sfml sprites",
                          sf::Style::Titlebar | sf::Style::Close);
  window.setVerticalSyncEnabled(false);
  window.setFramerateLimit(0);

  // SFML wants RGBA bytes.
  const std::vector<std::uint32_t> argb = bench::TexturePixels();
  std::vector<sf::Uint8> rgba(argb.size() * 4);
  for (std::size_t i = 0; i < argb.size(); ++i) {
    // Each cast keeps the low 8 bits after the shift: the word 0xFF203040 becomes the bytes 20,
    // 30, 40, FF.
    rgba[4 * i] = static_cast<sf::Uint8>(argb[i] >> 16);
    rgba[4 * i + 1] = static_cast<sf::Uint8>(argb[i] >> 8);
    rgba[4 * i + 2] = static_cast<sf::Uint8>(argb[i]);
    rgba[4 * i + 3] = static_cast<sf::Uint8>(argb[i] >> 24);
  }
  sf::Image image;
  image.create(bench::kTextureSize, bench::kTextureSize, rgba.data());
  sf::Texture texture;
  texture.loadFromImage(image);

  std::vector<bench::Sprite> sprites = bench::MakeSprites(options.count);
  sf::Sprite sprite(texture, sf::IntRect(0, 0, bench::kSpriteSize, bench::kSpriteSize));
  // Four vertices per sprite, sized once; the loop overwrites them in place.
  sf::VertexArray quads(sf::Quads, sprites.size() * 4);
  const std::uint32_t c = bench::kClearColour;
  const sf::Color clear((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
  const float e = float(bench::kSpriteSize);

  bench::FrameClock clock(options.seconds);
  while (!clock.Done()) {
    sf::Event event;
    while (window.pollEvent(event)) {
    }
    bench::MoveSprites(sprites);
    window.clear(clear);
    if (options.mode == "sprite") {
      for (const bench::Sprite& s : sprites) {
        sprite.setPosition(float(s.x), float(s.y));
        window.draw(sprite);
      }
    } else {
      for (std::size_t i = 0; i < sprites.size(); ++i) {
        const float x = float(sprites[i].x), y = float(sprites[i].y);
        sf::Vertex* v = &quads[4 * i];
        // SFML's texture coordinates are in pixels by default, so the far corner is 32, not 0.5.
        // Quads need their corners in order around the edge.
        v[0] = sf::Vertex({x, y}, {0, 0});
        v[1] = sf::Vertex({x + e, y}, {e, 0});
        v[2] = sf::Vertex({x + e, y + e}, {e, e});
        v[3] = sf::Vertex({x, y + e}, {0, e});
      }
      // A vertex array holds no texture of its own, so it is passed with the draw call.
      window.draw(quads, &texture);
    }
    window.display();
    clock.Tick();
  }
  clock.Report();
  return 0;
}
