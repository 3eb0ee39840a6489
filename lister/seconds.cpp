// Event times in seconds: the tempo map of the first pass (format 0 and 1: the
// tempo events of every track merged by tick; format 2: each track its own; an
// SMPTE division: frames and subframes) and the exact time of a tick under it.
// Times are integers (ticks x microseconds per quarter) rounded once, on print.
#include "lister/seconds.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>

#include "lister/output.h"

namespace {

constexpr uint32_t default_tempo = 500000;  // microseconds per quarter note before any tempo event
constexpr tempo_map::segment fallback_segment = {0, default_tempo};

__extension__ typedef unsigned __int128 uint128;

}  // namespace

// Sorts the run [first, last), the tempo before any event at its head, by
// tick (a later change at the same tick wins, as it would in a player: the
// sort keeps the file's order among equal ticks), and moves its segments to
// `to`, one per tick. Returns the run's new end.
size_t tempo_map::add_run(size_t first, size_t last, size_t to) {
  const auto begin = segments.begin() + static_cast<std::ptrdiff_t>(first);
  const auto end = segments.begin() + static_cast<std::ptrdiff_t>(last);
  const auto by_tick = [](const segment& a, const segment& b) { return a.tick < b.tick; };
  // One tempo track, the usual file, is in order already.
  if (!std::is_sorted(begin, end, by_tick)) std::stable_sort(begin, end, by_tick);
  const size_t run_start = to;
  for (size_t i = first; i != last; ++i) {
    const segment c = segments[i];
    if (to != run_start && segments[to - 1].tick == c.tick) {
      segments[to - 1].tempo = c.tempo;
    } else {
      segments[to++] = c;
    }
  }
  return to;
}

void tempo_map::header(uint16_t f, int16_t d) {
  *this = tempo_map{};
  have_header = true;
  format = f;
  division = d;
  if (format != 2) segments.push_back(fallback_segment);
}

void tempo_map::track() {
  ++tracks;
  if (have_header && format == 2) {
    track_first.push_back(static_cast<uint32_t>(segments.size()));
    segments.push_back(fallback_segment);
  }
}

void tempo_map::finish() {
  if (!have_header) {
    segments = {};
    return;
  }
  if (division < 0) {
    // SMPTE: frames per second (29 stands for 29.97) times subframes per frame.
    const int fps = -static_cast<int8_t>(static_cast<uint16_t>(division) >> 8);
    const uint32_t subframes = static_cast<uint16_t>(division) & 0xFF;
    const bool ntsc = fps == 29;
    unit = uint64_t{ntsc ? 2997u : static_cast<uint32_t>(fps)} * subframes;
    segments = {{0, ntsc ? 100000000u : 1000000u}};
    track_first.clear();
  } else {
    unit = static_cast<uint64_t>(division);
    if (format != 2) {
      segments.resize(add_run(0, segments.size(), 0));
    } else {
      // Format 2: each track its own run, moved down over what its
      // predecessors' merged ticks freed.
      track_first.push_back(static_cast<uint32_t>(segments.size()));
      size_t to = 0;
      for (size_t t = 0; t + 1 < track_first.size(); ++t) {
        const size_t first = track_first[t];
        track_first[t] = static_cast<uint32_t>(to);
        to = add_run(first, track_first[t + 1], to);
      }
      track_first.back() = static_cast<uint32_t>(to);
      segments.resize(to);
    }
  }
  // Each run starts at time 0: the checkpoints count from the run's head.
  checkpoints.resize((segments.size() >> checkpoint_shift) + 1);
  size_t next_run = 0;  // format 2: the next track_first entry
  uint64_t start = 0;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (next_run < track_first.size() && track_first[next_run] == i) {
      start = 0;
      while (next_run < track_first.size() && track_first[next_run] == i) ++next_run;
    } else if (i > 0) {
      // At most 2^32 ticks of at most 2^27 units: the sum fits 64 bits.
      start += uint64_t{segments[i].tick - segments[i - 1].tick} * segments[i - 1].tempo;
    }
    if ((i & ((size_t{1} << checkpoint_shift) - 1)) == 0) checkpoints[i >> checkpoint_shift] = start;
  }
}

