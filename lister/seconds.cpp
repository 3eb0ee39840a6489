// Event times in seconds: the tempo map of the first pass (format 0 and 1: the
// tempo events of every track merged by tick; format 2: each track its own; an
// SMPTE division: frames and subframes) and the exact time of a tick under it.
// Times are integers (ticks x microseconds per quarter) rounded once, on print.
#include "lister/seconds.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "lister/output.h"
#include "smf/reader.h"
#include "cli/report.h"

int16_t seconds_comments = 0;
seconds_text last_seconds;

namespace {

constexpr uint32_t default_tempo = 500000;  // microseconds per quarter note before any tempo event

// A tempo event as the first pass meets it.
struct tempo_change {
  uint32_t tick;
  uint32_t tempo;
  int32_t track;   // 1 for the first track chunk
  uint32_t order;  // its place in the file, which breaks ties of tick
};

// A growable array of plain values. Running out of memory ends the run as it
// does in the reader; nothing here throws, so the program needs no exception
// support (which costs every run 100 KiB: bench/run.sh, peak memory).
template <typename T>
struct plain_array {
  T* data = nullptr;
  size_t size = 0;
  size_t capacity = 0;

  void push(const T& v) {
    if (size == capacity) {
      const size_t grown = capacity ? capacity * 2 : 64;
      void* block = grown <= SIZE_MAX / sizeof(T) ? std::realloc(data, grown * sizeof(T)) : nullptr;
      if (!block) {
        out_flush();
        mf_report_error("malloc error!");
        mf_exit(1);
      }
      data = static_cast<T*>(block);
      capacity = grown;
    }
    data[size++] = v;
  }
  T& back() { return data[size - 1]; }
  void release() {
    std::free(data);
    *this = plain_array{};
  }
};

// From `tick` on, each tick lasts `tempo` / `unit` microseconds; `start` is the
// exact time at `tick` in the same unit. Under an SMPTE division there is one
// segment, whose tempo is the microseconds of a subframe times its divisor.
struct segment {
  uint32_t tick;
  uint32_t tempo;
  uint64_t start;
};

struct tempo_map {
  plain_array<tempo_change> changes;  // first pass, in file order
  plain_array<segment> segments;      // format 2: each track's run, in track order
  plain_array<uint32_t> track_first;  // format 2: index of each track's first segment, and the end
  bool have_header = false;
  uint16_t format = 0;
  int16_t division = 0;
  int32_t tracks = 0;  // chunks the first pass entered
  uint64_t unit = 0;   // divisor that makes microseconds; 0: a tick has no length
};
tempo_map map;

void release_map() {
  map.changes.release();
  map.segments.release();
  map.track_first.release();
  map = tempo_map{};
}

// The listing pass: the current track's segments and the one in force.
const segment* run_begin = nullptr;
const segment* run_end = nullptr;
const segment* current = nullptr;
const segment fallback_segment = {0, default_tempo, 0};

// Segments of the changes in [first, last), which this sorts by tick (a later
// change at the same tick wins, as it would in a player).
void add_run(tempo_change* first, tempo_change* last) {
  std::sort(first, last, [](const tempo_change& a, const tempo_change& b) {
    return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
  });
  map.segments.push(fallback_segment);
  for (const tempo_change* c = first; c != last; ++c) {
    segment& s = map.segments.back();
    if (c->tick == s.tick) {
      s.tempo = c->tempo;
      continue;
    }
    // At most 2^32 ticks of at most 2^24 microseconds: the sum fits 64 bits.
    map.segments.push({c->tick, c->tempo, s.start + uint64_t{c->tick - s.tick} * s.tempo});
  }
}

void build_map() {
  if (!map.have_header) return;
  if (map.division < 0) {
    // SMPTE: frames per second (29 stands for 29.97) times subframes per frame.
    const int fps = -static_cast<int8_t>(static_cast<uint16_t>(map.division) >> 8);
    const uint32_t subframes = static_cast<uint16_t>(map.division) & 0xFF;
    const bool ntsc = fps == 29;
    map.unit = uint64_t{ntsc ? 2997u : static_cast<uint32_t>(fps)} * subframes;
    map.segments.push({0, ntsc ? 100000000u : 1000000u, 0});
    return;
  }
  map.unit = static_cast<uint64_t>(map.division);
  tempo_change* all = map.changes.data;
  if (map.format != 2) {
    add_run(all, all + map.changes.size);
    return;
  }
  // Format 2: changes come in track order; each track gets its own run.
  size_t i = 0;
  for (int32_t track = 1; track <= map.tracks; ++track) {
    map.track_first.push(static_cast<uint32_t>(map.segments.size));
    size_t j = i;
    while (j < map.changes.size && map.changes.data[j].track == track) ++j;
    add_run(all + i, all + j);
    i = j;
  }
  map.track_first.push(static_cast<uint32_t>(map.segments.size));
}

// n / unit without a division instruction: unit_magic = ceil(2^(62 + l) / unit)
// with 2^l >= unit is exact for every n below 2^62, and the times here stay
// below 2^60 (at most 2^32 ticks of at most 2^27 units each).
__extension__ typedef unsigned __int128 uint128;
uint64_t unit_magic = 0;
unsigned unit_shift = 0;

void prepare_division() {
  unsigned l = 0;
  while ((uint64_t{1} << l) < map.unit) ++l;
  unit_shift = 62 + l;
  const uint128 power = uint128{1} << unit_shift;
  unit_magic = static_cast<uint64_t>((power + map.unit - 1) / map.unit);
}

uint64_t divide_by_unit(uint64_t n) { return static_cast<uint64_t>((uint128{n} * unit_magic) >> unit_shift); }

uint64_t whole_seconds = 0;  // the seconds that last_seconds.head shows

void set_comment(uint64_t microseconds) {
  const uint64_t whole = microseconds / 1000000;
  const uint32_t fraction = static_cast<uint32_t>(microseconds - whole * 1000000);
  if (whole != whole_seconds) {
    char* p = std::to_chars(last_seconds.head + 4, last_seconds.head + 23, whole).ptr;
    *p++ = '.';
    last_seconds.head_length = static_cast<uint8_t>(p - last_seconds.head);
    whole_seconds = whole;
  }
  const digit_pairs_of_six d = split_six_digits(fraction);
  // Built in word order (digit_pair_words, lister/output.h), kept as it lies in memory.
  uint64_t tail = digit_pair_words[d.pairs[0]] | uint64_t{digit_pair_words[d.pairs[1]]} << 16 |
                  uint64_t{digit_pair_words[d.pairs[2]]} << 32 | uint64_t{' ' | 's' << 8} << 48;
  if constexpr (std::endian::native == std::endian::big) tail = __builtin_bswap64(tail);
  last_seconds.tail = tail;
}

}  // namespace

