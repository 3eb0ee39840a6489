// Standard MIDI File reader: pulls bytes from its source and reports the
// header, each track boundary and each event, in file order, through its
// hooks. It knows nothing of files or output. Every error is fatal (the
// error hook, then mf_stop_run) unless keep_going asks it to repair what it
// can and report each fault. A reader owns all of its state: readers in
// several threads at once share nothing, and a fresh one starts afresh.
#pragma once
#include <cstdint>

#include "mtx/mtx.h"

// Where the bytes come from. The bytes from pos to end (the window) are
// those the reader takes next, straight from memory: channel events whole,
// with one bounds check each. Once the window is used up the reader calls
// getc, which returns the next byte 0-255 or -1 at the end of input (and
// after), and may show the next block in the window (pos just past the
// byte it returned). Without getc the window is the whole input.
struct mf_source {
  int (*getc)(mf_source& in) = nullptr;
  void* context = nullptr;  // the source's own
  const uint8_t* pos = nullptr;
  const uint8_t* end = nullptr;
};

// Hooks: null means the item is read and consumed but not reported. Each
// takes the reader's context first. Data pointers point into the reader's
// message buffer, are valid only during the call, and are null when the
// length is 0 and the buffer never held a byte.
struct mf_reader_hooks {
  void (*on_header)(void* context, int16_t format, int16_t ntracks, int16_t division) = nullptr;
  void (*on_track_start)(void* context) = nullptr;
  void (*on_track_end)(void* context) = nullptr;
  void (*on_note_off)(void* context, int16_t channel, int16_t key, int16_t velocity) = nullptr;
  void (*on_note_on)(void* context, int16_t channel, int16_t key, int16_t velocity) = nullptr;
  void (*on_key_pressure)(void* context, int16_t channel, int16_t key, int16_t pressure) = nullptr;
  void (*on_controller)(void* context, int16_t channel, int16_t controller, int16_t value) = nullptr;
  void (*on_program)(void* context, int16_t channel, int16_t program) = nullptr;
  void (*on_channel_pressure)(void* context, int16_t channel, int16_t pressure) = nullptr;
  void (*on_pitch_bend)(void* context, int16_t channel, int16_t lsb, int16_t msb) = nullptr;
  void (*on_sysex)(void* context, uint32_t length, const uint8_t* data) = nullptr;   // data[0] is 0xF0
  void (*on_escape)(void* context, uint32_t length, const uint8_t* data) = nullptr;  // without the F7
  void (*on_seq_number)(void* context, int16_t number) = nullptr;
  void (*on_text)(void* context, int16_t type, uint32_t length, const uint8_t* data) = nullptr;  // types 1-15
  void (*on_end_of_track)(void* context) = nullptr;
  void (*on_tempo)(void* context, int32_t tempo) = nullptr;  // microseconds per quarter note
  void (*on_smpte_offset)(void* context, int16_t hours, int16_t minutes, int16_t seconds, int16_t frames,
                          int16_t fraction) = nullptr;  // signed bytes
  void (*on_time_sig)(void* context, int16_t numerator, int16_t power, int16_t clocks_per_click,
                      int16_t thirty_seconds_per_quarter) = nullptr;  // signed bytes
  void (*on_key_sig)(void* context, int16_t sharps, int16_t minor) = nullptr;  // signed bytes
  void (*on_seq_specific)(void* context, uint32_t length, const uint8_t* data) = nullptr;
  void (*on_meta_other)(void* context, int16_t type, uint32_t length, const uint8_t* data) = nullptr;
  // One repaired fault (keep_going): the strict reader's text, the offset of
  // the byte where it happened (counted from 0 in the input as the source
  // hands it over), and what was done. Called before the events that the
  // repair yields.
  void (*on_fault)(void* context, const char* text, uint32_t offset, const char* action) = nullptr;
  // The error that ends the reading: its text ("premature EOF"), of kind
  // error, or out_of_memory for "malloc error!", and where the reading
  // stopped: the offset of the byte it could not take, or the input's length
  // when the input ended too soon (-1 for out of memory). The reader then
  // ends the run with mf_stop_run(1).
  void (*on_error)(void* context, mtx::diagnostic_kind kind, const char* text, int64_t offset) = nullptr;
};

struct mf_reader {
  mf_reader_hooks hooks;
  void* context = nullptr;  // handed to every hook
  mf_source source;
  // An F0 packet without a final F7 is joined with the F7 packets that
  // follow it into one on_sysex message.
  bool merge_sysex = false;
  // A fault that would end the reading is repaired and reported through
  // on_fault instead, and reading goes on. Faults it cannot repair (no
  // "MThd" header, an input that ends before the header is complete,
  // "malloc error!") stay fatal. Data bytes above 127 in a channel message
  // or a sysex are a fault too (clamped to 127).
  bool keep_going = false;
  // Ticks since the start of the current track of the event being reported.
  int32_t track_time = 0;

  mf_reader() = default;
  mf_reader(const mf_reader&) = delete;
  mf_reader& operator=(const mf_reader&) = delete;
  ~mf_reader();

  // Reads the whole input; returns when it ends where a chunk id is
  // expected after the tracks the header announced. An input that ends
  // sooner (also one with no complete "MThd") fails with "premature EOF"
  // (with keep_going, only the latter). An input that starts with a RIFF
  // header of form "RMID" is unwrapped: its "data" chunk is read as the MIDI
  // file and the other RIFF chunks skipped. Once per reader.
  void read();

  // ---- The reading's own state (smf/reader.cpp).

  // Bytes of the RIFF "data" chunk not yet handed over; riff: inside one.
  bool riff = false;
  uint32_t riff_left = 0;
  // Bytes of the current chunk not yet read; goes negative when an event's
  // own length runs past the chunk, and wraps like the 32-bit counter it is.
  int32_t chunk_left = 0;
  // Offset at which chunk_left would reach 0: the offset of the next byte is
  // chunk_origin - chunk_left, so counted bytes cost nothing extra to place.
  // Uncounted bytes (ids, RIFF framing) move the origin instead.
  uint32_t chunk_origin = 0;
  // One buffer for every meta, F0 and F7 event of the run. It grows as bytes
  // arrive (never ahead of them, so a huge length in a tiny file costs
  // nothing) and doubles, in multiples of 128 bytes, so a long sysex is
  // copied O(n).
  uint8_t* msg_buf = nullptr;
  uint32_t msg_capacity = 0;
  uint32_t msg_length = 0;
  // Per track: the last status byte seen (0 = none yet), and whether an F0
  // packet without its final F7 waits for F7 continuation packets.
  uint8_t running_status = 0;
  bool continuation_pending = false;
  // The message length and time of the last complete packet of a pending sysex.
  uint32_t pending_length = 0;
  int32_t pending_time = 0;
  // For repairs of times: the time of the event before the current delta and
  // where that delta begins; the time of the event listed before a pending
  // sysex, which lists at the time of its last packet.
  int32_t previous_time = 0;
  uint32_t delta_offset = 0;
  int32_t pending_base = 0;
  // For repairs: the last channel status of the track (0 = none yet), whether
  // the track has begun (its hook called) and has had an end-of-track event.
  uint8_t channel_status = 0;
  bool track_started = false;
  bool end_of_track_seen = false;
  // Track chunks found so far; whether the end of input has already been
  // reported as a fault.
  uint32_t tracks_read = 0;
  bool end_reported = false;
  // Keep-going: where the end of input inside a chunk lands (an internal
  // throw, caught by the chunk's reading).
  bool eof_landing_armed = false;
  // Track chunks the header announced: an input that ends before them is cut short.
  uint16_t announced_tracks = 0;
};
