// Event times in seconds (-s): the tempo map a player uses, gathered by a first
// pass over the input, and the comment that gives each event's time. Reading
// the input twice is the driver's job.
#pragma once
#include <cstdint>
#include <cstring>

#include "lister/output.h"
#include "smf/reader.h"

extern int16_t seconds_comments;  // nonzero: every event line carries its time in seconds

// The tempo map, filled by the first pass (lister/tempo_pass.h): the header,
// each track chunk as it starts, each tempo event (microseconds per quarter
// note) at its tick. tempo_map_finish builds the map for the listing pass; a
// division of 0 (ticks per quarter note or per frame) gives a tick no length,
// and seconds_comments is then turned off.
void tempo_map_header(uint16_t format, int16_t division);
void tempo_map_track();
void tempo_map_change(uint32_t tick, uint32_t tempo);
void tempo_map_finish();

// The listing pass enters track number `track` (1 for the first chunk).
void seconds_track_start(int32_t track);

// The comment of the last time printed, "  # 12.345678 s", reused while the
// tick stays the same: its head (up to the decimal point) is rewritten only
// when the whole seconds change, its tail (six decimals and " s") is one word
// stored straight into the output (built in memory and copied from there, it
// stalls on the fresh stores: bench/run.sh, -s).
struct seconds_text {
  char head[24] = "  # 0.";
  uint8_t head_length = 6;
  uint64_t tail = 0;  // the eight bytes as they lie in memory
  uint32_t tick = 0;  // the tick it tells
  bool valid = false;
};
extern seconds_text last_seconds;
// Sets last_seconds for the current event's tick (Mf_track_time).
void refresh_seconds();

// The current event's time as "  # 12.345678 s", to end a statement's line.
inline void emit_seconds_comment() {
  if (!last_seconds.valid || last_seconds.tick != static_cast<uint32_t>(Mf_track_time)) refresh_seconds();
  std::memcpy(out_pos, last_seconds.head, sizeof last_seconds.head);
  out_pos += last_seconds.head_length;
  std::memcpy(out_pos, &last_seconds.tail, sizeof last_seconds.tail);
  out_pos += sizeof last_seconds.tail;
}
// The same as "# 12.345678 s" and a line end, on a line of its own.
void emit_seconds_line();

// Back to program start (the map is released).
void seconds_reset();
