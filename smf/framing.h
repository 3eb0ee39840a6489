// How a track's bytes split into events: variable-length numbers, the data
// bytes after a channel status, and a whole channel event in memory. SAME
// FRAMING: the reader (smf/reader.cpp) and the first pass of -s
// (lister/tempo_pass.cpp) both frame events with these functions, so that
// they meet the same events at the same ticks.
#pragma once
#include <cstdint>

#include "smf/midi_format.h"

// A variable-length number from the bytes `next()` hands over: any number
// of bytes, seven bits each, the last one below 0x80; bits pushed past 32
// are lost.
template <class NextByte>
[[gnu::always_inline]] inline uint32_t frame_varlen(NextByte&& next) {
  uint32_t v = next();
  if (v & 0x80) {
    v &= 0x7F;
    uint8_t b;
    do {
      b = next();
      v = (v << 7) | (b & 0x7Fu);
    } while (b & 0x80);
  }
  return v;
}

// Data bytes after the channel status `status` (0x80-0xEF): 2, or 1 for
// program change and channel pressure (0xC0-0xDF). A bit test rather than a
// table: each event's length is on the path to the next one's first byte.
constexpr uint8_t frame_channel_data(uint8_t status) { return (status & 0xE0) == 0xC0 ? 1 : 2; }
static_assert([] {
  for (unsigned s = 0x8; s <= 0xE; ++s)
    if (frame_channel_data(static_cast<uint8_t>(s << 4)) != channel_data_bytes[s]) return false;
  return true;
}());

// A channel event taken whole from memory: its delta, status and data bytes.
struct channel_event {
  uint32_t delta;
  uint8_t status;
  uint8_t d1, d2;  // d2 is 0 for one data byte
};
// The most bytes frame_channel_event reads: a delta of four bytes, a
// status, two data bytes. The caller has them at p.
constexpr long longest_channel_event = 4 + 1 + 2;
// The channel event at p, with `running` the running status (0: none):
// its length in bytes, or 0 when the bytes there are not taken this way (a
// delta of five bytes or more, a system status, a data byte without a
// channel running status, a data byte of 0x80 or more), which the byte path
// then reads.
[[gnu::always_inline]] inline uint32_t frame_channel_event(const uint8_t* p, uint8_t running, channel_event& e) {
  const uint8_t* const start = p;
  uint32_t delta = *p++;
  if (delta & 0x80) [[unlikely]] {
    delta &= 0x7F;
    uint8_t c;
    do {
      if (p == start + 4) return 0;
      c = *p++;
      delta = (delta << 7) | (c & 0x7Fu);
    } while (c & 0x80);
  }
  uint8_t status = running;
  if (*p >= 0x80) status = *p++;
  if (static_cast<uint8_t>(status - 0x80) >= 0x70) return 0;  // not 0x80-0xEF
  e.delta = delta;
  e.status = status;
  e.d1 = *p++;
  // A branch, not arithmetic: the next event's address is then known before
  // the status byte arrives (the branch is well predicted; bench/run.sh, -s).
  if (frame_channel_data(status) == 1) [[unlikely]] {
    e.d2 = 0;
    if (e.d1 & 0x80) [[unlikely]]
      return 0;
    return static_cast<uint32_t>(p - start);
  }
  e.d2 = *p;
  // Tested in each branch, not by the callers: 3% of the plain listing on
  // bench's mixed file when the reader tested after the call.
  if ((e.d1 | e.d2) & 0x80) [[unlikely]]
    return 0;
  return static_cast<uint32_t>(p - start) + 1;
}
