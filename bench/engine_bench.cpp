// engine_bench.cpp - Google Benchmark cases of the engine against their yardsticks, all in one
// run on the headless desktop with the software device:
//   Submit/*   TbexSprite::Render into the quad batch, against memcpy of the same 96-byte blocks
//              into the same locked vertex buffer, drawn and presented alike;
//   Pack/*     ExtractEntry of every entry of the game's pack, of a 20 MB entry that deflates
//              well and of a 20 MB one that does not, against zlib inflate plus zlib's crc32
//              over the same bytes read from the same file;
//   Frame/*    one playing frame of level 10, against one opaque 800 x 600 copy made by as many
//              threads as the software device draws with (BEX_SOFT_THREADS).
// Needs the game's pack: its path is the first argument before the benchmark flags.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bexCore.h"
#include "bexSprite.h"
#include "bexUtils.h"
#include "bexZipPack.h"
#include "platform/drivers.h"
#include "platform/headless.h"
#include "platform/soft.h"
#include "workload.h"
#include "zelGeneral.h"

namespace fs = std::filesystem;

namespace {

constexpr int kQuadsPerBatch = 1000;
constexpr std::size_t kPackEntryBytes = 20u << 20;

fs::path workDir;
fs::path gamePack;
std::unique_ptr<TZelGame> game;

// ---- submission ----------------------------------------------------------------------------

// Both cases write the same 96,000 bytes, one full batch, into the vertex buffer of an open
// scene, timed on their own; the scene is then drawn and presented outside the timing, the same
// 1000 quads in both cases, so each iteration starts from the same cache state. The sprites lie
// off the screen, so the draw itself touches no pixel.
template <class Fill>
void SubmitBatch(benchmark::State& state, const Fill& fill) {
  for (auto _ : state) {
    Engine->Gfx_BeginScene(nullptr);
    const auto start = std::chrono::steady_clock::now();
    fill();
    benchmark::ClobberMemory();
    const auto end = std::chrono::steady_clock::now();
    Engine->Gfx_FinishScene();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.SetItemsProcessed(state.iterations() * kQuadsPerBatch);
}

constexpr int kPlaces = 8;

void RenderSprites(TbexSprite& sprite, int count) {
  for (int i = 0; i < count; ++i) sprite.Render(-5000.0f - float(i % kPlaces), -5000.0f);
}

void SubmitSpriteRender(benchmark::State& state) {
  TbexSprite sprite(nullptr, 0, 0, bench::kSpriteSize, bench::kSpriteSize);
  SubmitBatch(state, [&] { RenderSprites(sprite, kQuadsPerBatch); });
}

// The yardstick copies the very blocks Render writes (taken from a batch it filled, so the
// texture and blend mode are also the ones the sprite leaves) from a source that stays in the
// first-level cache, and then counts them as queued, so the same batch is drawn.
void SubmitMemcpy(benchmark::State& state) {
  TbexSprite sprite(nullptr, 0, 0, bench::kSpriteSize, bench::kSpriteSize);
  TbexQuadVertex blocks[kPlaces][4];
  Engine->Gfx_BeginScene(nullptr);
  RenderSprites(sprite, kPlaces);
  std::memcpy(blocks, Engine->vertexArray, sizeof(blocks));
  Engine->Gfx_FinishScene();
  benchmark::DoNotOptimize(blocks);
  SubmitBatch(state, [&] {
    TbexQuadVertex* batch = Engine->vertexArray;
    for (int i = 0; i < kQuadsPerBatch; ++i)
      std::memcpy(batch + 4 * i, blocks[i % kPlaces], sizeof(blocks[0]));
    Engine->batchCount = kQuadsPerBatch;
  });
}

// ---- packs ---------------------------------------------------------------------------------

// 20 MB of text-like data from the fixed seed (words of a small vocabulary): deflates about 5:1.
std::vector<unsigned char> TextPayload() {
  static const char* const kWords[] = {"candle ", "moth ",  "lighter ", "window ",
                                       "flame ",  "wax ",   "night ",   "zelmora ",
                                       "\n",      "level ", "gas ",     "wick "};
  bench::Lcg random(bench::kSeed);
  std::vector<unsigned char> data;
  data.reserve(kPackEntryBytes + 16);
  while (data.size() < kPackEntryBytes) {
    const char* word = kWords[random.Next() % 12];
    data.insert(data.end(), word, word + std::strlen(word));
    if (random.Next() % 5 == 0)
      data.push_back(static_cast<unsigned char>('0' + random.Next() % 10));
  }
  data.resize(kPackEntryBytes);
  return data;
}

// 20 MB of pseudo-random bytes: deflate keeps them in stored blocks, as with compressed music.
std::vector<unsigned char> NoisePayload() {
  std::mt19937 random(bench::kSeed);
  std::vector<unsigned char> data(kPackEntryBytes);
  for (unsigned char& byte : data) byte = static_cast<unsigned char>(random());
  return data;
}

std::vector<unsigned char> RawDeflate(const std::vector<unsigned char>& data) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::vector<unsigned char> out(deflateBound(&z, data.size()));
  z.next_in = const_cast<unsigned char*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

void Put16(std::string& s, unsigned v) {
  s.push_back(char(v & 0xFF));
  s.push_back(char((v >> 8) & 0xFF));
}
void Put32(std::string& s, std::uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

// A pack of two deflated 20 MB entries: 0 the text, 1 the noise.
const fs::path& BigPack() {
  static const fs::path path = [] {
    const fs::path file = workDir / "bench.rez";
    std::ofstream out(file, std::ios::binary);
    const std::pair<const char*, std::vector<unsigned char>> entries[] = {
        {"music/text.dat", TextPayload()}, {"music/noise.dat", NoisePayload()}};
    for (const auto& [name, data] : entries) {
      const std::vector<unsigned char> raw = RawDeflate(data);
      std::string header;
      Put32(header, 0x04034B50);
      Put16(header, 20);
      Put16(header, 0);
      Put16(header, 8);
      Put32(header, 0);
      Put32(header, static_cast<std::uint32_t>(crc32(0, data.data(), uInt(data.size()))));
      Put32(header, static_cast<std::uint32_t>(raw.size()));
      Put32(header, static_cast<std::uint32_t>(data.size()));
      Put16(header, static_cast<unsigned>(std::strlen(name)));
      Put16(header, 0);
      header += name;
      out.write(header.data(), std::streamsize(header.size()));
      out.write(reinterpret_cast<const char*>(raw.data()), std::streamsize(raw.size()));
    }
    std::string central;
    Put32(central, 0x02014B50);
    central.append(42, '\0');
    out.write(central.data(), std::streamsize(central.size()));
    return file;
  }();
  return path;
}

// Which entries a pack case extracts: all of the game's pack, or one of the big pack.
enum class PackWork { kGame, kText, kNoise };

struct PackEntries {
  TbexZipPack pack;
  std::vector<int32_t> indices;
  std::int64_t bytes = 0;
};

PackEntries EntriesFor(PackWork work) {
  PackEntries e{TbexZipPack((work == PackWork::kGame ? gamePack : BigPack()).string()), {}, 0};
  if (work == PackWork::kGame) {
    for (int32_t i = 0; i < e.pack.EntryCount(); ++i) e.indices.push_back(i);
  } else {
    e.indices.push_back(work == PackWork::kText ? 0 : 1);
  }
  for (const int32_t i : e.indices) e.bytes += e.pack.EntrySize(i);
  return e;
}

void PackExtractEntry(benchmark::State& state, PackWork work) {
  PackEntries e = EntriesFor(work);
  for (auto _ : state) {
    for (const int32_t i : e.indices) {
      void* block = nullptr;
      if (!e.pack.ExtractEntry(i, block)) state.SkipWithError("ExtractEntry failed");
      benchmark::DoNotOptimize(block);
      std::free(block);
    }
  }
  state.SetBytesProcessed(state.iterations() * e.bytes);
}

// What a program of its own would do with zlib: open the file, read the entry's bytes, inflate
// them in one call into a block of the final size, check zlib's crc32 of the result.
bool ZlibExtract(const std::string& path, const TLocalFile& entry) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  const bool stored = entry.compression == 0;
  const std::size_t inBytes = stored ? entry.uncompressedSize : entry.compressedSize;
  auto* out = static_cast<unsigned char*>(std::malloc(entry.uncompressedSize));
  auto* in = stored ? out : static_cast<unsigned char*>(std::malloc(inBytes));
  bool ok =
      fseeko(file, entry.dataOffset, SEEK_SET) == 0 && std::fread(in, 1, inBytes, file) == inBytes;
  std::fclose(file);
  if (ok && !stored) {
    z_stream z{};
    inflateInit2(&z, -MAX_WBITS);
    z.next_in = in;
    z.avail_in = static_cast<uInt>(inBytes);
    z.next_out = out;
    z.avail_out = entry.uncompressedSize;
    const int result = inflate(&z, Z_FINISH);
    ok = (result == Z_STREAM_END || result == Z_OK || result == Z_BUF_ERROR) && z.avail_out == 0;
    inflateEnd(&z);
    std::free(in);
  }
  ok = ok && crc32(0, out, entry.uncompressedSize) == entry.crc32;
  benchmark::DoNotOptimize(out);
  std::free(out);
  return ok;
}

void PackZlibInflate(benchmark::State& state, PackWork work) {
  const PackEntries e = EntriesFor(work);
  for (auto _ : state) {
    for (const int32_t i : e.indices) {
      if (!ZlibExtract(e.pack.fileName, e.pack.entries[std::size_t(i)]))
        state.SkipWithError("zlib could not extract the entry");
    }
  }
  state.SetBytesProcessed(state.iterations() * e.bytes);
}

// ---- the game frame ------------------------------------------------------------------------

void StartLevel10() {
  Randomize(bench::kSeed);
  game->level = 10;
  game->SetState(STATE_TITLE);
  game->SetState(STATE_GET_READY);
  game->SetState(STATE_PLAYING);
}

void FrameGameLevel10(benchmark::State& state) {
  StartLevel10();
  for (auto _ : state) {
    bool stop = false;
    game->OnFrame(stop, 0.016f);
    game->OnRender();
    if (game->state != STATE_PLAYING) {
      state.PauseTiming();
      StartLevel10();
      state.ResumeTiming();
    }
  }
}

// The full-frame copy split into as many row ranges as the software device has threads, each
// copied by a persistent worker (the caller takes the first); the workers start and finish
// together at a barrier.
class FrameCopy {
 public:
  explicit FrameCopy(int threads)
      : parts_(threads), from_(kPixels, 0xFF102030u), to_(kPixels), barrier_(threads) {
    for (int part = 1; part < threads; ++part) {
      workers_.emplace_back([this, part] {
        for (;;) {
          barrier_.arrive_and_wait();
          if (stopping_.load()) return;
          Copy(part);
          barrier_.arrive_and_wait();
        }
      });
    }
  }
  ~FrameCopy() {
    stopping_.store(true);
    if (parts_ > 1) barrier_.arrive_and_wait();
  }
  FrameCopy(const FrameCopy&) = delete;
  FrameCopy& operator=(const FrameCopy&) = delete;

  void Run() {
    if (parts_ > 1) barrier_.arrive_and_wait();
    Copy(0);
    if (parts_ > 1) barrier_.arrive_and_wait();
    benchmark::DoNotOptimize(to_.data());
  }

 private:
  static constexpr std::size_t kPixels = std::size_t{bench::kWindowWidth} * bench::kWindowHeight;
  void Copy(int part) {
    const std::size_t rows = bench::kWindowHeight, first = rows * part / parts_;
    const std::size_t end = rows * (part + 1) / parts_;
    const std::size_t width = bench::kWindowWidth;
    std::memcpy(to_.data() + first * width, from_.data() + first * width,
                (end - first) * width * 4);
  }

  int parts_;
  std::vector<std::uint32_t> from_, to_;
  std::barrier<> barrier_;
  std::atomic<bool> stopping_{false};
  std::vector<std::jthread> workers_;  // last: joined before the members above go
};

void FrameOpaqueCopy(benchmark::State& state) {
  FrameCopy copy(platform::soft::RasterThreads());
  for (auto _ : state) copy.Run();
}

BENCHMARK(SubmitSpriteRender)->UseManualTime();
BENCHMARK(SubmitMemcpy)->UseManualTime();
BENCHMARK_CAPTURE(PackExtractEntry, game, PackWork::kGame)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PackZlibInflate, game, PackWork::kGame)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PackExtractEntry, text, PackWork::kText)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PackZlibInflate, text, PackWork::kText)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PackExtractEntry, noise, PackWork::kNoise)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PackZlibInflate, noise, PackWork::kNoise)->Unit(benchmark::kMillisecond);
BENCHMARK(FrameGameLevel10)->Unit(benchmark::kMicrosecond);
BENCHMARK(FrameOpaqueCopy)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_engine <zelgame.rez> [benchmark flags]\n");
    return 2;
  }
  gamePack = fs::absolute(argv[1]);
  std::random_device seed;
  workDir = fs::temp_directory_path() /
            ("bex-bench-" + std::to_string(::getpid()) + "-" + std::to_string(seed()));
  fs::create_directories(workDir);
  const fs::path oldDir = fs::current_path();
  fs::current_path(workDir);
  fs::create_symlink(gamePack, workDir / "zelgame.rez");

  platform::headless::Install();
  platform::headless::config().moduleFileName = (workDir / "zelgame").string();
  platform::soft::ResetDriver();
  platform::InstallDisplaySystem(&platform::soft::Driver());
  EngineCreate(bench::kWindowWidth, bench::kWindowHeight, true);
  Engine->useSound = false;
  game = TZelGame::Create();
  int status = 1;
  if (game) {
    argv[1] = argv[0];
    int benchArgc = argc - 1;
    benchmark::Initialize(&benchArgc, argv + 1);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    status = 0;
  } else {
    std::fprintf(stderr, "the game did not start\n");
  }
  if (game) {
    Engine->Sys_Finish();
    game.reset();
  }
  if (Engine) EngineFree();
  platform::InstallDisplaySystem(nullptr);
  platform::headless::Uninstall();
  fs::current_path(oldDir);
  fs::remove_all(workDir);
  return status;
}
