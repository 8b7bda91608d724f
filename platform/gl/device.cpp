// device.cpp - the OpenGL device: creation and reset, presentation, resources, render targets,
// clears and states.
#include <algorithm>

#include "context.h"
#include "device.h"

namespace platform::gl {

// Runs a Direct3D 8 style device on one OpenGL context: Init sets up the GL objects, ApplyParams
// sizes the back buffer for creation and Reset alike, and a frame then goes from BeginScene
// through Clear and the setters to EndScene and Present. The back buffer is either the window's
// framebuffer or a texture, and BindTarget, BeginScene and Present move it between the two.
// TargetFramebuffer and SetClipOrigin follow from where target_ lives, so code that rebinds
// framebuffers or moves the back buffer must restore both before the next draw. State setters only
// record values in members and issue no GL calls.
D3DMATRIX Identity() {
  D3DMATRIX m{};
  for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
  return m;
}

// ---- Device

Device::Device(SDL_Window* window, SDL_GLContext context, SDL_Window* keeper)
    : context_(context), window_(window), keeper_(keeper) {
  // Counted here and not in Init, so the destructor's decrement balances even for a device whose
  // Init failed.
  ++LiveObjects().devices;
}

// Teardown order matters: the device's own references go first, then the objects the program still
// holds are orphaned, then the GL names are deleted, and the context goes last.
Device::~Device() {
  const bool current = MakeCurrent();
  // An object that nobody but the device holds dies at these lines, while the context is still
  // there to free its names. target_ and backBuffer_ may name the same surface, as may depth_ and
  // autoDepth_, so a surface goes with its last reference.
  target_ = nullptr;
  depth_ = nullptr;
  texture_ = nullptr;
  stream_ = nullptr;
  indices_ = nullptr;
  backBuffer_ = nullptr;
  autoDepth_ = nullptr;
  // What the program still holds keeps its memory and loses its GL names with the context.
  for (GlObject* object : objects_) object->Orphan(current);
  if (current) {
    // Without a current context these calls are skipped, and the names disappear with the context.
    // GL ignores deletion of the name 0, so members that an Init stopped early never filled need
    // no test.
    for (const auto& [key, program] : programs_) glDeleteProgram(program.name);
    glDeleteShader(vertexShader_);
    glDeleteVertexArrays(1, &vao_);
    glDeleteSamplers(1, &sampler_);
    glDeleteFramebuffers(1, &drawFbo_);
    glDeleteFramebuffers(1, &readFbo_);
  }
  SDL_GL_DeleteContext(context_);
  if (keeper_) SDL_DestroyWindow(keeper_);
  --LiveObjects().devices;
}

// Called before GL work because another context, or another window, may be current on this thread.
// It prefers the device window and falls back to the hidden keeper once that window is gone; if no
// keeper can be created it returns false, and the next call tries again.
bool Device::MakeCurrent() {
  SDL_Window* window = window_.Window();
  if (!window) {
    if (!keeper_) {
      // SDL chooses a window's pixel format from the attributes in force when it creates the
      // window, so they are set before the keeper exists and not just before a context.
      RequestCoreContext();
      keeper_ = SDL_CreateWindow("", 0, 0, 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    }
    window = keeper_;
  }
  // Both context and window are compared: the right context may still be bound to a window that
  // has since been replaced by the keeper. A match skips the costly switch.
  if (SDL_GL_GetCurrentContext() == context_ && SDL_GL_GetCurrentWindow() == window) return true;
  return window && SDL_GL_MakeCurrent(window, context_) == 0;
}

// The capability queries must come before ApplyParams, since CanDrawInWindow decides from
// clipControl_ and windowTrueColour_ where the back buffer lives.
HRESULT Device::Init(const D3DPRESENT_PARAMETERS& params) {
  MakeCurrent();
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize_);
  // glClipControl is core since OpenGL 4.5, which epoxy reports as 45; a 3.3 context qualifies
  // only through the extension.
  clipControl_ = epoxy_gl_version() >= 45 || epoxy_has_gl_extension("GL_ARB_clip_control");
  // A window of fewer bits per channel (a 16-bit screen) would blend at its own precision: the
  // back buffer then stays a texture of 8 bits per channel, as render targets are.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // Starting from zero makes a failed query count as too few bits, so windowTrueColour_ ends up
  // false.
  GLint bits[3] = {0, 0, 0};
  const GLenum channels[3] = {GL_FRAMEBUFFER_ATTACHMENT_RED_SIZE,
                              GL_FRAMEBUFFER_ATTACHMENT_GREEN_SIZE,
                              GL_FRAMEBUFFER_ATTACHMENT_BLUE_SIZE};
  for (int i = 0; i < 3; ++i)
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_BACK_LEFT, channels[i], &bits[i]);
  // Every channel must pass: a 5-6-5 window fails, an 8-8-8 or 10-10-10 one passes.
  windowTrueColour_ = bits[0] >= 8 && bits[1] >= 8 && bits[2] >= 8;
  // GL holds an error flag until it is read, so leaving it here would blame a later, unrelated
  // call.
  glGetError();  // a window without a back buffer answers with an error, and stays out of use
  if (const HRESULT hr = BuildShaders(); FAILED(hr)) return hr;
  glGenVertexArrays(1, &vao_);
  glGenSamplers(1, &sampler_);
  glGenFramebuffers(1, &drawFbo_);
  glGenFramebuffers(1, &readFbo_);
  // A sampler object overrides the filter and wrap settings stored in a texture. Unit 0 is the one
  // in use, matching the single texture stage.
  glBindSampler(0, sampler_);
  // The 1x1 size is a placeholder: ApplyParams calls Allocate on an existing surface and gives it
  // the real size. The final false keeps it out of the default-pool count, which would otherwise
  // make every Reset fail.
  backBuffer_ = ComPtr<Surface>::Attach(
      new Surface(this, Surface::Kind::kBackBuffer, 1, 1, D3DFMT_X8R8G8B8, false));
  return ApplyParams(params);
}

