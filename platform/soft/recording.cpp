// recording.cpp - recording a frame's clears and draws, and running them band by band.
#include "recording.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "bands.h"

namespace platform::soft {

namespace {

struct Vertex {
  float x, y, z;
  std::uint32_t colour;
  float u, v;
};
static_assert(sizeof(Vertex) == 24);

// Bands per thread: more bands than threads lets a thread that finishes early take another,
// when the work is not spread evenly over the rows; each band repeats the setup of the
// triangles that reach it.
constexpr int kBandsPerThread = 2;
constexpr int kMinRowsPerBand = 8;
constexpr int kMaxBands = 256;
constexpr std::uint32_t kNoCommand = 0xFFFFFFFF;

}  // namespace

void FrameRecording::Start(const ColourTarget& colour, const DepthTarget& depth, bool oneBand) {
  started_ = true;
  colour_ = colour;
  depth_ = depth;
  const int threads = BandThreads();
  bands_ = oneBand || threads == 1
               ? 1
               : std::clamp(std::min(threads * kBandsPerThread, colour.height / kMinRowsPerBand), 1,
                            kMaxBands);
  if (bandChains_.size() < static_cast<std::size_t>(bands_)) bandChains_.resize(bands_);
}

void FrameRecording::AddToBands(std::uint32_t c) {
  const Chain& chain = chains_[c];
  const int first = std::max(chain.rowFirst, 0);
  const int last = std::min(chain.rowLast, colour_.height - 1);
  if (first > last) return;
  // The band holding a row: BandFirst rises with the band, so start from the even guess and
  // step to the band whose rows contain it.
  const auto bandOf = [&](int row) {
    int band = static_cast<int>(std::int64_t{row} * bands_ / colour_.height);
    while (band + 1 < bands_ && BandFirst(band + 1) <= row) ++band;
    while (BandFirst(band) > row) --band;
    return band;
  };
  for (int band = bandOf(first), end = bandOf(last); band <= end; ++band) {
    bandChains_[static_cast<std::size_t>(band)].push_back(c);
  }
}

void FrameRecording::AddClear(DWORD count, const RECT* rects, DWORD flags, std::uint32_t colour,
                              std::uint16_t depth) {
  Command clear{};
  clear.isClear = true;
  clear.firstRect = static_cast<std::uint32_t>(rects_.size());
  clear.flags = flags;
  clear.colour = colour;
  clear.depth = depth;
  const RECT whole{0, 0, colour_.width, colour_.height};
  Chain chain{static_cast<std::uint32_t>(commands_.size()), 0, 0, colour_.height, -1};
  for (DWORD i = 0; i < std::max<DWORD>(count, 1); ++i) {
    RECT area = count > 0 ? rects[i] : whole;
    area.left = std::max(area.left, whole.left);
    area.top = std::max(area.top, whole.top);
    area.right = std::min(area.right, whole.right);
    area.bottom = std::min(area.bottom, whole.bottom);
    if (area.top >= area.bottom || area.left >= area.right) continue;
    rects_.push_back(area);
    chain.rowFirst = std::min(chain.rowFirst, static_cast<int>(area.top));
    chain.rowLast = std::max(chain.rowLast, static_cast<int>(area.bottom) - 1);
  }
  clear.rectCount = static_cast<std::uint32_t>(rects_.size()) - clear.firstRect;
  if (clear.rectCount == 0) return;
  commands_.push_back(clear);
  chains_.push_back(chain);
  AddToBands(static_cast<std::uint32_t>(chains_.size() - 1));
}

void FrameRecording::AddDraw(const DrawState& state, std::span<const std::uint32_t> index,
                             const std::uint8_t* vertexBytes, const D3DMATRIX& m) {
  const std::size_t primitiveCount = index.size() / 3;
  if (primitiveCount == 0) return;
  const float halfWidth = colour_.width * 0.5f;
  const float halfHeight = colour_.height * 0.5f;
  // Clip space to the viewport (the whole target). There is no clipping against the near
  // plane: a triangle with a vertex at w <= 0 is dropped (the engine draws with w = 1).
  const auto project = [&](std::uint32_t i, ScreenVertex& out) {
    Vertex in;
    std::memcpy(&in, vertexBytes + std::size_t{i} * sizeof(Vertex), sizeof(Vertex));
    float clip[4];
    for (int c = 0; c < 4; ++c) {
      clip[c] = in.x * m.m[0][c] + in.y * m.m[1][c] + in.z * m.m[2][c] + m.m[3][c];
    }
    if (!(clip[3] > 0.0f)) return false;
    out = ScreenVertex{(clip[0] / clip[3] + 1.0f) * halfWidth,
                       (1.0f - clip[1] / clip[3]) * halfHeight,
                       clip[2] / clip[3],
                       in.colour,
                       in.u,
                       in.v};
    return true;
  };
  // Every vertex the call uses, projected once for all bands; the indices then name them in
  // screen_.
  const auto [lowest, highest] = std::minmax_element(index.begin(), index.end());
  const std::uint32_t first = *lowest;
  const std::size_t used = std::size_t{*highest} - first + 1;
  const std::size_t base = screen_.size();
  screen_.resize(base + used);
  visible_.resize(base + used);
  for (std::size_t i = 0; i < used; ++i) {
    visible_[base + i] = project(static_cast<std::uint32_t>(first + i), screen_[base + i]);
  }
  const std::size_t indexBase = index_.size();
  index_.resize(indexBase + index.size());
  for (std::size_t i = 0; i < index.size(); ++i) {
    index_[indexBase + i] = static_cast<std::uint32_t>(index[i] - first + base);
  }

  Command draw{};
  draw.isClear = false;
  draw.state = state;
  draw.firstLevel = static_cast<std::uint32_t>(levels_.size());
  levels_.insert(levels_.end(), state.levels, state.levels + state.levelCount);
  const auto command = static_cast<std::uint32_t>(commands_.size());
  commands_.push_back(draw);

  // Whether triangle t + 1 shares the diagonal of triangle t, (a, b, c) then (c, d, a): the two
  // may form a rectangle for the fast path.
  const std::uint32_t* local = &index_[indexBase];
  const auto pairsWithNext = [&](std::size_t t) {
    const std::uint32_t* tri = &local[3 * t];
    return t + 1 < primitiveCount && tri[3] == tri[2] && tri[5] == tri[0];
  };
  // The triangles in chains of such pairs (the engine's quads are chains of two), each with the
  // rows it may touch; a band draws only the chains that reach its rows, each exactly as a pass
  // over the whole call would.
  const float targetHeight = float(colour_.height);
  const std::size_t firstTriangle = indexBase / 3;
  for (std::size_t t = 0; t < primitiveCount; ++t) {
    if (t == 0 || !pairsWithNext(t - 1)) {
      if (t > 0) AddToBands(static_cast<std::uint32_t>(chains_.size() - 1));
      chains_.push_back(
          Chain{command, static_cast<std::uint32_t>(firstTriangle + t), 0, colour_.height, -1});
    }
    Chain& chain = chains_.back();
    ++chain.count;
    const std::uint32_t* tri = &local[3 * t];
    float y0 = 1e30f, y1 = -1e30f;
    bool shown = true;
    for (int k = 0; k < 3; ++k) {
      const ScreenVertex& v = screen_[tri[k]];
      shown = shown && visible_[tri[k]] != 0;
      y0 = std::min(y0, v.y);
      y1 = std::max(y1, v.y);
    }
    if (!shown) continue;  // never drawn
    // A row or more of margin: the rectangle path reaches a row beyond its vertices.
    if (!(y1 >= -2.0f && y0 <= targetHeight + 2.0f)) continue;
    chain.rowFirst =
        std::min(chain.rowFirst, static_cast<int>(std::floor(std::max(y0, -2.0f))) - 2);
    chain.rowLast =
        std::max(chain.rowLast, static_cast<int>(std::ceil(std::min(y1, targetHeight + 2))) + 2);
  }
  AddToBands(static_cast<std::uint32_t>(chains_.size() - 1));
}

void FrameRecording::Run(Frame* present) {
  if (!started_) return;
  // The rasterizers, now that levels_ no longer moves; each band starts from a copy.
  rasterizers_.clear();
  for (Command& command : commands_) {
    if (command.isClear) continue;
    command.state.levels = command.state.levelCount > 0 ? &levels_[command.firstLevel] : nullptr;
    command.rasterizer = static_cast<std::uint32_t>(rasterizers_.size());
    rasterizers_.emplace_back(colour_, command.state.depthTest ? depth_ : DepthTarget{},
                              command.state);
  }
  RunBands(bands_, [this, present](int band) { RunBand(band, present); });

  for (int band = 0; band < bands_; ++band) bandChains_[static_cast<std::size_t>(band)].clear();
  commands_.clear();
  chains_.clear();
  index_.clear();
  screen_.clear();
  visible_.clear();
  levels_.clear();
  rects_.clear();
  started_ = false;
  ++epoch_;
}

void FrameRecording::RunBand(int band, Frame* present) {
  const int first = BandFirst(band), last = BandFirst(band + 1) - 1;
  std::optional<Rasterizer> rasterizer;
  std::uint32_t current = kNoCommand;
  for (const std::uint32_t c : bandChains_[static_cast<std::size_t>(band)]) {
    const Chain& chain = chains_[c];
    const Command& command = commands_[chain.command];
    if (command.isClear) {
      ClearRows(command, first, last);
      continue;
    }
    if (chain.command != current) {
      rasterizer.emplace(rasterizers_[command.rasterizer]);
      rasterizer->LimitRows(first, last);
      current = chain.command;
    }
    DrawChain(*rasterizer, chain);
  }
  if (present) {
    const std::size_t from = std::size_t(first) * colour_.width;
    const std::size_t to = std::size_t(last + 1) * colour_.width;
    std::transform(colour_.pixels + from, colour_.pixels + to, present->pixels.begin() + from,
                   [](std::uint32_t c) { return c | 0xFF000000u; });
  }
}

void FrameRecording::ClearRows(const Command& clear, int first, int last) const {
  for (std::uint32_t r = 0; r < clear.rectCount; ++r) {
    const RECT& area = rects_[clear.firstRect + r];
    for (LONG y = std::max<LONG>(area.top, first); y < std::min<LONG>(area.bottom, last + 1); ++y) {
      if (clear.flags & D3DCLEAR_TARGET) {
        std::uint32_t* row = colour_.pixels + std::size_t(y) * colour_.width;
        std::fill(row + area.left, row + area.right, clear.colour);
      }
      if (clear.flags & D3DCLEAR_ZBUFFER) {
        std::uint16_t* row = depth_.values + std::size_t(y) * depth_.width;
        std::fill(row + area.left, row + area.right, clear.depth);
      }
    }
  }
}

void FrameRecording::DrawChain(Rasterizer& rasterizer, const Chain& chain) const {
  const auto at = [&](std::uint32_t i, ScreenVertex& out) {
    out = screen_[i];
    return visible_[i] != 0;
  };
  ScreenVertex v[4];
  const std::size_t end = std::size_t{chain.first} + chain.count;
  for (std::size_t t = chain.first; t < end; ++t) {
    const std::uint32_t* tri = &index_[3 * t];
    if (!at(tri[0], v[0]) || !at(tri[1], v[1]) || !at(tri[2], v[2])) continue;
    // Within a chain every triangle but the last pairs with the next.
    if (t + 1 < end && at(tri[4], v[3]) && rasterizer.Rectangle(v[0], v[1], v[2], v[3])) {
      ++t;
      continue;
    }
    rasterizer.Triangle(v[0], v[1], v[2]);
  }
}

}  // namespace platform::soft
