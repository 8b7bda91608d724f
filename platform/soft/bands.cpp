// bands.cpp - the band workers of the software device.
#include "bands.h"

#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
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

// A call is a generation: one atomic word holds its number, its band count and the next band to
// take, so a worker can never take a band of one call with the count of another. Between the
// calls of a frame, which follow each other within microseconds, workers and the caller spin
// briefly instead of sleeping: waking a sleeping thread costs more than a small band.
class BandPool {
 public:
  explicit BandPool(int threads) {
    for (int i = 1; i < threads; ++i) workers_.emplace_back([this] { Serve(); });
  }
  ~BandPool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }
  BandPool(const BandPool&) = delete;
  BandPool& operator=(const BandPool&) = delete;

  void Run(int bands, const std::function<void(int)>& work) {
    std::lock_guard oneCallAtATime(callMutex_);
    work_.store(&work, std::memory_order_relaxed);
    pending_.store(bands, std::memory_order_relaxed);
    const std::uint64_t generation = (Generation(state_.load()) + 1) & 0xFFFFFFFF;
    state_.store(generation << 32 | std::uint64_t(bands) << 16 | 0);  // publishes work_, pending_
    if (sleepers_.load() > 0) {
      std::lock_guard lock(mutex_);
      wake_.notify_all();
    }
    TakeBands(generation);
    if (!SpinUntil([&] { return pending_.load(std::memory_order_acquire) == 0; })) {
      std::unique_lock lock(mutex_);
      done_.wait(lock, [&] { return pending_.load(std::memory_order_acquire) == 0; });
    }
  }

 private:
  static std::uint64_t Generation(std::uint64_t state) { return state >> 32; }

  // Spins for about kSpin until done() holds; false if it still does not.
  template <class Done>
  static bool SpinUntil(const Done& done) {
    constexpr auto kSpin = std::chrono::microseconds(100);
    const auto until = std::chrono::steady_clock::now() + kSpin;
    for (;;) {
      for (int i = 0; i < 64; ++i) {
        if (done()) return true;
        _mm_pause();
      }
      if (std::chrono::steady_clock::now() > until) return false;
    }
  }

  void Serve() {
    std::uint64_t seen = 0;
    for (;;) {
      const auto fresh = [&] { return Generation(state_.load()) != seen; };
      if (!SpinUntil(fresh)) {
        std::unique_lock lock(mutex_);
        sleepers_.fetch_add(1);
        wake_.wait(lock, [&] { return stopping_ || fresh(); });
        sleepers_.fetch_sub(1);
        if (stopping_) return;
      }
      seen = Generation(state_.load());
      TakeBands(seen);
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
      if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        std::lock_guard lock(mutex_);
        done_.notify_all();
      }
      state = state_.load();
    }
  }

  std::mutex callMutex_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::vector<std::thread> workers_;
  std::atomic<std::uint64_t> state_{0};  // generation (32 bits), bands (16), next band (16)
  std::atomic<const std::function<void(int)>*> work_{nullptr};
  std::atomic<int> pending_{0};
  std::atomic<int> sleepers_{0};
  bool stopping_ = false;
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
