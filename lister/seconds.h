// Event times in seconds (-s, and the times of mtx::read): the tempo map a
// player uses, gathered by a first pass over the input, and the comment that
// gives each event's time. Reading the input twice is the driver's job.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "lister/output.h"

// The tempo map, filled by the first pass (lister/tempo_pass.h): the header,
// each track chunk as it starts, each tempo event (microseconds per quarter
// note) at its tick. finish builds the map; a division of 0 (ticks per
// quarter note or per frame) gives a tick no length (unit 0).
//
// Eight bytes per tempo event, sorted where they were gathered, and the
// start of one segment in 64: a file of millions of tempo events costs
// about as much again beside its listing, not a multiple of it.
struct tempo_map {
  // From `tick` on, each tick lasts `tempo` / `unit` microseconds. Under an
  // SMPTE division there is one segment, whose tempo is the microseconds of
  // a subframe times its divisor. Until finish: a tempo event as the first
  // pass met it, in file order, each run headed by the tempo before any
  // event.
  struct segment {
    uint32_t tick;
    uint32_t tempo;
  };
  static constexpr unsigned checkpoint_shift = 6;  // a known start every 64 segments

  std::vector<segment> segments;      // format 2: each track's run, in track order
  std::vector<uint32_t> track_first;  // format 2: index of each track's first segment, and the end
  // The exact time at segment i << checkpoint_shift, counted from its run's
  // start, in the unit below.
  std::vector<uint64_t> checkpoints;
  bool have_header = false;
  uint16_t format = 0;
  int16_t division = 0;
  int32_t tracks = 0;  // chunks the first pass entered
  uint64_t unit = 0;   // divisor that makes microseconds; 0: a tick has no length

  void header(uint16_t format, int16_t division);
  void track();
  void change(uint32_t tick, uint32_t tempo) { segments.push_back({tick, tempo}); }
  void finish();

  // The run of segments of track `track` (1 for the first chunk): indexes
  // [begin, end) into base, the map's segments or a single default one.
  void run_of(int32_t track, const segment*& base, size_t& begin, size_t& end) const;

 private:
  size_t add_run(size_t first, size_t last, size_t to);
};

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

// Times of the ticks of one track after another under a finished map. The
// clock keeps its place in the track's run and steps on from there; a tick
// far ahead is found by a search, its start from the checkpoint before it,
// so that no track walks the map from its beginning.
struct seconds_clock {
  const tempo_map* map = nullptr;
  seconds_text last;

  // After map->finish(), with a unit above 0.
  void prepare(const tempo_map& m);
  // Enters track number `track` (1 for the first chunk).
  void track_start(int32_t track);
  // The exact time of `tick` in the current track: microseconds times the
  // map's unit.
  uint64_t exact(uint32_t tick) {
    // Ticks only go back when a track's time wraps past 2^32 (or mtx::read
    // asks in an order of its own).
    if (tick < base[current].tick) {
      current = run_begin;
      current_start = 0;
    }
    if (current + 1 < run_end && base[current + 1].tick <= tick) advance(tick);
    return current_start + uint64_t{tick - base[current].tick} * base[current].tempo;
  }
  // Sets `last` for the tick.
  void refresh(uint32_t tick);
  // The current event's time as "  # 12.345678 s", to end a statement's line.
  void emit_comment(listing_output& out, int32_t tick) {
    if (!last.valid || last.tick != static_cast<uint32_t>(tick)) refresh(static_cast<uint32_t>(tick));
    std::memcpy(out.pos, last.head, sizeof last.head);
    out.pos += last.head_length;
    std::memcpy(out.pos, &last.tail, sizeof last.tail);
    out.pos += sizeof last.tail;
  }
  // The same as "# 12.345678 s" and a line end, on a line of its own.
  void emit_line(listing_output& out, int32_t tick);

 private:
  const tempo_map::segment* base = nullptr;
  size_t run_begin = 0;
  size_t run_end = 0;
  size_t current = 0;
  uint64_t current_start = 0;  // the exact time at base[current]
  uint64_t unit_magic = 0;
  unsigned unit_shift = 0;
  uint64_t whole_seconds = 0;  // the seconds that last.head shows
  void advance(uint32_t tick);
  void set_comment(uint64_t microseconds);
};
