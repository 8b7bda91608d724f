// decode_thread.cpp - a decode pass every few milliseconds, far inside the buffered time.
#include "decode_thread.h"

#include <chrono>

namespace bexsound {

namespace {
constexpr std::chrono::milliseconds kPassInterval{5};
}  // namespace

DecodeThread::DecodeThread(Mixer& mixer) : mixer_(mixer), thread_([this] { Run(); }) {}

DecodeThread::~DecodeThread() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void DecodeThread::Run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    lock.unlock();
    mixer_.DecodePass();
    lock.lock();
    wake_.wait_for(lock, kPassInterval, [this] { return stopping_; });
  }
}

}  // namespace bexsound