void tempo_map_header(uint16_t format, int16_t division) {
  release_map();
  map.have_header = true;
  map.format = format;
  map.division = division;
}

void tempo_map_track() { ++map.tracks; }

void tempo_map_change(uint32_t tick, uint32_t tempo) {
  map.changes.push({tick, tempo, map.tracks, static_cast<uint32_t>(map.changes.size)});
}

void tempo_map_finish() {
  build_map();
  if (map.unit == 0)
    seconds_comments = 0;
  else
    prepare_division();
  map.changes.release();
  seconds_track_start(1);
}

void seconds_track_start(int32_t track) {
  run_begin = run_end = &fallback_segment;
  ++run_end;
  if (map.format == 2 && map.division >= 0) {
    if (track >= 1 && track <= map.tracks) {
      run_begin = map.segments.data + map.track_first.data[track - 1];
      run_end = map.segments.data + map.track_first.data[track];
    }
  } else if (map.segments.size > 0) {
    run_begin = map.segments.data;
    run_end = run_begin + map.segments.size;
  }
  current = run_begin;
  last_seconds.valid = false;
}

void refresh_seconds() {
  const uint32_t tick = static_cast<uint32_t>(Mf_track_time);
  // Ticks only go back when a track's time wraps past 2^32.
  if (tick < current->tick) current = run_begin;
  while (current + 1 < run_end && current[1].tick <= tick) ++current;
  const uint64_t exact = current->start + uint64_t{tick - current->tick} * current->tempo;
  set_comment(divide_by_unit(exact + map.unit / 2));  // rounded half up
  last_seconds.tick = tick;
  last_seconds.valid = true;
}

void emit_seconds_line() {
  if (!last_seconds.valid || last_seconds.tick != static_cast<uint32_t>(Mf_track_time)) refresh_seconds();
  std::memcpy(out_pos, last_seconds.head + 2, sizeof last_seconds.head - 2);
  out_pos += last_seconds.head_length - 2;
  std::memcpy(out_pos, &last_seconds.tail, sizeof last_seconds.tail);
  out_pos += sizeof last_seconds.tail;
  *out_pos++ = '\n';
}

void seconds_reset() {
  seconds_comments = 0;
  release_map();
  last_seconds = seconds_text{};
  whole_seconds = 0;
  seconds_track_start(1);
}
