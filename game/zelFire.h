// zelFire.h - everything that gives light: candles, the player's lighter and the window.
//
// Fire objects share a position, a lit flag (which moths look for), a flicker clock and a glowing
// halo. They are made with Create, which runs the most derived CreateHalo once the object exists:
// a window never gets a halo.
#pragma once

#include <memory>

#include "bexSprite.h"

class TFireObject {
 public:
  virtual ~TFireObject() = default;
  TFireObject(const TFireObject&) = delete;
  TFireObject& operator=(const TFireObject&) = delete;

  virtual void CreateHalo();
  virtual void SetLit(bool value);
  virtual void Render();
  virtual void Update(double dt);

  float flicker = -1;  // >= 0 while the flame flickers, < 0 between flickers
  std::unique_ptr<TbexSprite> halo;
  bool lit = false;
  float x;
  float y;

 protected:
  TFireObject(float x, float y);
  // Builds a fire object of class T at (x, y) and gives it the halo of its own class.
  template <class T>
  static std::unique_ptr<T> Make(float x, float y) {
    std::unique_ptr<T> object(new T(x, y));
    object->CreateHalo();
    object->Init();
    return object;
  }
  // The subclass's own construction after the halo: sprites, then SetLit.
  virtual void Init() = 0;
  // The flame of a candle or lighter: squashed to 80 % of its height while flickering.
  void RenderFlame(TbexSprite& flame);
};

class TCandle : public TFireObject {
 public:
  static std::unique_ptr<TCandle> Create(float x, float y) { return Make<TCandle>(x, y); }
  void Render() override;

  std::unique_ptr<TbexSprite> baseSprite;
  std::unique_ptr<TbexSprite> bodySprite;
  std::unique_ptr<TbexSprite> flameSprite;

 private:
  friend class TFireObject;
  using TFireObject::TFireObject;
  void Init() override;
};

// The lighter's gas gauge: shows the bottom rows of its picture as the gas runs out.
class TGasSprite : public TbexSprite {
 public:
  TGasSprite();
  void SetLevel(double value);

  double level = 1;
  std::int32_t maxHeight = 30;
};

class TLighter : public TFireObject {
 public:
  static std::unique_ptr<TLighter> Create(float x, float y) { return Make<TLighter>(x, y); }
  void SetLit(bool value) override;
  void Render() override;
  void Update(double dt) override;

  std::unique_ptr<TbexSprite> bodySprite;
  std::unique_ptr<TbexSprite> flameSprite;
  std::unique_ptr<TGasSprite> gas;

 private:
  friend class TFireObject;
  using TFireObject::TFireObject;
  void Init() override;
};

class TWindow : public TFireObject {
 public:
  static std::unique_ptr<TWindow> Create(float x, float y) { return Make<TWindow>(x, y); }
  void CreateHalo() override;
  void Render() override;

  std::unique_ptr<TbexSprite> sprite;

 private:
  friend class TFireObject;
  using TFireObject::TFireObject;
  void Init() override;
};