// Shared by Init and Reset. The order is fixed: window first, then params_, then the back buffer
// and depth surface, then the states, and BindTarget last, because each step reads what the
// earlier ones set.
HRESULT Device::ApplyParams(const D3DPRESENT_PARAMETERS& requested) {
  D3DPRESENT_PARAMETERS params = requested;
  // An unknown format means the desktop's own; if that cannot be found either, X8R8G8B8 is used.
  if (params.BackBufferFormat == D3DFMT_UNKNOWN) {
    D3DDISPLAYMODE desktopMode{};
    params.BackBufferFormat =
        platform::screen::DesktopMode(&desktopMode) && desktopMode.Format != D3DFMT_UNKNOWN
            ? desktopMode.Format
            : D3DFMT_X8R8G8B8;
  }
  if (const HRESULT hr = window_.ApplyPresentation(params); FAILED(hr)) return hr;
  // Stored only after the window accepted the parameters, so a refusal leaves the old ones in
  // force, and before Allocate, because CanDrawInWindow compares the window with params_.
  params_ = params;
  if (params.BackBufferCount == 0) params_.BackBufferCount = 1;
  MakeCurrent();
  inScene_ = false;
  // Cleared before CanDrawInWindow is asked below; a flag left from before the Reset would keep
  // the back buffer a texture.
  backBufferStaysTexture_ = false;
  backBuffer_->Allocate(params.BackBufferWidth, params.BackBufferHeight, params.BackBufferFormat,
                        CanDrawInWindow());
  if (params.EnableAutoDepthStencil) {
    // An existing depth surface is given new storage in place, so the object stays the same across
    // a Reset. Like the back buffer, it is created outside the default-pool count.
    if (autoDepth_)
      autoDepth_->Allocate(params.BackBufferWidth, params.BackBufferHeight, D3DFMT_D16);
    else
      autoDepth_ =
          ComPtr<Surface>::Attach(new Surface(this, Surface::Kind::kDepth, params.BackBufferWidth,
                                              params.BackBufferHeight, D3DFMT_D16, false));
  } else {
    autoDepth_ = nullptr;
  }
  // The request for vertical sync sits in a different field for each mode: the swap effect in a
  // window, the presentation interval in full screen.
  const bool vsync = params.Windowed
                         ? params.SwapEffect == D3DSWAPEFFECT_COPY_VSYNC
                         : params.FullScreen_PresentationInterval == D3DPRESENT_INTERVAL_ONE;
  SDL_GL_SetSwapInterval(vsync ? 1 : 0);
  DefaultStates();
  // Runs after DefaultStates and binds the back buffer anew, whatever target was in force before,
  // with a viewport over its new size.
  return BindTarget(backBuffer_.Get(), autoDepth_.Get());
}

