// Standard MIDI File writer: the header chunk and framed track chunks, streamed
// byte by byte through Mf_putc, or in blocks through Mf_write when that is
// installed; each track's length is patched in the block while the track is
// still in it, and by seeking back otherwise.
#pragma once
#include <cstdint>
#include <cstdio>

#include "fail.h"  // TRANSITION: installed beside this header; the fatal path moves into the run

// Writes one byte (0-255) to the output stream; returns it, or -1 on failure.
extern int (*Mf_putc)(int byte);
// Optional: writes size bytes to the same stream; returns size, or -1 on
// failure. When installed, mfmf_write gathers the file in a block of its own
// (128 KiB) and hands it over whole; Mf_putc must still be set, and carries
// the bytes written outside mfmf_write.
extern int32_t (*Mf_write)(const uint8_t* bytes, uint32_t size);
// Writes the events of track `track` (counting from 0) with the operations below.
extern int (*Mf_mf_writetrack)(uint16_t track);
// Nonzero: a channel status byte equal to the last one in the track is omitted.
extern int16_t Mf_running_status;

// The texts handed to Mf_on_error when the output stream fails: a byte not
// written (Mf_putc's -1, or the final flush), or a position query or seek.
extern const char mf_write_error[];  // "error writing"
extern const char mf_seek_error[];   // "error seeking during final stage of write"

// Writes the header chunk, then ntracks track chunks, and flushes the stream.
// stream is what Mf_putc writes to; it must be seekable when a track's
// length cannot be patched in the block (no Mf_write, or a track larger than
// the block). Every position query, seek, block write and flush is checked.
void mfmf_write(int16_t format, uint16_t ntracks, int16_t division, FILE* stream);

// Event operations, valid inside Mf_mf_writetrack. Deltas are ticks below 2^28.
int32_t mf_put_channel_event(uint32_t delta, uint16_t type, uint16_t channel,
                             const uint8_t* data, uint32_t size);
int32_t mf_put_meta_event(uint32_t delta, uint16_t type, const uint8_t* data, uint32_t size);
// data[0] is the F0 or F7 that opens the event; size counts it and is >= 1.
int32_t mf_put_sysex_event(uint32_t delta, const uint8_t* data, uint32_t size);
void mf_put_tempo(uint32_t delta, uint32_t tempo);  // microseconds per quarter, 24 bits

// Lower steps; every byte goes out through the writer's one sink (the block,
// or mf_put_byte) and counts into the track.
void mf_put_varlen(uint32_t value);  // at most four bytes: value below 2^28
void mf_put_be32(uint32_t value);
void mf_put_be16(uint16_t value);
int mf_put_byte(uint8_t byte);
