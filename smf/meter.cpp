// The meter's update, split and join; all arithmetic wraps at the stated widths.
#include "smf/meter.h"

#include "smf/wrap.h"

void meter::update(int32_t t, int16_t nn, int16_t d) {
  if (d == 0) return;
  const int16_t new_ticks_per_beat = wrap_div16(wrap_mul16(division, 4), d);
  // Any zero divisor would trap in the next split or update: keep the old meter.
  if (new_ticks_per_beat == 0 || nn == 0 || wrap_mul16(new_ticks_per_beat, nn) == 0) return;
  // The state only ever holds accepted values, so this product is nonzero.
  const int16_t ticks_per_measure = wrap_mul16(ticks_per_beat, beats_per_measure);
  const int32_t measures = wrap_div(wrap_sub(t, meter_time), ticks_per_measure);
  measure_base = low16(wrap_add(measure_base, low16(measures)));
  meter_time = t;
  beats_per_measure = nn;
  ticks_per_beat = new_ticks_per_beat;
}

measure_time meter::split(int32_t t) const {
  const int32_t elapsed = wrap_sub(t, meter_time);
  const int32_t beats = wrap_div(elapsed, ticks_per_beat);
  measure_time r;
  r.tick = wrap_rem(elapsed, ticks_per_beat);
  r.measure = wrap_add(wrap_div(beats, beats_per_measure), measure_base);
  r.beat = wrap_rem(beats, beats_per_measure);
  return r;
}

int32_t meter::join(int32_t measure, int32_t beat, int32_t tick) const {
  const int32_t beats = wrap_add(wrap_mul(wrap_sub(measure, measure_base), beats_per_measure), beat);
  return wrap_add(wrap_add(wrap_mul(beats, ticks_per_beat), meter_time), tick);
}
