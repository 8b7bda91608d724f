// bands.h - runs one piece of work per band of rows on the machine's cores.
//
// The software device splits a large draw call into horizontal bands of the target; every band
// runs the whole call on its own rows, so no two threads ever touch the same pixel and each pixel
// sees its draws in their order. The workers are made once; between calls they spin briefly,
// then sleep.
// BEX_SOFT_THREADS=n sets the number of threads (1: everything on the calling thread).
#pragma once

#include <functional>

namespace platform::soft {

// Threads a call may use (at least 1).
int BandThreads();

// Runs work(band) for band 0..bands-1, band 0 on the calling thread, and returns when all are
// done. With one band, or one thread, it is a plain loop.
void RunBands(int bands, const std::function<void(int band)>& work);

}  // namespace platform::soft