// Needs autoDepth_ settled, since its presence is an input to the default render states. Texture,
// buffers and vertex format are dropped, so the program must set them again after a Reset.
void Device::DefaultStates() {
  platform::facts::SetDefaultStates(renderStates_, stageStates_, static_cast<bool>(autoDepth_));
  world_ = view_ = projection_ = Identity();
  texture_ = nullptr;
  stream_ = nullptr;
  indices_ = nullptr;
  fvf_ = 0;
}

// Only the fields set below carry information; the rest read as zero.
HRESULT Device::GetDeviceCaps(D3DCAPS8* caps) {
  if (!caps) return D3DERR_INVALIDCALL;
  *caps = D3DCAPS8{};
  caps->DeviceType = D3DDEVTYPE_HAL;
  caps->AdapterOrdinal = D3DADAPTER_DEFAULT;
  caps->TextureCaps = 0;  // any texture size
  caps->MaxTextureWidth = static_cast<DWORD>(maxTextureSize_);
  caps->MaxTextureHeight = static_cast<DWORD>(maxTextureSize_);
  return D3D_OK;
}

// Refusals come first, so a rejected call changes nothing. defaultPoolObjects_ is kept by Register
// and Unregister, and a depth surface from CreateDepthStencilSurface counts towards it while the
// automatic one does not.
HRESULT Device::Reset(D3DPRESENT_PARAMETERS* params) {
  if (!params) return D3DERR_INVALIDCALL;
  if (window_.State() == D3DERR_DEVICELOST) return D3DERR_DEVICELOST;
  if (const HRESULT hr = platform::screen::CheckPresentation(*params); FAILED(hr)) return hr;
  // As in Direct3D, what lives in the default pool must be released first.
  if (defaultPoolObjects_ > 0) return D3DERR_INVALIDCALL;
  const HRESULT hr = ApplyParams(*params);
  // The window watch is told only of a Reset that succeeded.
  if (SUCCEEDED(hr)) window_.ResetDone();
  return hr;
}

// Shows a frame in one of two ways: a back buffer in the window is just swapped, one in a texture
// is first copied into the window. Afterwards the back buffer may change places, so framebuffer
// and clip origin are set again at the end.
HRESULT Device::Present(const RECT* source, const RECT* dest, HWND destWindowOverride,
                        const void* /*dirtyRegion: the whole window is redrawn*/) {
  if (inScene_ || destWindowOverride) return D3DERR_INVALIDCALL;
  // Any state other than D3D_OK is reported as lost; TestCooperativeLevel returns the exact one.
  if (window_.State() != D3D_OK) return D3DERR_DEVICELOST;
  SDL_Window* window = window_.Window();
  if (!window) return D3DERR_INVALIDCALL;
  MakeCurrent();
  int drawableWidth = 0, drawableHeight = 0;
  // The drawable size is in pixels, which on a high-density screen differs from the window size
  // SDL gives in screen units.
  SDL_GL_GetDrawableSize(window, &drawableWidth, &drawableHeight);
  const RECT whole{0, 0, static_cast<LONG>(backBuffer_->width()),
                   static_cast<LONG>(backBuffer_->height())};
  const RECT src = source ? *source : whole;
  // Without a destination the frame fills the window: a 640x480 back buffer in a 1280x960 drawable
  // is doubled each way.
  const RECT dst = dest ? *dest : RECT{0, 0, drawableWidth, drawableHeight};
  auto same = [](const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
  };
  // A frame drawn in the window is shown as it stands; any other rectangles need the copy.
  if (backBuffer_->inWindow() && !(same(src, whole) && same(dst, whole))) MoveBackBufferToTexture();
  // Tested again because MoveBackBufferToTexture may just have changed the answer; in that case
  // the copy is due now.
  if (!backBuffer_->inWindow()) CopyToWindow(src, dst, drawableHeight);
  SDL_GL_SwapWindow(window);
  // The back buffer's pixels are undefined after Present, so it goes back into the window (say
  // after a resize) without a copy.
  if (!backBuffer_->inWindow() && CanDrawInWindow())
    backBuffer_->Allocate(backBuffer_->width(), backBuffer_->height(), backBuffer_->format(), true);
  // CopyToWindow leaves the window bound for drawing, and Allocate may have moved the target, so
  // the binding is worked out afresh.
  glBindFramebuffer(GL_FRAMEBUFFER, TargetFramebuffer());
  SetClipOrigin();
  return D3D_OK;
}

