// bexCore.h - the engine object and its operations.
//
// The engine is one object, TbexCore, reached everywhere through the global Engine. It holds the
// window, the frame timing, the input queue, the display device, the resource packs, the texture
// cache, the music streams, the host's callbacks and the settings. Every field is public: a host
// sets the settings and callbacks by plain assignment before Sys_Startup.
//
// Use (link Bex::engine, or `pkg-config --libs bex`; docs/engine.md has the whole guide):
//   if (!platform::InstallDesktopDrivers()) return 1;   // platform/desktop.h: the backends
//   EngineCreate(800, 600, true);
//   Engine->OnFrame = [&](float dt, bool& stop) { ... };
//   Engine->OnRender = [&] { Engine->Gfx_BeginScene(nullptr); ...; Engine->Gfx_FinishScene(); };
//   if (Engine->Sys_Startup()) { ...load...; Engine->Sys_RunLoop(); }
//   ...free sprites and fonts...
//   Engine->Sys_Finish();
//   EngineFree();
//
// Operations are named area_verb: Sys (start-up, window, loop, log), Inp (input events), Gfx
// (display device and quad batch), Tex (textures), Res (packs and files), Snd (music). Failures
// are written to the log as one fixed line and answered with false, null or 0.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bexErrors.h"
#include "bexTypes.h"
#include "bexVersion.h"
#include "bexZipPack.h"
#include "platform/d3d8.h"
#include "platform/win32.h"

// Event kinds of TbexInputRec.
constexpr std::int32_t EV_KEY_DOWN = 1;
constexpr std::int32_t EV_KEY_UP = 2;
constexpr std::int32_t EV_BUTTON_DOWN = 3;
constexpr std::int32_t EV_BUTTON_UP = 4;
constexpr std::int32_t EV_MOUSE_MOVE = 5;
constexpr std::int32_t EV_WHEEL = 6;

// Flag bits of TbexInputRec: held keys, and the repeat / double-click mark.
constexpr std::int32_t EVF_SHIFT = 0x01;
constexpr std::int32_t EVF_CTRL = 0x02;
constexpr std::int32_t EVF_ALT = 0x04;
constexpr std::int32_t EVF_CAPSLOCK = 0x08;
constexpr std::int32_t EVF_SCROLLLOCK = 0x10;
constexpr std::int32_t EVF_NUMLOCK = 0x20;
constexpr std::int32_t EVF_REPEAT = 0x40;

// The quad batch: at most this many quads per draw call, of the one primitive kind it queues.
constexpr std::int32_t BEX_BATCH_QUADS = 1000;
constexpr std::int32_t BEX_PRIMITIVE_QUADS = 4;

// One input event. Keys and buttons are virtual-key codes; positions are client pixels.
struct TbexInputRec {
  std::int32_t kind;
  std::int32_t key;
  std::int32_t flags;
  std::int32_t charCode;
  std::int32_t wheelDelta;
  float x;
  float y;
};

// Preference score of a back-buffer format (0 = never chosen) and the names the log uses.
int FormatScore(D3DFORMAT format);
extern const char* const FormatNames[6];

// A cache entry of the texture cache: keeps one reference to its texture (which may be null).
class TbexTextureHolder {
 public:
  explicit TbexTextureHolder(ComPtr<IDirect3DTexture8> held) : texture(std::move(held)) {}
  ComPtr<IDirect3DTexture8> texture;
};

// A music stream with the memory block it plays from; the block dies with the stream.
class TbexStreamHolder {
 public:
  TbexStreamHolder(std::uint32_t handle, void* data);
  ~TbexStreamHolder();
  TbexStreamHolder(const TbexStreamHolder&) = delete;
  TbexStreamHolder& operator=(const TbexStreamHolder&) = delete;

  void* data;
  std::uint32_t handle;
};

// An attached resource pack, under the file name it was attached by.
struct TbexPackEntry {
  std::string fileName;
  std::unique_ptr<TbexZipPack> pack;
};

// A cache key with its holder.
struct TbexTextureEntry {
  std::string key;
  std::unique_ptr<TbexTextureHolder> holder;
};

