// bands.cpp - the band workers of the software device.
#include "bands.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::soft {

namespace {

constexpr int kMaxThreads = 16;

int ChosenThreads() {
  if (const char* value = std::getenv("BEX_SOFT_THREADS")) {
    const int n = std::atoi(value);
    if (n >= 1) return std::min(n, kMaxThreads);
  }
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(cores, 1, kMaxThreads);
}

// A run is a generation: one atomic word holds its number, its band count and the next band to
// take, so a worker late from one run can never take a band of the next with the old count.
// The device runs its bands once per frame, so workers sleep between runs instead of spinning:
// a spinning worker takes a core from the threads that are still drawing.
class BandPool {
 public:
  explicit BandPool(int threads) {
    for (int i = 1; i < threads; ++i) workers_.emplace_back([this] { Serve(); });
  }
  ~BandPool() {
    stopping_.store(true);
    wake_.fetch_add(1);
    wake_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }
  BandPool(const BandPool&) = delete;
  BandPool& operator=(const BandPool&) = delete;

  void Run(int bands, const std::function<void(int)>& work) {
    std::lock_guard oneRunAtATime(runMutex_);
    work_.store(&work, std::memory_order_relaxed);
    pending_.store(bands, std::memory_order_relaxed);
    generation_ = (generation_ + 1) & 0xFFFFFFFF;
    state_.store(generation_ << 32 | std::uint64_t(bands) << 16);  // publishes work_, pending_
    wake_.fetch_add(1);
    wake_.notify_all();
    TakeBands(generation_);
    for (int left = pending_.load(std::memory_order_acquire); left != 0;
         left = pending_.load(std::memory_order_acquire)) {
      pending_.wait(left, std::memory_order_acquire);
    }
  }

 private:
  static std::uint64_t Generation(std::uint64_t state) { return state >> 32; }

  void Serve() {
    std::uint32_t seen = 0;
    for (;;) {
      wake_.wait(seen);
      seen = wake_.load();
      if (stopping_.load()) return;
      TakeBands(Generation(state_.load()));
    }
  }

  // Runs bands of the given generation until none is left to take.
  void TakeBands(std::uint64_t generation) {
    std::uint64_t state = state_.load();
    for (;;) {
      const auto bands = static_cast<int>((state >> 16) & 0xFFFF);
      const auto next = static_cast<int>(state & 0xFFFF);
      if (Generation(state) != generation || next >= bands) return;
      if (!state_.compare_exchange_weak(state, state + 1)) continue;
      (*work_.load(std::memory_order_relaxed))(next);
      if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) pending_.notify_one();
      state = state_.load();
    }
  }

  std::mutex runMutex_;
  std::vector<std::thread> workers_;
  std::uint64_t generation_ = 0;         // count of runs, under runMutex_
  std::atomic<std::uint64_t> state_{0};  // generation (32 bits), bands (16), next band (16)
  std::atomic<std::uint32_t> wake_{0};   // bumped to wake the workers
  std::atomic<const std::function<void(int)>*> work_{nullptr};
  std::atomic<int> pending_{0};  // bands of the current run not yet finished
  std::atomic<bool> stopping_{false};
};

}  // namespace

int BandThreads() {
  static const int threads = ChosenThreads();
  return threads;
}

void RunBands(int bands, const std::function<void(int band)>& work) {
  if (bands <= 1 || BandThreads() <= 1) {
    for (int band = 0; band < bands; ++band) work(band);
    return;
  }
  static BandPool pool(BandThreads());
  pool.Run(bands, work);
}

}  // namespace platform::soft
