// The meter state with which both programs convert between ticks and
// measure:beat:tick, and its update at a time signature. One unit, so that a
// listed time compiles back to the same tick.
#pragma once
#include <cstdint>

struct measure_time {
  int32_t measure;
  int32_t beat;
  int32_t tick;
};

// One run's meter; a fresh one is the state at a file's start.
struct meter {
  int16_t division = 96;          // the header's division word, raw (negative: SMPTE)
  int16_t ticks_per_beat = 96;    // ticks in one beat of the current meter
  int16_t beats_per_measure = 4;  // numerator of the current meter
  int16_t measure_base = 0;       // measure number at meter_time
  int32_t meter_time = 0;         // tick time of the last accepted time signature

  // A time signature nn/d at tick t restarts the measure grid there. Updates
  // that would leave a zero divisor (d 0, ticks per beat 0, nn 0, or a 16-bit
  // ticks-per-measure of 0) are skipped whole: the meter stays as it was.
  void update(int32_t t, int16_t nn, int16_t d);
  // Tick time t as measure:beat:tick under the current meter (components may be
  // negative for times before meter_time).
  measure_time split(int32_t t) const;
  // measure:beat:tick back to ticks, in wrapping 32-bit arithmetic.
  int32_t join(int32_t measure, int32_t beat, int32_t tick) const;
};