// The answer can change between frames, as the window is resized or a depth surface is bound, so
// it is asked again and not cached.
bool Device::CanDrawInWindow() const {
  SDL_Window* window = window_.Window();
  if (!clipControl_ || !windowTrueColour_ || backBufferStaysTexture_ ||
      params_.EnableAutoDepthStencil || !window)
    return false;
  int width = 0, height = 0;
  SDL_GL_GetDrawableSize(window, &width, &height);
  // The match must be exact: drawing straight into the window leaves no step that could scale the
  // frame.
  return static_cast<UINT>(width) == params_.BackBufferWidth &&
         static_cast<UINT>(height) == params_.BackBufferHeight;
}

// The context must already be current. The window's pixels are blitted into the new texture, and
// if the back buffer is the target, drawing carries on there.
void Device::MoveBackBufferToTexture() {
  const auto width = static_cast<GLint>(backBuffer_->width());
  const auto height = static_cast<GLint>(backBuffer_->height());
  // After this, inWindow() is false and colorTexture() names the new texture; the window's own
  // pixels are untouched and still there to read.
  backBuffer_->Allocate(backBuffer_->width(), backBuffer_->height(), backBuffer_->format(), false);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  // readFbo_ serves as the destination here, so that the attachments of drawFbo_, which may belong
  // to another target, are left alone.
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, readFbo_);
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                         backBuffer_->colorTexture(), 0);
  // Blits obey the scissor test, so a rectangle left enabled would cut the copy short.
  glDisable(GL_SCISSOR_TEST);
  // The window's rows run bottom first, the texture's top first.
  glBlitFramebuffer(0, 0, width, height, 0, height, width, 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glBindFramebuffer(GL_FRAMEBUFFER, drawFbo_);
  // drawFbo_ may still hold the attachments of an earlier target. The depth attachment is removed
  // because a back buffer in the window has no depth surface bound with it.
  if (target_ == backBuffer_) {
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                           backBuffer_->colorTexture(), 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, TargetFramebuffer());
  SetClipOrigin();
}

void Device::CopyToWindow(const RECT& src, const RECT& dst, int drawableHeight) {
  glBindFramebuffer(GL_READ_FRAMEBUFFER, readFbo_);
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                         backBuffer_->colorTexture(), 0);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  glDisable(GL_SCISSOR_TEST);
  // Equal sizes copy pixel for pixel; linear filtering is kept for real scaling. The destination
  // is flipped below: with a drawable 480 high, rows 0 to 100 go to GL y 480 down to 380.
  const bool sameSize =
      src.right - src.left == dst.right - dst.left && src.bottom - src.top == dst.bottom - dst.top;
  // The window's rows run bottom first: its top row takes the back buffer's first row.
  glBlitFramebuffer(src.left, src.top, src.right, src.bottom, dst.left, drawableHeight - dst.top,
                    dst.right, drawableHeight - dst.bottom, GL_COLOR_BUFFER_BIT,
                    sameSize ? GL_NEAREST : GL_LINEAR);
}

