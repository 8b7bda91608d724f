// bex_sprites.cpp - the sprite workload on the Bex engine: one TbexSprite drawn with Render once
// per sprite, on the OpenGL device ("gl") or on the software device presented through the
// window surface ("soft"). Prints "fps <value>" and "cpu_ms <value>".
#include <cstdlib>

#include "bexCore.h"
#include "bexSprite.h"
#include "platform/desktop.h"
#include "workload.h"

int main(int argc, char** argv) {
  const bench::Options options =
      bench::ParseOptions(argc, argv, "bench_bex_sprites <count> gl|soft [seconds]");
  if (options.mode == "soft") {
    setenv("BEX_FORCE_SOFTWARE", "1", 1);
  } else if (options.mode != "gl") {
    std::fprintf(stderr, "unknown mode %s\n", options.mode.c_str());
    return 2;
  }
  if (!platform::InstallDesktopDrivers()) return 1;
  EngineCreate(bench::kWindowWidth, bench::kWindowHeight, true);
  Engine->useSound = false;
  Engine->vsyncMode = 0;
  Engine->hideMouse = false;
  // Sprites land one texel to one pixel: point sampling, the default of SDL2's renderer and of
  // SFML, gives the same pixels as linear filtering with less work.
  Engine->textureFilter = false;
  if (!Engine->Sys_Startup()) {
    std::fprintf(stderr, "the engine did not start\n");
    return 1;
  }

  ComPtr<IDirect3DTexture8> texture;
  if (FAILED(Engine->device->CreateTexture(bench::kTextureSize, bench::kTextureSize, 1, 0,
                                           D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                           texture.ReleaseAndGetAddressOf()))) {
    std::fprintf(stderr, "no texture\n");
    return 1;
  }
  D3DLOCKED_RECT locked{};
  texture->LockRect(0, &locked, nullptr, 0);
  const std::vector<std::uint32_t> pixels = bench::TexturePixels();
  for (int y = 0; y < bench::kTextureSize; ++y) {
    std::memcpy(static_cast<std::uint8_t*>(locked.pBits) + y * locked.Pitch,
                pixels.data() + y * bench::kTextureSize, bench::kTextureSize * 4);
  }
  texture->UnlockRect(0);

  {
    TbexSprite sprite(texture, 0, 0, bench::kSpriteSize, bench::kSpriteSize);
    std::vector<bench::Sprite> sprites = bench::MakeSprites(options.count);
    bench::FrameClock clock(options.seconds);
    Engine->OnFrame = [&](float, bool& stop) {
      clock.Tick();
      stop = clock.Done();
      bench::MoveSprites(sprites);
    };
    Engine->OnRender = [&] {
      if (!Engine->Gfx_BeginScene(nullptr)) return;
      Engine->Gfx_ClearTarget(bench::kClearColour);
      for (const bench::Sprite& s : sprites)
        sprite.Render(static_cast<float>(s.x), static_cast<float>(s.y));
      Engine->Gfx_FinishScene();
    };
    Engine->Sys_RunLoop();
    clock.Report();
  }
  texture = nullptr;
  Engine->Sys_Finish();
  EngineFree();
  return 0;
}
