// Timing shared by the benchmarks: thread CPU time, best of several runs.
#pragma once

#include <time.h>

namespace kovabench {

// CPU time of this thread: other processes on the machine disturb it less
// than wall-clock time.
inline double ThreadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + t.tv_nsec * 1e-9;
}

template <typename F>
inline double BestSeconds(int repeat, F&& f) {
  double best = 1e30;
  for (int i = 0; i < repeat; ++i) {
    double t0 = ThreadSeconds();
    f();
    double t = ThreadSeconds() - t0;
    if (t < best) best = t;
  }
  return best;
}

}  // namespace kovabench
