// How a track's bytes split into events: variable-length numbers and the
// data bytes after a channel status. SAME FRAMING: the reader
// (smf/reader.cpp) and the first pass of -s (lister/tempo_pass.cpp) both
// frame events with these two functions, so that they meet the same events
// at the same ticks.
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