class TbexCore {
 public:
  TbexCore(std::int32_t width, std::int32_t height, bool windowed);
  ~TbexCore();
  TbexCore(const TbexCore&) = delete;
  TbexCore& operator=(const TbexCore&) = delete;

  // Start-up, shut-down, caption and log.
  bool Sys_Startup();
  // Runs every step even when the log cannot be written, then raises the log's EFileError.
  void Sys_Finish();
  void Sys_SetCaption(const std::string& text);
  void Sys_WriteLog(const std::string& text);
  void Sys_WriteLogFmt(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Frame loop and activation.
  void Sys_RunLoop();
  void Sys_ActivationChanged(bool gained);

  // Input events.
  bool Inp_NextEvent(TbexInputRec& event);
  void Inp_PlaceCursor(float x, float y);
  void Inp_QueueEvent(std::int32_t kind, std::int32_t key, std::int32_t scanCode,
                      std::int32_t flags, std::int32_t x, std::int32_t y);
  void Inp_DiscardEvents();

  // Display device and mode switching.
  bool Gfx_Startup();
  void Gfx_Release();
  void Gfx_ResetDevice();
  void Sys_SetWindowed(bool windowed);
  void Sys_ApplyWindowStyle();

  // Quad batch renderer.
  bool Gfx_CreateDeviceObjects();
  void Gfx_BuildProjection(std::int32_t width, std::int32_t height);
  bool Gfx_BeginScene(TbexRenderTarget* target);
  void Gfx_ClearTarget(D3DCOLOR color);
  void Gfx_DrawQuad(const TbexQuad& quad);
  // Room for the next quad's four vertices in the open batch, after the flush and state changes
  // that a quad of this texture and mode needs (as Gfx_DrawQuad makes them); null outside a
  // scene. Gfx_DrawQuad copies its quad there; sprites write their vertices there directly.
  // The common case, a quad that joins the batch, is inline; Gfx_StartBatch, for a quad that
  // cannot join it, draws the batch and changes the states.
  TbexQuadVertex* Gfx_QueueQuad(const ComPtr<IDirect3DTexture8>& texture, std::int32_t blendMode) {
    if (vertexArray && batchCount < BEX_BATCH_QUADS && batchPrimitive == BEX_PRIMITIVE_QUADS &&
        texture.Get() == curTexture.Get() && blendMode == curBlendMode)
      return vertexArray + 4 * batchCount++;
    return Gfx_StartBatch(texture, blendMode);
  }
  TbexQuadVertex* Gfx_StartBatch(const ComPtr<IDirect3DTexture8>& texture, std::int32_t blendMode);
  void Gfx_FinishScene();
  void Gfx_ApplyBlend(std::int32_t mode);
  void Gfx_FlushBatch(bool endOfScene);

  // Textures and render targets.
  ComPtr<IDirect3DTexture8> Tex_LoadImage(const char* name, bool cache, std::uint32_t size,
                                          bool noMipmaps);
  std::int32_t Tex_Width(IDirect3DTexture8* texture);
  std::int32_t Tex_Height(IDirect3DTexture8* texture);
  void Tex_FreeAll();
  void Gfx_FreeRenderTargets();

  // Resources: packs first, then loose files. Blocks are the caller's, released with std::free.
  bool Res_AddPack(const std::string& fileName);
  void* Res_Fetch(const std::string& name, std::int32_t* size = nullptr);
  void Res_DropPacks();

  // Music streams.
  void Snd_Startup();
  void Snd_Release();
  std::uint32_t Snd_StreamLoad(const char* name);
  std::uint32_t Snd_StreamPlay(std::uint32_t handle, bool loop, std::int32_t volume);
  void Snd_StreamStop(std::uint32_t handle);

  // Fields, by concern. Settings a host may change before Sys_Startup are marked "setting".

  // The window and the application.
  HINSTANCE hInstance = nullptr;
  HWND hWnd = nullptr;
  std::string caption = "Bex Engine Application";  // setting
  std::int32_t width;                              // client size, from EngineCreate
  std::int32_t height;
  bool windowed;                 // windowed or full screen, from EngineCreate; Sys_SetWindowed
  bool active = true;            // frames run only while the application is active
  bool runWhenInactive = false;  // setting
  bool hideMouse = true;         // setting: no system cursor over the active client area
  RECT windowRect{};
  RECT fullscreenRect{};
  DWORD windowStyle = 0;
  DWORD fullscreenStyle = 0;
  std::string logFileName;  // next to the executable, named after it

  // Frame timing (milliseconds of the system clock; steps in seconds).
  std::uint32_t lastTime = 0;
  std::uint32_t fpsTime = 0;
  std::int32_t frameCount = 0;
  std::int32_t fps = 0;
  double totalTime = 0;
  float deltaTime = 0;
  std::uint32_t deltaMs = 0;
  std::uint32_t minFrameTime = 0;  // setting: frame-time limit, 0 for none
  std::int32_t vsyncMode = 0;      // setting: -1 presents in step with the retrace

  // Input: the event queue of the current frame and the state of keys and mouse.
  std::deque<std::unique_ptr<TbexInputRec>> events;
  std::int32_t lastChar = 0;
  std::int32_t lastKey = 0;
  bool mouseCaptured = false;
  bool mouseOver = false;
  float mouseX = 0;
  float mouseY = 0;
  std::int32_t wheel = 0;

  // The display device and its presentation in either mode.
  ComPtr<IDirect3D8> d3d;
  ComPtr<IDirect3DDevice8> device;
  D3DPRESENT_PARAMETERS presentParams{};
  D3DPRESENT_PARAMETERS presentParamsWindowed{};
  D3DPRESENT_PARAMETERS presentParamsFullscreen{};
  std::uint8_t colorDepth = 32;  // setting: 16 or 32 bits
  bool zBuffer = false;          // setting: a 16-bit depth buffer
  ComPtr<IDirect3DSurface8> screenSurface;
  ComPtr<IDirect3DSurface8> screenDepth;

  // The quad batch renderer: its buffers, the open batch and the scene's state.
  ComPtr<IDirect3DVertexBuffer8> vertexBuffer;
  ComPtr<IDirect3DIndexBuffer8> indexBuffer;
  TbexQuadVertex* vertexArray = nullptr;  // the locked vertex buffer while a scene is open
  std::int32_t batchCount = 0;
  std::int32_t batchPrimitive = 0;
  std::int32_t curBlendMode = 0;
  ComPtr<IDirect3DTexture8> curTexture;
  TbexRenderTarget* curTarget = nullptr;  // null for the screen
  D3DMATRIX viewMatrix{};
  D3DMATRIX projMatrix{};
  bool textureFilter = true;  // setting: bilinear filtering

  // Textures and render targets.
  std::vector<TbexTextureEntry> textureHolders;  // the texture cache
  std::vector<std::unique_ptr<TbexRenderTarget>> renderTargets;

  // Resource packs.
  std::vector<TbexPackEntry> packs;  // sorted by file name, ignoring case

  // Sound.
  bool useSound = true;              // setting: sound starts with the engine
  std::uint32_t sampleRate = 44100;  // setting: the sound device's rate
  std::vector<std::unique_ptr<TbexStreamHolder>> streams;

  // The host's callbacks; OnFrame is required by Sys_RunLoop.
  std::function<bool()> OnCloseQuery;
  std::function<void()> OnActivate;
  std::function<void()> OnDeactivate;
  std::function<void(float deltaTime, bool& stop)> OnFrame;
  std::function<void()> OnRender;
};

// The one engine object; null before EngineCreate and after EngineFree.
extern TbexCore* Engine;

// Creates the engine unless one exists (then the arguments are ignored).
void EngineCreate(std::int32_t width, std::int32_t height, bool windowed);
// Destroys the engine (after Sys_Finish); does nothing without one.
void EngineFree();

// The window procedure of the class "BEXENGINE_WNDCLASS"; works on the global Engine.
LRESULT CALLBACK EngineWindowProc(HWND wnd, UINT message, WPARAM wParam, LPARAM lParam);

// Run-time loading of the sound library; bassLibrary is its handle while loaded.
bool LoadBassLibrary();
void UnloadBassLibrary();
extern void* bassLibrary;