// Vertices are flipped for textures, whose first row is the top one; the upper-left origin undoes
// that flip in the window. Call it whenever target_ or its place changes.
void Device::SetClipOrigin() {
  const bool upperLeft = target_ && target_->inWindow();
  // upperLeft_ mirrors the GL state, so an unchanged origin costs no call. Without clip control
  // the back buffer never lives in the window, and GL's default origin fits.
  if (!clipControl_ || upperLeft == upperLeft_) return;
  glClipControl(upperLeft ? GL_UPPER_LEFT : GL_LOWER_LEFT, GL_NEGATIVE_ONE_TO_ONE);
  upperLeft_ = upperLeft;
}

HRESULT Device::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                              D3DPOOL pool, IDirect3DTexture8** texture) {
  if (!texture) return D3DERR_INVALIDCALL;
  if (const HRESULT hr = platform::facts::CheckTexture(width, height, levels, usage, format, pool,
                                                       static_cast<UINT>(maxTextureSize_), false);
      FAILED(hr))
    return hr;
  // Zero levels asks for the whole mipmap chain. It is resolved after CheckTexture, which sees the
  // number as the caller gave it.
  if (levels == 0) levels = platform::facts::MipChainLength(width, height);
  MakeCurrent();
  auto created =
      ComPtr<Texture>::Attach(new Texture(this, width, height, levels, usage, format, pool));
  // On failure the local pointer releases the half-made texture and the caller's pointer stays
  // unwritten. On success AddRef gives the caller a reference of its own before the local one
  // ends.
  if (const HRESULT hr = created->Create(); FAILED(hr)) return hr;
  *texture = created.Get();
  (*texture)->AddRef();
  return D3D_OK;
}

HRESULT Device::CreateVertexBuffer(UINT length, DWORD /*usage: every buffer is writable*/,
                                   DWORD /*fvf: the stride comes with SetStreamSource*/,
                                   D3DPOOL pool, IDirect3DVertexBuffer8** buffer) {
  if (!buffer || length == 0) return D3DERR_INVALIDCALL;
  MakeCurrent();
  // Vertex and index buffers share one template; a vertex buffer has no index format and passes
  // D3DFMT_UNKNOWN.
  auto created = ComPtr<VertexBuffer>::Attach(
      new VertexBuffer(this, length, D3DFMT_UNKNOWN, pool == D3DPOOL_DEFAULT));
  if (const HRESULT hr = created->Create(); FAILED(hr)) return hr;
  *buffer = created.Get();
  (*buffer)->AddRef();
  return D3D_OK;
}

HRESULT Device::CreateIndexBuffer(UINT length, DWORD /*usage: every buffer is writable*/,
                                  D3DFORMAT format, D3DPOOL pool, IDirect3DIndexBuffer8** buffer) {
  // The format fixes the size of an index, two or four bytes, so nothing else is accepted.
  if (!buffer || length == 0 || (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32))
    return D3DERR_INVALIDCALL;
  MakeCurrent();
  auto created =
      ComPtr<IndexBuffer>::Attach(new IndexBuffer(this, length, format, pool == D3DPOOL_DEFAULT));
  if (const HRESULT hr = created->Create(); FAILED(hr)) return hr;
  *buffer = created.Get();
  (*buffer)->AddRef();
  return D3D_OK;
}

HRESULT Device::CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
                                          D3DMULTISAMPLE_TYPE multiSample,
                                          IDirect3DSurface8** surface) {
  if (!surface || width == 0 || height == 0 || format != D3DFMT_D16 ||
      multiSample != D3DMULTISAMPLE_NONE)
    return D3DERR_INVALIDCALL;
  if (width > static_cast<UINT>(maxTextureSize_) || height > static_cast<UINT>(maxTextureSize_))
    return D3DERR_INVALIDCALL;
  // The new surface goes straight to the caller with its first reference, hence no AddRef. It
  // counts as a default-pool object, so it must be released before Reset.
  MakeCurrent();
  *surface = new Surface(this, Surface::Kind::kDepth, width, height, format, true);
  return D3D_OK;
}

