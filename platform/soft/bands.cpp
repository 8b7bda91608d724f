// bands.cpp - the band workers of the software device.
#include "bands.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace soft {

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

// Workers wait for a new generation of work, take bands from a shared counter, and report when
// the last band of the generation is done.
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
    std::unique_lock lock(mutex_);
    work_ = &work;
    bands_ = bands;
    next_ = 1;  // band 0 is the caller's
    pending_ = bands;
    ++generation_;
    lock.unlock();
    wake_.notify_all();
    work(0);
    lock.lock();
    --pending_;
    TakeBands(lock);
    done_.wait(lock, [this] { return pending_ == 0; });
    work_ = nullptr;
  }

 private:
  void Serve() {
    std::unique_lock lock(mutex_);
    unsigned seen = generation_;
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
      TakeBands(lock);
    }
  }

  // Runs bands until none is left to take; called and returns with the lock held.
  void TakeBands(std::unique_lock<std::mutex>& lock) {
    while (work_ && next_ < bands_) {
      const int band = next_++;
      const std::function<void(int)>& work = *work_;
      lock.unlock();
      work(band);
      lock.lock();
      if (--pending_ == 0) done_.notify_all();
    }
  }

  std::mutex callMutex_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::vector<std::thread> workers_;
  const std::function<void(int)>* work_ = nullptr;
  unsigned generation_ = 0;
  int bands_ = 0;
  int next_ = 0;
  int pending_ = 0;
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

}  // namespace soft
