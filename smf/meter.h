// The meter state with which both programs convert between ticks and
// measure:beat:tick, and its update at a time signature. One unit, so that a
// listed time compiles back to the same tick.
#pragma once
#include <cstdint>

extern int16_t division;           // the header's division word, raw (negative: SMPTE)
extern int16_t ticks_per_beat;     // ticks in one beat of the current meter
extern int16_t beats_per_measure;  // numerator of the current meter
extern int16_t measure_base;       // measure number at meter_time
extern int32_t meter_time;         // tick time of the last accepted time signature

// Initial values: division 96, 96 ticks per beat, 4 beats, measure 0 at tick 0.
void meter_reset();

// A time signature nn/d at tick t restarts the measure grid there. Updates
// that would leave a zero divisor (d 0, ticks per beat 0, nn 0, or a 16-bit
// ticks-per-measure of 0) are skipped whole: the meter stays as it was.
void meter_update(int32_t t, int16_t nn, int16_t d);

struct measure_time {
  int32_t measure;
  int32_t beat;
  int32_t tick;
};
// Tick time t as measure:beat:tick under the current meter (components may be
// negative for times before meter_time).
measure_time meter_split(int32_t t);
// measure:beat:tick back to ticks, in wrapping 32-bit arithmetic.
int32_t meter_join(int32_t measure, int32_t beat, int32_t tick);
