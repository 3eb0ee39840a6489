// The progress line on standard error: files done of all, files and MB per
// second, failures so far, time left; redrawn at most 10 times a second.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>

class progress_line {
 public:
  progress_line(bool enabled, size_t total);
  // Redraws when 100 ms have passed since the last drawing (or when forced).
  void update(size_t done, int64_t bytes, size_t failures, bool force = false);
  // Clears the line, so that what follows starts on a clean line.
  void clear();

 private:
  bool enabled_;
  bool drawn_ = false;
  size_t total_;
  std::chrono::steady_clock::time_point start_, last_;
};
