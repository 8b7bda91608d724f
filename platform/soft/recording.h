// recording.h - a frame's clears and draws, kept until something needs their pixels, then run
// once band by band.
//
// The device records each call (projected vertices, resolved state, texture levels) instead of
// drawing it, and runs the recording when its pixels are wanted: at Present, before a lock, a
// read, a render-target switch, a Reset or the device's end, and before a texture the
// recording samples is changed or destroyed. A run cuts the target into bands of rows; each band
// runs every recorded call in order on its own rows, on one thread, so the pixels are those of
// drawing call after call on one thread. All storage is kept from run to run: a steady frame
// allocates nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/d3d8.h"
#include "platform/soft.h"
#include "raster.h"

namespace platform::soft {

class FrameRecording {
 public:
  // Stamp of the open recording: a pixel store marked with it is read or written by recorded
  // work, so touching that store has to run the recording first.
  std::uint64_t epoch() const { return epoch_; }
  bool started() const { return started_; }

  // Opens a recording into these targets (depth.values may be null). oneBand: the calls read
  // the target they write, so they run in one pass over all rows.
  void Start(const ColourTarget& colour, const DepthTarget& depth, bool oneBand);

  // A clear of the rectangles (all of the target when count is 0), each clipped to the target.
  void AddClear(DWORD count, const RECT* rects, DWORD flags, std::uint32_t colour,
                std::uint16_t depth);
  // A triangle list: index names vertices of vertexBytes (24-byte XYZ, diffuse, UV vertices),
  // all valid; transform takes them to clip space. state.levels is copied.
  void AddDraw(const DrawState& state, std::span<const std::uint32_t> index,
               const std::uint8_t* vertexBytes, const D3DMATRIX& transform);

  // Runs what is recorded and closes the recording. With present, each band then copies its
  // rows of the target into it with alpha 0xFF (its size must be the target's).
  void Run(Frame* present = nullptr);

 private:
  // A run of triangles of one draw that a band draws together (pairs sharing a diagonal, which
  // may form a rectangle for the fast path), or a clear (count 0), and the rows it may touch.
  struct Chain {
    std::uint32_t command;
    std::uint32_t first;  // triangle, into index_
    std::uint32_t count;
    int rowFirst;
    int rowLast;
  };
  struct Command {
    bool isClear;
    // A draw: its state (levels are firstLevel.. of levels_ until the run) and rasterizer.
    DrawState state;
    std::uint32_t firstLevel = 0;
    std::uint32_t rasterizer = 0;
    // A clear: rects_[firstRect..firstRect + rectCount), clipped.
    std::uint32_t firstRect = 0;
    std::uint32_t rectCount = 0;
    DWORD flags = 0;
    std::uint32_t colour = 0;
    std::uint16_t depth = 0;
  };

  int BandFirst(int band) const { return band * colour_.height / bands_; }
  // Files chain c under every band its rows reach.
  void AddToBands(std::uint32_t c);
  void RunBand(int band, Frame* present);
  void ClearRows(const Command& clear, int first, int last) const;
  void DrawChain(Rasterizer& rasterizer, const Chain& chain) const;

  bool started_ = false;
  std::uint64_t epoch_ = 1;
  ColourTarget colour_;
  DepthTarget depth_;
  int bands_ = 1;

  std::vector<Command> commands_;
  std::vector<Chain> chains_;
  std::vector<std::vector<std::uint32_t>> bandChains_;  // each band's chains, in order
  std::vector<std::uint32_t> index_;                    // into screen_
  std::vector<ScreenVertex> screen_;
  std::vector<std::uint8_t> visible_;  // 0: the vertex is behind the eye (w <= 0)
  std::vector<LevelView> levels_;
  std::vector<RECT> rects_;
  std::vector<Rasterizer> rasterizers_;  // built at the run, one per draw
};

}  // namespace platform::soft