// Tries the pair on GL first and changes target_ and depth_ only once the framebuffer is complete;
// a failure puts the previous attachments back. `color` must not be null, `depth` may be.
HRESULT Device::BindTarget(Surface* color, Surface* depth) {
  MakeCurrent();
  // The window's framebuffer has no depth surface of ours: such a pair draws in a texture.
  if (color == backBuffer_.Get() && depth) {
    // Set even when the back buffer is a texture already: it stops Present from moving it back
    // into the window while a depth surface is in use.
    backBufferStaysTexture_ = true;
    if (color->inWindow()) MoveBackBufferToTexture();
  }
  if (color->inWindow()) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  } else {
    glBindFramebuffer(GL_FRAMEBUFFER, drawFbo_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                           color->colorTexture(), static_cast<GLint>(color->level()));
    // Renderbuffer 0 detaches whatever depth surface the previous target used.
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER,
                              depth ? depth->renderbuffer() : 0);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
      // Back to the target in force.
      if (target_ && !target_->inWindow()) {
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                               target_->colorTexture(), static_cast<GLint>(target_->level()));
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER,
                                  depth_ ? depth_->renderbuffer() : 0);
      }
      glBindFramebuffer(GL_FRAMEBUFFER, TargetFramebuffer());
      return D3DERR_INVALIDCALL;
    }
  }
  target_ = ComPtr<Surface>(color);
  depth_ = ComPtr<Surface>(depth);
  // Must follow the assignment above, since it reads target_.
  SetClipOrigin();
  // A new target gets a viewport over all of it.
  glViewport(0, 0, static_cast<GLsizei>(color->width()), static_cast<GLsizei>(color->height()));
  return D3D_OK;
}

// The two null pointers differ: a null colour target keeps the present one, a null depth surface
// unbinds depth.
HRESULT Device::SetRenderTarget(IDirect3DSurface8* renderTarget, IDirect3DSurface8* depthStencil) {
  // Only this device hands out surfaces to the program, so the casts are safe.
  auto* color = renderTarget ? static_cast<Surface*>(renderTarget) : target_.Get();
  auto* depth = static_cast<Surface*>(depthStencil);
  if (!color || !color->IsRenderTarget() || color->level() != 0) return D3DERR_INVALIDCALL;
  // The depth surface may be larger than the target but not smaller: a 640x480 target takes a
  // 1024x512 depth surface and refuses a 640x400 one.
  if (depth && (depth->kind() != Surface::Kind::kDepth || depth->width() < color->width() ||
                depth->height() < color->height()))
    return D3DERR_INVALIDCALL;
  return BindTarget(color, depth);
}

HRESULT Device::GetRenderTarget(IDirect3DSurface8** renderTarget) {
  if (!renderTarget) return D3DERR_INVALIDCALL;
  *renderTarget = target_.Get();
  // The caller gets a reference of its own and must release it.
  target_->AddRef();
  return D3D_OK;
}

HRESULT Device::GetDepthStencilSurface(IDirect3DSurface8** depthStencil) {
  if (!depthStencil) return D3DERR_INVALIDCALL;
  *depthStencil = depth_.Get();
  // The caller's pointer has been set to null by now, so it holds no stale value when there is no
  // depth surface.
  if (!depth_) return D3DERR_NOTFOUND;
  depth_->AddRef();
  return D3D_OK;
}

// Scenes do not nest. Moving the back buffer here, before anything is drawn, lets the whole frame
// go to one place.
HRESULT Device::BeginScene() {
  if (inScene_) return D3DERR_INVALIDCALL;
  // A window resized since the last frame no longer fits the back buffer.
  if (backBuffer_->inWindow() && !CanDrawInWindow() && MakeCurrent()) MoveBackBufferToTexture();
  inScene_ = true;
  return D3D_OK;
}

HRESULT Device::EndScene() {
  if (!inScene_) return D3DERR_INVALIDCALL;
  inScene_ = false;
  return D3D_OK;
}

