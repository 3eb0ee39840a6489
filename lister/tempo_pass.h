// The first pass of -s: finds every tempo event of the input for the tempo
// map (lister/seconds.h), without the reader's hooks, at a fraction of the
// cost of a listing pass.
#pragma once
#include <cstdint>

// Bytes a block at a time. refill puts the next block in [pos, end) and
// returns false at the end of the input (a read error counts as the end).
struct byte_source {
  const uint8_t* pos;
  const uint8_t* end;
  bool (*refill)(byte_source& in);
  void* context = nullptr;  // the refill's own
};

// What the pass reports, in the order the reader's hooks would see it: the
// header (format and division as read), each track chunk as it starts, each
// tempo event (microseconds per quarter note) at its tick in its track.
struct tempo_sink {
  void (*header)(void* context, uint16_t format, int16_t division);
  void (*track)(void* context);
  void (*change)(void* context, uint32_t tick, uint32_t tempo);
  void* context = nullptr;
};

// Walks the header and track chunks of a plain Standard MIDI File, framing
// events exactly as the reader does (smf/reader.cpp) without keep_going
// and with merging set as merge_sysex, so that it meets the same tempo
// events at the same ticks. (A RIFF file, and -k, leave the first pass to
// the reader itself: the driver decides.) Where the reader would fail,
// the pass simply ends: the listing pass reports the fault when it gets there.
void tempo_pass(byte_source& in, bool merge_sysex, const tempo_sink& sink);
