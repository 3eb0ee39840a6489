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
constexpr tempo_map::segment fallback_segment = {0, default_tempo, 0};

__extension__ typedef unsigned __int128 uint128;

}  // namespace

// Segments of the changes in [first, last), which this sorts by tick (a later
// change at the same tick wins, as it would in a player).
void tempo_map::add_run(size_t first, size_t last) {
  std::sort(changes.begin() + static_cast<std::ptrdiff_t>(first), changes.begin() + static_cast<std::ptrdiff_t>(last),
            [](const change_at& a, const change_at& b) { return a.tick != b.tick ? a.tick < b.tick : a.order < b.order; });
  segments.push_back(fallback_segment);
  for (size_t i = first; i != last; ++i) {
    const change_at& c = changes[i];
    segment& s = segments.back();
    if (c.tick == s.tick) {
      s.tempo = c.tempo;
      continue;
    }
    // At most 2^32 ticks of at most 2^24 microseconds: the sum fits 64 bits.
    const segment next = {c.tick, c.tempo, s.start + uint64_t{c.tick - s.tick} * s.tempo};
    segments.push_back(next);
  }
}

void tempo_map::header(uint16_t f, int16_t d) {
  *this = tempo_map{};
  have_header = true;
  format = f;
  division = d;
}

void tempo_map::change(uint32_t tick, uint32_t tempo) {
  changes.push_back({tick, tempo, tracks, static_cast<uint32_t>(changes.size())});
}

void tempo_map::finish() {
  if (have_header) {
    if (division < 0) {
      // SMPTE: frames per second (29 stands for 29.97) times subframes per frame.
      const int fps = -static_cast<int8_t>(static_cast<uint16_t>(division) >> 8);
      const uint32_t subframes = static_cast<uint16_t>(division) & 0xFF;
      const bool ntsc = fps == 29;
      unit = uint64_t{ntsc ? 2997u : static_cast<uint32_t>(fps)} * subframes;
      segments.push_back({0, ntsc ? 100000000u : 1000000u, 0});
    } else {
      unit = static_cast<uint64_t>(division);
      if (format != 2) {
        add_run(0, changes.size());
      } else {
        // Format 2: changes come in track order; each track gets its own run.
        size_t i = 0;
        for (int32_t track = 1; track <= tracks; ++track) {
          track_first.push_back(static_cast<uint32_t>(segments.size()));
          size_t j = i;
          while (j < changes.size() && changes[j].track == track) ++j;
          add_run(i, j);
          i = j;
        }
        track_first.push_back(static_cast<uint32_t>(segments.size()));
      }
    }
  }
  changes = {};
}

void tempo_map::run_of(int32_t track, const segment*& begin, const segment*& end) const {
  begin = &fallback_segment;
  end = begin + 1;
  if (format == 2 && division >= 0) {
    if (track >= 1 && track <= tracks) {
      begin = segments.data() + track_first[static_cast<size_t>(track - 1)];
      end = segments.data() + track_first[static_cast<size_t>(track)];
    }
  } else if (!segments.empty()) {
    begin = segments.data();
    end = begin + segments.size();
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
  map->run_of(track, run_begin, run_end);
  current = run_begin;
  last.valid = false;
}

uint64_t seconds_clock::exact(uint32_t tick) {
  // Ticks only go back when a track's time wraps past 2^32.
  if (tick < current->tick) current = run_begin;
  while (current + 1 < run_end && current[1].tick <= tick) ++current;
  return current->start + uint64_t{tick - current->tick} * current->tempo;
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