// Checks everything before touching GL, then clears the whole target or each rectangle clipped to
// it.
HRESULT Device::Clear(DWORD count, const RECT* rects, DWORD flags, D3DCOLOR color, float z,
                      DWORD /*stencil: there is no stencil buffer*/) {
  if ((flags & ~(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER)) != 0) return D3DERR_INVALIDCALL;
  if ((flags & D3DCLEAR_ZBUFFER) && !depth_) return D3DERR_INVALIDCALL;
  if (count > 0 && !rects) return D3DERR_INVALIDCALL;
  MakeCurrent();
  GLbitfield mask = 0;
  if (flags & D3DCLEAR_TARGET) {
    mask |= GL_COLOR_BUFFER_BIT;
    // The colour is packed as ARGB: 0xFF336699 gives red 0.2, green 0.4, blue 0.6 and alpha 1.0.
    glClearColor(static_cast<float>((color >> 16) & 0xFF) / 255.0f,
                 static_cast<float>((color >> 8) & 0xFF) / 255.0f,
                 static_cast<float>(color & 0xFF) / 255.0f,
                 static_cast<float>(color >> 24) / 255.0f);
  }
  if (flags & D3DCLEAR_ZBUFFER) {
    mask |= GL_DEPTH_BUFFER_BIT;
    glClearDepth(std::clamp(z, 0.0f, 1.0f));
    glDepthMask(GL_TRUE);  // a clear writes depth whatever ZWRITEENABLE says
  }
  if (mask == 0) return D3D_OK;
  const auto width = static_cast<LONG>(target_->width());
  const auto height = static_cast<LONG>(target_->height());
  if (count == 0) {
    // glClear obeys the scissor test, so clearing the whole target needs it off.
    glDisable(GL_SCISSOR_TEST);
    glClear(mask);
  } else {
    glEnable(GL_SCISSOR_TEST);
    for (DWORD i = 0; i < count; ++i) {
      // Rectangles may reach past the target: on one 640 wide, left -10 and right 50 become 0 and
      // 50.
      const LONG left = std::clamp(rects[i].left, 0, width);
      const LONG top = std::clamp(rects[i].top, 0, height);
      const LONG right = std::clamp(rects[i].right, 0, width);
      const LONG bottom = std::clamp(rects[i].bottom, 0, height);
      // Skips empty or inverted rectangles. A negative size would make glScissor fail and leave
      // the previous rectangle in force for the clear. The clip origin does not affect glScissor,
      // so the window needs its y turned: with height 480, top 10 and bottom 30 start at y 450.
      if (left >= right || top >= bottom) continue;
      // Texture rows run top first, the window's bottom first.
      glScissor(left, target_->inWindow() ? height - bottom : top, right - left, bottom - top);
      glClear(mask);
    }
    glDisable(GL_SCISSOR_TEST);
  }
  return D3D_OK;
}

// World, view and projection are kept apart, each replaced whole; any other transform is refused.
HRESULT Device::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) {
  if (!matrix) return D3DERR_INVALIDCALL;
  switch (state) {
    case D3DTS_WORLD:
      world_ = *matrix;
      return D3D_OK;
    case D3DTS_VIEW:
      view_ = *matrix;
      return D3D_OK;
    case D3DTS_PROJECTION:
      projection_ = *matrix;
      return D3D_OK;
  }
  return D3DERR_INVALIDCALL;
}

HRESULT Device::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
  // The check also guards the array, which is indexed by the state number itself.
  if (!platform::facts::IsRenderState(state)) return D3DERR_INVALIDCALL;
  renderStates_[state] = value;
  return D3D_OK;
}

HRESULT Device::GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) {
  if (!platform::facts::IsRenderState(state) || !value) return D3DERR_INVALIDCALL;
  *value = renderStates_[state];
  return D3D_OK;
}

// A null texture unbinds the current one. The pointer held in texture_ keeps a bound texture alive
// after the program releases it.
HRESULT Device::SetTexture(DWORD stage, IDirect3DBaseTexture8* texture) {
  if (stage != 0) return D3DERR_INVALIDCALL;  // one texture stage
  // Only this device hands out textures to the program.
  texture_ = ComPtr<Texture>(static_cast<Texture*>(texture));
  return D3D_OK;
}