void tempo_map::run_of(int32_t track, const segment*& base, size_t& begin, size_t& end) const {
  base = &fallback_segment;
  begin = 0;
  end = 1;
  if (format == 2 && division >= 0) {
    if (track >= 1 && track <= tracks && static_cast<size_t>(track) < track_first.size()) {
      base = segments.data();
      begin = track_first[static_cast<size_t>(track - 1)];
      end = track_first[static_cast<size_t>(track)];
      if (begin == end) base = &fallback_segment, begin = 0, end = 1;
    }
  } else if (!segments.empty()) {
    base = segments.data();
    end = segments.size();
  }
}

// n / unit without a division instruction: unit_magic = ceil(2^(62 + l) / unit)
// with 2^l >= unit is exact for every n below 2^62, and the times here stay
// below 2^60 (at most 2^32 ticks of at most 2^27 units each).
void seconds_clock::prepare(const tempo_map& m) {
  map = &m;
  unsigned l = 0;
  while ((uint64_t{1} << l) < m.unit) ++l;
  unit_shift = 62 + l;
  const uint128 power = uint128{1} << unit_shift;
  unit_magic = static_cast<uint64_t>((power + m.unit - 1) / m.unit);
  track_start(1);
}

void seconds_clock::track_start(int32_t track) {
  map->run_of(track, base, run_begin, run_end);
  current = run_begin;
  current_start = 0;
  last.valid = false;
}

// base[current + 1] starts at or before tick.
void seconds_clock::advance(uint32_t tick) {
  // A listing mostly moves on by a segment or two: step, adding each length.
  for (int steps = 0; steps < 8; ++steps) {
    current_start += uint64_t{base[current + 1].tick - base[current].tick} * base[current].tempo;
    ++current;
    if (current + 1 == run_end || base[current + 1].tick > tick) return;
  }
  // Further on: the last segment at or before tick, searched for, and its
  // start added up from the nearest known one before it.
  const tempo_map::segment* found =
      std::upper_bound(base + current + 1, base + run_end, tick,
                       [](uint32_t t, const tempo_map::segment& s) { return t < s.tick; }) - 1;
  const size_t target = static_cast<size_t>(found - base);
  const size_t mark = target >> tempo_map::checkpoint_shift << tempo_map::checkpoint_shift;
  if (mark > current) {
    current = mark;
    current_start = map->checkpoints[mark >> tempo_map::checkpoint_shift];
  }
  for (; current < target; ++current)
    current_start += uint64_t{base[current + 1].tick - base[current].tick} * base[current].tempo;
}

void seconds_clock::set_comment(uint64_t microseconds) {
  const uint64_t whole = microseconds / 1000000;
  const uint32_t fraction = static_cast<uint32_t>(microseconds - whole * 1000000);
  if (whole != whole_seconds) {
    char* p = std::to_chars(last.head + 4, last.head + 23, whole).ptr;
    *p++ = '.';
    last.head_length = static_cast<uint8_t>(p - last.head);
    whole_seconds = whole;
  }
  const digit_pairs_of_six d = split_six_digits(fraction);
  // Built in word order (digit_pair_words, lister/output.h), kept as it lies in memory.
  uint64_t tail = digit_pair_words[d.pairs[0]] | uint64_t{digit_pair_words[d.pairs[1]]} << 16 |
                  uint64_t{digit_pair_words[d.pairs[2]]} << 32 | uint64_t{' ' | 's' << 8} << 48;
  if constexpr (std::endian::native == std::endian::big) tail = __builtin_bswap64(tail);
  last.tail = tail;
}


void seconds_clock::refresh(uint32_t tick) {
  const uint64_t n = exact(tick) + map->unit / 2;  // rounded half up
  set_comment(static_cast<uint64_t>((uint128{n} * unit_magic) >> unit_shift));
  last.tick = tick;
  last.valid = true;
}

void seconds_clock::emit_line(listing_output& out, int32_t tick) {
  if (!last.valid || last.tick != static_cast<uint32_t>(tick)) refresh(static_cast<uint32_t>(tick));
  std::memcpy(out.pos, last.head + 2, sizeof last.head - 2);
  out.pos += last.head_length - 2;
  std::memcpy(out.pos, &last.tail, sizeof last.tail);
  out.pos += sizeof last.tail;
  *out.pos++ = '\n';
}
