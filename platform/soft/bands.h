// bands.h - runs one piece of work per band of rows on the machine's cores.
//
// The software device records a frame's draws and runs them once per horizontal band of the
// target; every band runs all of them on its own rows, so no two threads ever touch the same
// pixel and each pixel sees its draws in their order. The workers are made once and sleep
// (futex wait, no spinning) between runs.
// BEX_SOFT_THREADS=n sets the number of threads (1: everything on the calling thread).
#pragma once

#include <functional>

namespace platform::soft {

// Threads a run may use (at least 1).
int BandThreads();

// Runs work(band) for band 0..bands-1, on the calling thread and the workers, and returns when
// all are done. With one band, or one thread, it is a plain loop.
void RunBands(int bands, const std::function<void(int band)>& work);

}  // namespace platform::soft
