// Progress line: one carriage-return redraw per tenth of a second at most.
#include "batch/progress.h"

#include <unistd.h>

#include <cstdio>
#include <string>

// The clock starts at construction, so the rates are averages over the whole run.
progress_line::progress_line(bool enabled, size_t total)
    : enabled_(enabled), total_(total), start_(std::chrono::steady_clock::now()) {}

void progress_line::update(size_t done, int64_t bytes, size_t failures, bool force) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  // The first drawing, or one after clear(), has drawn_ false and skips the wait.
  if (!force && drawn_ && now - last_ < std::chrono::milliseconds(100)) return;
  last_ = now;
  drawn_ = true;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  const double mb_rate = seconds > 0 ? static_cast<double>(bytes) / 1e6 / seconds : 0;
  char eta[32] = "--:--";
  if (rate > 0) {
    // Rounded to whole seconds: 900 files left at 40 per second is 22.5, shown as 0:23. The
    // subtraction is unsigned, so done must not exceed total_.
    const unsigned long left = static_cast<unsigned long>(static_cast<double>(total_ - done) / rate + 0.5);
    if (left >= 3600) {
      std::snprintf(eta, sizeof eta, "%lu:%02lu:%02lu", left / 3600, left / 60 % 60, left % 60);
    } else {
      std::snprintf(eta, sizeof eta, "%lu:%02lu", left / 60, left % 60);
    }
  }
  char line[256];
  // The closing escape erases what a longer earlier line left behind.
  const int n = std::snprintf(line, sizeof line, "\r%zu/%zu files, %.0f files/s, %.1f MB/s, %zu failed, ETA %s\033[K",
                              done, total_, rate, mb_rate, failures, eta);
  // snprintf returns the length it wanted, so a cut line is capped at 255 bytes.
  if (n > 0 && write(STDERR_FILENO, line, static_cast<size_t>(n) < sizeof line ? n : sizeof line - 1) < 0) {}
}

void progress_line::clear() {
  if (!enabled_ || !drawn_) return;
  if (write(STDERR_FILENO, "\r\033[K", 4) < 0) {}
  drawn_ = false;
}