HRESULT Device::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
  if (!platform::facts::IsStageState(stage, type)) return D3DERR_INVALIDCALL;
  stageStates_[type] = value;
  return D3D_OK;
}

HRESULT Device::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) {
  if (!platform::facts::IsStageState(stage, type) || !value) return D3DERR_INVALIDCALL;
  *value = stageStates_[type];
  return D3D_OK;
}

// fvf_ is zero after creation and Reset, so the format has to be set again each time.
HRESULT Device::SetVertexShader(DWORD handle) {
  if (handle != kFvf) return D3DERR_INVALIDCALL;  // the one vertex layout the engine draws
  fvf_ = handle;
  return D3D_OK;
}

// The stride is stored as given, and a null buffer unbinds the stream.
HRESULT Device::SetStreamSource(UINT stream, IDirect3DVertexBuffer8* buffer, UINT stride) {
  if (stream != 0) return D3DERR_INVALIDCALL;
  stream_ = ComPtr<VertexBuffer>(static_cast<VertexBuffer*>(buffer));
  stride_ = stride;
  return D3D_OK;
}

HRESULT Device::SetIndices(IDirect3DIndexBuffer8* buffer, UINT baseVertexIndex) {
  indices_ = ComPtr<IndexBuffer>(static_cast<IndexBuffer*>(buffer));
  baseVertex_ = baseVertexIndex;
  return D3D_OK;
}

// `argb` must have room for width * height texels; they arrive top row first from either source.
void Device::ReadColor(GLuint texture, UINT level, UINT width, UINT height, std::uint32_t* argb) {
  MakeCurrent();
  if (texture == 0) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  } else {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, readFbo_);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture,
                           static_cast<GLint>(level));
  }
  // Texels are four bytes, so rows are aligned as they stand and no padding appears between them.
  // On a little-endian machine, BGRA bytes read as 32-bit ARGB values.
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height), GL_BGRA,
               GL_UNSIGNED_BYTE, argb);
  // Detached, so that a texture deleted later does not keep its storage through the framebuffer.
  if (texture != 0)
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  // Swaps the rows in pairs from the outside in. With height 5, rows 0 and 4 then 1 and 3 change
  // places, and the middle row stays.
  if (texture == 0)
    for (UINT y = 0; y < height / 2; ++y)
      std::swap_ranges(argb + std::size_t{y} * width, argb + std::size_t{y + 1} * width,
                       argb + std::size_t{height - 1 - y} * width);
  // Binding GL_FRAMEBUFFER sets both the read and the draw binding, which ends the use of readFbo_
  // or the window for reading.
  glBindFramebuffer(GL_FRAMEBUFFER, TargetFramebuffer());
}

void Device::WriteColor(GLuint texture, UINT level, UINT width, UINT height,
                        const std::uint32_t* argb) {
  MakeCurrent();
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  const auto w = static_cast<GLsizei>(width), h = static_cast<GLsizei>(height);
  // A texture already stores its rows top first, so the texels go in unturned and no framebuffer
  // binding changes.
  if (texture != 0) {
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexSubImage2D(GL_TEXTURE_2D, static_cast<GLint>(level), 0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE,
                    argb);
    return;
  }
  // The window takes the texels through a texture of their own, turned upside down.
  GLuint staging = 0;
  glGenTextures(1, &staging);
  glBindTexture(GL_TEXTURE_2D, staging);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, argb);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, readFbo_);
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, staging, 0);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  glDisable(GL_SCISSOR_TEST);
  glBlitFramebuffer(0, 0, w, h, 0, h, w, 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  // Deleted while readFbo_ is still bound, which makes GL detach it as well; after a rebind the
  // attachment would keep its storage alive.
  glDeleteTextures(1, &staging);
  glBindFramebuffer(GL_FRAMEBUFFER, TargetFramebuffer());
}

}  // namespace platform::gl
