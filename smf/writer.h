// Standard MIDI File writer: the header chunk and framed track chunks,
// gathered in a block of the writer's own and handed to the run's output
// (mtx::output) a block at a time. Each track's length is patched in the
// block while the track is still in it, otherwise through the output (in
// place in memory, with pwrite, or the callback's patch); an output that
// cannot patch gets each track whole, held in the block until its end.
#pragma once
#include <cstdint>
#include <memory>

#include "mtx/mtx.h"
#include "smf/diagnostics.h"

struct smf_writer {
  // Settings, made before mf_write_file.
  const mtx::output* out = nullptr;
  mf_diagnostics* diagnostics = nullptr;
  // Writes the events of track `track` (counting from 0) with the operations below.
  void (*write_track)(void* context, uint16_t track) = nullptr;
  void* context = nullptr;
  // A channel status byte equal to the last one in the track is left out.
  bool running_status = false;

  // State of one file: what the operations below share.
  std::unique_ptr<uint8_t[]> block;
  uint32_t block_cap = 0;        // 128 KiB, more while an unpatchable track outgrows it
  uint32_t block_used = 0;
  uint64_t file_bytes = 0;       // bytes put since mf_write_file began
  uint64_t track_start = 0;      // file_bytes where the current track chunk begins
  uint32_t track_bytes = 0;      // bytes since the current track's chunk header
  uint16_t last_status = 0;      // 0: none/after sysex, 0xFF: after meta, else channel status
  uint16_t last_meta = 0;        // type of the last meta event
  bool in_track = false;         // between a track chunk's header and its patch
  bool can_patch = false;        // the output takes a patch of bytes already handed over
  bool failed = false;           // a callback refused a block: the rest is dropped
  uint64_t base = 0;             // a descriptor's offset, or a string's size, at the start
};

// Writes the header chunk, then ntracks track chunks, and hands every byte
// to the output. A failure of the output is "Error: Output file error"
// (mtx::diagnostic_kind::output_failure) and ends the run (mf_stop); a
// callback that answers `failed` has the rest dropped and the failure said
// at the end; `stop` ends the run at once. Returns the bytes of the file.
uint64_t mf_write_file(smf_writer& w, int16_t format, uint16_t ntracks, int16_t division);

// Event operations, valid inside write_track. Deltas are ticks below 2^28.
void mf_put_channel_event(smf_writer& w, uint32_t delta, uint16_t type, uint16_t channel, const uint8_t* data,
                          uint32_t size);
void mf_put_meta_event(smf_writer& w, uint32_t delta, uint16_t type, const uint8_t* data, uint32_t size);
// data[0] is the F0 or F7 that opens the event; size counts it and is >= 1.
void mf_put_sysex_event(smf_writer& w, uint32_t delta, const uint8_t* data, uint32_t size);
void mf_put_tempo(smf_writer& w, uint32_t delta, uint32_t tempo);  // microseconds per quarter, 24 bits

// Lower steps; every byte counts into the track.
void mf_put_varlen(smf_writer& w, uint32_t value);  // at most four bytes: value below 2^28
void mf_put_be32(smf_writer& w, uint32_t value);
void mf_put_be16(smf_writer& w, uint16_t value);
void mf_put_byte(smf_writer& w, uint8_t byte);

// The text of every output failure ("Error: Output file error").
inline constexpr char mf_output_error_text[] = "Output file error";
