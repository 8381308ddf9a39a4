// How the benchmarks sum up their timings: the median of the runs, and one
// printed row per thing timed.
#pragma once

#include <algorithm>
#include <cstdio>
#include <vector>

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// "<name> median ... ms   min ...   max ..." with the name padded to width.
inline void print_row(const char* name, const std::vector<double>& ms, int width) {
  if (ms.empty()) return;
  std::printf("%-*s median %8.1f ms   min %8.1f   max %8.1f\n", width, name, median(ms),
              *std::min_element(ms.begin(), ms.end()), *std::max_element(ms.begin(), ms.end()));
}
