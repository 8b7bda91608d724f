// decode_thread.h - the thread that keeps a Mixer's stream buffers full.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "mixer.h"

namespace bexsound {

class DecodeThread {
 public:
  explicit DecodeThread(Mixer& mixer);
  ~DecodeThread();  // stops and joins
  DecodeThread(const DecodeThread&) = delete;
  DecodeThread& operator=(const DecodeThread&) = delete;

 private:
  void Run();

  Mixer& mixer_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace bexsound
