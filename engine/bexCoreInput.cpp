// bexCoreInput.cpp - the input event queue and the system cursor.
#include <cmath>

#include "bexCore.h"

namespace {

// Turns raw input into queued records and keeps the latest key, mouse position and wheel total
// beside them. Inp_QueueEvent completes a record with the character, the modifier flags and a
// position inside the picture, then appends it; Inp_NextEvent hands records out oldest first.
// Records last until Inp_DiscardEvents, which the frame loop calls after each frame, so they must
// be read before that.
std::int32_t HeldFlags(const BYTE state[256]) {
  struct KeyFlag {
    int key;
    std::int32_t flag;
  };
  static constexpr KeyFlag kKeyFlags[] = {
      {VK_SHIFT, EVF_SHIFT},      {VK_CONTROL, EVF_CTRL},      {VK_MENU, EVF_ALT},
      {VK_CAPITAL, EVF_CAPSLOCK}, {VK_SCROLL, EVF_SCROLLLOCK}, {VK_NUMLOCK, EVF_NUMLOCK},
  };
  std::int32_t flags = 0;
  for (const KeyFlag& k : kKeyFlags)
    if (state[k.key] & 0x80) flags |= k.flag;
  return flags;
}

// Round to the nearest integer, halves to the even neighbour.
LONG RoundEven(float value) {
  return static_cast<LONG>(std::nearbyint(value));
}

}  // namespace

bool TbexCore::Inp_NextEvent(TbexInputRec& event) {
  if (events.empty()) return false;
  event = *events.front();
  events.pop_front();
  return true;
}

void TbexCore::Inp_PlaceCursor(float x, float y) {
  POINT point{RoundEven(x), RoundEven(y)};
  Win().ClientToScreen(hWnd, &point);
  Win().SetCursorPos(point.x, point.y);
}

void TbexCore::Inp_QueueEvent(std::int32_t kind, std::int32_t key, std::int32_t scanCode,
                              std::int32_t flags, std::int32_t x, std::int32_t y) {
  auto event = std::make_unique<TbexInputRec>();
  event->kind = kind;
  event->charCode = 0;

  BYTE state[256]{};
  Win().GetKeyboardState(state);

  if (kind == EV_KEY_DOWN || kind == EV_KEY_UP) {
    WORD chars = 0;
    Win().ToAscii(static_cast<UINT>(key), static_cast<UINT>(scanCode), state, &chars, 0);
    event->charCode = chars;
  }

  // For the wheel, key carries the notch count and the position arrives in screen coordinates,
  // unlike the other mouse messages.
  if (kind == EV_WHEEL) {
    event->key = 0;
    event->wheelDelta = key;
    POINT point{x, y};
    Win().ScreenToClient(hWnd, &point);
    x = point.x;
    y = point.y;
  } else {
    event->key = key;
    event->wheelDelta = 0;
  }

  if (kind == EV_BUTTON_DOWN) {
    Win().SetCapture(hWnd);
    mouseCaptured = true;
  }
  // The release is reported at the last recorded position, not where the message came from. After
  // a drag to x = 900 in a picture 800 wide, mouseX is 799 and the cursor is put back there.
  if (kind == EV_BUTTON_UP) {
    Win().ReleaseCapture();
    Inp_PlaceCursor(mouseX, mouseY);
    x = RoundEven(mouseX);
    y = RoundEven(mouseY);
    mouseCaptured = false;
  }

  event->flags = flags | HeldFlags(state);

  if (kind == EV_KEY_DOWN || kind == EV_KEY_UP) {
    event->x = mouseX;
    event->y = mouseY;
  } else {
    if (x < 0) x = 0;
    if (y < 0) y = 0;
    if (x >= width) x = width - 1;
    if (y >= height) y = height - 1;
    event->x = static_cast<float>(x);
    event->y = static_cast<float>(y);
  }

  // The record lives on the heap, so this reference stays valid when its owning pointer moves into
  // the queue.
  const TbexInputRec& queued = *event;
  events.push_back(std::move(event));

  if (kind == EV_KEY_DOWN || kind == EV_BUTTON_DOWN) {
    lastKey = queued.key;
    lastChar = queued.charCode;
  } else if (kind == EV_MOUSE_MOVE) {
    mouseX = queued.x;
    mouseY = queued.y;
  } else if (kind == EV_WHEEL) {
    wheel += queued.wheelDelta;
  }
}

void TbexCore::Inp_DiscardEvents() {
  events.clear();
  lastChar = 0;
  lastKey = 0;
  wheel = 0;
}
