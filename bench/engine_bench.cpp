// engine_bench.cpp - Google Benchmark cases of the engine against their yardsticks, all in one
// run on the headless desktop with the software device:
//   Submit/*   TbexSprite::Render into the quad batch, against memcpy of the same 96-byte blocks;
//   Pack/*     ExtractEntry of a 20 MB deflated entry, against zlib inflating the same raw stream;
//   Frame/*    one playing frame of level 10, against one opaque 800 x 600 copy.
// Needs the game's pack: its path is the first argument before the benchmark flags.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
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
std::unique_ptr<TZelGame> game;

// ---- submission ----------------------------------------------------------------------------

// A full batch of Render calls per iteration, timed on its own; the draw of the batch at the end
// of the scene is outside the timing (the sprites lie off the screen, so it draws nothing).
void SubmitSpriteRender(benchmark::State& state) {
  TbexSprite sprite(nullptr, 0, 0, bench::kSpriteSize, bench::kSpriteSize);
  for (auto _ : state) {
    Engine->Gfx_BeginScene(nullptr);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kQuadsPerBatch; ++i) sprite.Render(-5000.0f - float(i & 7), -5000.0f);
    const auto end = std::chrono::steady_clock::now();
    Engine->Gfx_FinishScene();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.SetItemsProcessed(state.iterations() * kQuadsPerBatch);
}

void SubmitMemcpy(benchmark::State& state) {
  TbexQuad quad;
  std::vector<TbexQuadVertex> batch(4 * kQuadsPerBatch);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kQuadsPerBatch; ++i) {
      quad.vertices[0].x = -5000.0f - float(i & 7);
      benchmark::DoNotOptimize(quad.vertices);
      std::memcpy(batch.data() + 4 * i, quad.vertices, sizeof(quad.vertices));
    }
    benchmark::ClobberMemory();
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.SetItemsProcessed(state.iterations() * kQuadsPerBatch);
}

// ---- packs ---------------------------------------------------------------------------------

// 20 MB of text-like data from the fixed seed (words of a small vocabulary), which deflates about
// as well as the game's own music and fonts.
std::vector<unsigned char> PackPayload() {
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

struct PackFixture {
  std::vector<unsigned char> raw;  // the entry's raw deflate stream
  std::uint32_t size = 0;
  fs::path path;
};

// Writes a one-entry pack (local header, data, central directory) and keeps the raw stream.
const PackFixture& Pack() {
  static const PackFixture fixture = [] {
    PackFixture f;
    const std::vector<unsigned char> data = PackPayload();
    f.raw = RawDeflate(data);
    f.size = static_cast<std::uint32_t>(data.size());
    const auto crc = static_cast<std::uint32_t>(crc32(0, data.data(), uInt(data.size())));
    const std::string name = "music/big.dat";
    std::string header;
    Put32(header, 0x04034B50);
    Put16(header, 20);
    Put16(header, 0);
    Put16(header, 8);
    Put32(header, 0);
    Put32(header, crc);
    Put32(header, static_cast<std::uint32_t>(f.raw.size()));
    Put32(header, f.size);
    Put16(header, static_cast<unsigned>(name.size()));
    Put16(header, 0);
    header += name;
    std::string central;
    Put32(central, 0x02014B50);
    central.append(42, '\0');
    f.path = workDir / "bench.rez";
    std::ofstream out(f.path, std::ios::binary);
    out.write(header.data(), std::streamsize(header.size()));
    out.write(reinterpret_cast<const char*>(f.raw.data()), std::streamsize(f.raw.size()));
    out.write(central.data(), std::streamsize(central.size()));
    return f;
  }();
  return fixture;
}

void PackExtractEntry(benchmark::State& state) {
  const PackFixture& f = Pack();
  TbexZipPack pack(f.path.string());
  for (auto _ : state) {
    void* block = nullptr;
    if (!pack.ExtractEntry(0, block)) state.SkipWithError("ExtractEntry failed");
    benchmark::DoNotOptimize(block);
    std::free(block);
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t{f.size});
}

void PackZlibInflate(benchmark::State& state) {
  const PackFixture& f = Pack();
  for (auto _ : state) {
    auto* block = static_cast<unsigned char*>(std::malloc(f.size));
    z_stream z{};
    inflateInit2(&z, -MAX_WBITS);
    z.next_in = const_cast<unsigned char*>(f.raw.data());
    z.avail_in = static_cast<uInt>(f.raw.size());
    z.next_out = block;
    z.avail_out = f.size;
    if (inflate(&z, Z_FINISH) != Z_STREAM_END) state.SkipWithError("inflate failed");
    inflateEnd(&z);
    benchmark::DoNotOptimize(block);
    std::free(block);
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t{f.size});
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

void FrameOpaqueCopy(benchmark::State& state) {
  const std::size_t pixels = std::size_t{bench::kWindowWidth} * bench::kWindowHeight;
  std::vector<std::uint32_t> from(pixels, 0xFF102030u), to(pixels);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), pixels * 4);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
}

BENCHMARK(SubmitSpriteRender)->UseManualTime();
BENCHMARK(SubmitMemcpy)->UseManualTime();
BENCHMARK(PackExtractEntry)->Unit(benchmark::kMillisecond);
BENCHMARK(PackZlibInflate)->Unit(benchmark::kMillisecond);
BENCHMARK(FrameGameLevel10)->Unit(benchmark::kMicrosecond);
BENCHMARK(FrameOpaqueCopy)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_engine <zelgame.rez> [benchmark flags]\n");
    return 2;
  }
  const fs::path packPath = fs::absolute(argv[1]);
  std::random_device seed;
  workDir = fs::temp_directory_path() /
            ("bex-bench-" + std::to_string(::getpid()) + "-" + std::to_string(seed()));
  fs::create_directories(workDir);
  const fs::path oldDir = fs::current_path();
  fs::current_path(workDir);
  fs::create_symlink(packPath, workDir / "zelgame.rez");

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
