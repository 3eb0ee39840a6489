// Standard MIDI File reader: walks the header chunk and every track chunk from
// the bytes Mf_getc hands over and reports each item through its hook. With
// Mf_keep_going it repairs the faults that would end the reading and reports
// each one. Files, output and the meaning of the events are left to the caller.
#include "smf/reader.h"

#include <csetjmp>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "smf/midi_format.h"
#include "smf/wrap.h"

int (*Mf_getc)() = nullptr;
const uint8_t* Mf_block_pos = nullptr;
const uint8_t* Mf_block_end = nullptr;
void (*Mf_on_header)(int16_t, int16_t, int16_t) = nullptr;
void (*Mf_on_track_start)() = nullptr;
void (*Mf_on_track_end)() = nullptr;
void (*Mf_on_note_off)(int16_t, int16_t, int16_t) = nullptr;
void (*Mf_on_note_on)(int16_t, int16_t, int16_t) = nullptr;
void (*Mf_on_key_pressure)(int16_t, int16_t, int16_t) = nullptr;
void (*Mf_on_controller)(int16_t, int16_t, int16_t) = nullptr;
void (*Mf_on_program)(int16_t, int16_t) = nullptr;
void (*Mf_on_channel_pressure)(int16_t, int16_t) = nullptr;
void (*Mf_on_pitch_bend)(int16_t, int16_t, int16_t) = nullptr;
void (*Mf_on_sysex)(uint32_t, const uint8_t*) = nullptr;
void (*Mf_on_escape)(uint32_t, const uint8_t*) = nullptr;
void (*Mf_on_seq_number)(int16_t) = nullptr;
void (*Mf_on_text)(int16_t, uint32_t, const uint8_t*) = nullptr;
void (*Mf_on_end_of_track)() = nullptr;
void (*Mf_on_tempo)(int32_t) = nullptr;
void (*Mf_on_smpte_offset)(int16_t, int16_t, int16_t, int16_t, int16_t) = nullptr;
void (*Mf_on_time_sig)(int16_t, int16_t, int16_t, int16_t) = nullptr;
void (*Mf_on_key_sig)(int16_t, int16_t) = nullptr;
void (*Mf_on_seq_specific)(uint32_t, const uint8_t*) = nullptr;
void (*Mf_on_meta_other)(int16_t, uint32_t, const uint8_t*) = nullptr;

int16_t Mf_merge_sysex = 0;
int32_t Mf_track_time = 0;
int16_t Mf_keep_going = 0;
void (*Mf_on_fault)(const char*, uint32_t, const char*) = nullptr;

namespace {

// Where bytes come from: Mf_getc, or riff_getc inside a RIFF file.
int (*mf_source)() = nullptr;

// Bytes of the current chunk not yet read; goes negative when an event's own
// length runs past the chunk, and wraps like the 32-bit counter it is.
int32_t mf_chunk_left = 0;
// Offset at which mf_chunk_left would reach 0: the offset of the next byte is
// chunk_origin - mf_chunk_left, so counted bytes cost nothing extra to place.
// Uncounted bytes (ids, RIFF framing) move the origin instead.
uint32_t chunk_origin = 0;

uint32_t mf_position() { return chunk_origin - static_cast<uint32_t>(mf_chunk_left); }

void mf_load_chunk(uint32_t length) {
  const uint32_t here = mf_position();
  mf_chunk_left = static_cast<int32_t>(length);
  chunk_origin = here + length;
}

// Bytes of the RIFF "data" chunk not yet handed over.
uint32_t riff_left = 0;
int riff_getc() {
  if (riff_left == 0) return -1;
  --riff_left;
  return Mf_getc();
}

// One buffer for every meta, F0 and F7 event of the run. It grows as bytes
// arrive (never ahead of them, so a huge length in a tiny file costs nothing)
// and doubles, in multiples of 128 bytes, so a long sysex is copied O(n).
uint8_t* mf_msg_buf = nullptr;
uint32_t mf_msg_capacity = 0;
uint32_t mf_msg_length = 0;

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

// Where a keep-going read lands when the input ends inside a chunk.
std::jmp_buf eof_landing;
bool eof_landing_armed = false;

// Track chunks the header announced: an input that ends before them is cut short.
uint16_t announced_tracks = 0;

// What the text can carry back: a delta of at most four varlen bytes, a
// track time in 31 bits, a 16-bit track count.
constexpr uint32_t largest_delta = varlen_limit - 1;
constexpr int32_t latest_time = INT32_MAX;
constexpr uint32_t most_tracks = UINT16_MAX;

// SAME FRAMING: lister/tempo_pass.cpp frames events as this file does.

int16_t signed_byte(uint8_t b) { return static_cast<int8_t>(b); }

void mf_msg_empty() { mf_msg_length = 0; }

void mf_msg_append(uint8_t b) {
  if (mf_msg_length >= mf_msg_capacity) {
    // Lengths handed to the hooks are 32-bit: a message past that cannot be held.
    if (mf_msg_capacity >= UINT32_MAX - 128) mf_fail("malloc error!");
    const uint32_t grown = mf_msg_capacity == 0            ? 128
                           : mf_msg_capacity > UINT32_MAX / 2 ? UINT32_MAX / 128 * 128
                                                              : mf_msg_capacity * 2;
    void* block = std::realloc(mf_msg_buf, grown);
    if (!block) mf_fail("malloc error!");
    mf_msg_buf = static_cast<uint8_t*>(block);
    mf_msg_capacity = grown;
  }
  mf_msg_buf[mf_msg_length++] = b;
}

// One repaired fault to Mf_on_fault; the action is a printf format.
[[gnu::format(printf, 3, 4)]] void mf_fault(const char* text, uint32_t offset, const char* action,
                                            ...) {
  char done[96];
  va_list args;
  va_start(args, action);
  std::vsnprintf(done, sizeof done, action, args);
  va_end(args);
  if (Mf_on_fault) Mf_on_fault(text, offset, done);
}

[[noreturn]] void mf_premature_eof() {
  if (eof_landing_armed) std::longjmp(eof_landing, 1);
  mf_fail("premature EOF");
}

// Every byte inside a chunk comes through here and counts down the chunk.
uint8_t mf_get_byte() {
  const int c = mf_source();
  if (c < 0) mf_premature_eof();
  mf_chunk_left = wrap_sub(mf_chunk_left, 1);
  return static_cast<uint8_t>(c);
}

// A byte outside any chunk's count: ids and RIFF framing.
int mf_get_uncounted() {
  const int c = mf_source();
  if (c >= 0) ++chunk_origin;
  return c;
}

uint32_t mf_get_be32() {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | mf_get_byte();
  return v;
}

int16_t mf_get_be16() {
  const uint16_t hi = mf_get_byte();
  return static_cast<int16_t>((hi << 8) | mf_get_byte());
}

// Any number of bytes; bits pushed past 32 are lost.
uint32_t mf_get_varlen() {
  uint32_t v = mf_get_byte();
  if (v & 0x80) {
    v &= 0x7F;
    uint8_t b;
    do {
      b = mf_get_byte();
      v = (v << 7) | (b & 0x7Fu);
    } while (b & 0x80);
  }
  return v;
}

void mf_read_into_msg(uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) mf_msg_append(mf_get_byte());
}

constexpr uint32_t four_cc(const char* id) {
  return uint32_t(uint8_t(id[0])) << 24 | uint32_t(uint8_t(id[1])) << 16 |
         uint32_t(uint8_t(id[2])) << 8 | uint8_t(id[3]);
}

// Keep-going: the id was wrong (the window holds the `got` bytes read of it);
// reading resumes after the next "MTrk" found forward. False at the end of
// input, with the bytes looked through ignored.
bool mf_find_track_id(uint32_t window, uint32_t got) {
  const uint32_t start = mf_position() - got;
  // Past the announced tracks, junk is what the lister calls it.
  const char* text = tracks_read < announced_tracks ? "expecting MTrk" : "Garbage at end";
  for (;;) {
    if (got >= 4 && window == four_cc("MTrk")) {
      mf_fault(text, start, "%u bytes skipped to the next MTrk",
               mf_position() - 4 - start);
      return true;
    }
    const int c = mf_get_uncounted();
    if (c < 0) break;
    window = window << 8 | static_cast<uint32_t>(c);
    ++got;
  }
  end_reported = true;
  const uint32_t n = mf_position() - start;
  mf_fault(text, start, n == 1 ? "%u byte ignored" : "%u bytes ignored", n);
  return false;
}

// The chunk id, taken uncounted from the byte `c` on; false when the input
// ends inside it (the normal end of a file), fatal when a byte differs.
bool mf_expect_id(const char* id, int c) {
  uint32_t window = 0;
  for (int i = 0;; ++i) {
    if (c < 0) return false;
    window = window << 8 | static_cast<uint32_t>(c);
    if (c != static_cast<unsigned char>(id[i])) {
      if (Mf_keep_going && id[2] == 'r') return mf_find_track_id(window, static_cast<uint32_t>(i) + 1);
      char text[16];
      std::snprintf(text, sizeof text, "expecting %s", id);
      mf_fail(text);
    }
    if (i == 3) return true;
    c = mf_get_uncounted();
  }
}

// After the "R" of a RIFF header: the "data" chunk of an "RMID" form becomes
// the input; any other RIFF file is no MIDI file.
uint32_t riff_byte() {
  const int c = mf_get_uncounted();
  if (c < 0) mf_fail("expecting MThd");
  return static_cast<uint32_t>(c);
}
uint32_t riff_word(bool little_endian) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = little_endian ? v >> 8 | riff_byte() << 24 : v << 8 | riff_byte();
  return v;
}
void mf_unwrap_riff() {
  const uint32_t rest_of_riff = riff_byte() << 16 | riff_byte() << 8 | riff_byte();
  if (rest_of_riff != (four_cc("RIFF") & 0xFFFFFF)) mf_fail("expecting MThd");
  riff_word(true);  // the RIFF size: the chunks are read until "data" is found
  if (riff_word(false) != four_cc("RMID")) mf_fail("expecting MThd");
  for (;;) {
    const uint32_t id = riff_word(false);
    const uint32_t size = riff_word(true);
    if (id == four_cc("data")) {
      riff_left = size;
      mf_source = riff_getc;
      return;
    }
    // Chunks are padded to an even size.
    for (uint64_t i = 0; i < uint64_t{size} + (size & 1); ++i) riff_byte();
  }
}

// Channel messages, by status >> 4 (0x8-0xE). Program change and channel
// pressure carry one data byte; pitch bend hands over its two bytes uncombined.
// A switch calls the hook itself: a table of functions that call the hooks
// made two indirect calls of every event (bench/run.sh: 3% of the plain
// listing on the 40 MB file).
[[gnu::always_inline]] inline void mf_dispatch_channel(uint8_t status, uint8_t d1, uint8_t d2) {
  const int16_t c = status & 0x0F;
  switch (status >> 4) {
    case 0x8:
      if (Mf_on_note_off) Mf_on_note_off(c, d1, d2);
      break;
    case 0x9:
      if (Mf_on_note_on) Mf_on_note_on(c, d1, d2);
      break;
    case 0xA:
      if (Mf_on_key_pressure) Mf_on_key_pressure(c, d1, d2);
      break;
    case 0xB:
      if (Mf_on_controller) Mf_on_controller(c, d1, d2);
      break;
    case 0xC:
      if (Mf_on_program) Mf_on_program(c, d1);
      break;
    case 0xD:
      if (Mf_on_channel_pressure) Mf_on_channel_pressure(c, d1);
      break;
    default:
      if (Mf_on_pitch_bend) Mf_on_pitch_bend(c, d1, d2);
      break;
  }
}

// Meta types whose hooks take values decoded from fixed positions, and the
// data bytes that takes. A shorter event goes to Mf_on_meta_other with its
// real bytes, so no hook ever sees a byte the event did not hold; extra
// bytes of a longer one are ignored.
// `refused`, when set, names the value that MIDI text cannot carry (the
// compiler's message), or returns null.
struct meta_layout {
  uint8_t type;
  uint8_t length;
  void (*report)(const uint8_t* d);
  const char* (*refused)(const uint8_t* d) = nullptr;
};
constexpr meta_layout fixed_meta_layouts[] = {
    {meta_sequence_number, 2, [](const uint8_t* d) {
       if (Mf_on_seq_number) Mf_on_seq_number(static_cast<int16_t>((d[0] << 8) | d[1]));
     }},
    {meta_end_of_track, 0, [](const uint8_t*) {
       end_of_track_seen = true;
       if (Mf_on_end_of_track) Mf_on_end_of_track();
     }},
    {meta_tempo, 3, [](const uint8_t* d) {
       if (Mf_on_tempo) Mf_on_tempo((d[0] << 16) | (d[1] << 8) | d[2]);
     }},
    {meta_smpte_offset, 5, [](const uint8_t* d) {
       if (Mf_on_smpte_offset)
         Mf_on_smpte_offset(signed_byte(d[0]), signed_byte(d[1]), signed_byte(d[2]),
                            signed_byte(d[3]), signed_byte(d[4]));
     }},
    {meta_time_signature, 4, [](const uint8_t* d) {
       if (Mf_on_time_sig)
         Mf_on_time_sig(signed_byte(d[0]), signed_byte(d[1]), signed_byte(d[2]), signed_byte(d[3]));
     }},
    {meta_key_signature, 2,
     [](const uint8_t* d) {
       if (Mf_on_key_sig) Mf_on_key_sig(signed_byte(d[0]), signed_byte(d[1]));
     },
     [](const uint8_t* d) {
       const int16_t sharps = signed_byte(d[0]);
       return sharps < -7 || sharps > 7 ? "Key Sig must be between -7 and 7" : nullptr;
     }},
};

// Keep-going: a fixed-layout meta whose value MIDI text cannot carry goes
// to Mf_on_meta_other with its bytes, which compile back unchanged.
[[gnu::cold, gnu::noinline]] bool mf_list_raw_meta(const meta_layout& m, uint32_t length) {
  const char* text = m.refused(mf_msg_buf);
  if (!text) return false;
  mf_fault(text, mf_position() - length, "listed as raw bytes");
  if (Mf_on_meta_other) Mf_on_meta_other(m.type, length, mf_msg_buf);
  return true;
}

void mf_dispatch_meta() {
  const uint8_t type = mf_get_byte();
  const uint32_t length = mf_get_varlen();
  mf_msg_empty();
  mf_read_into_msg(length);
  const uint8_t* d = mf_msg_buf;
  for (const meta_layout& m : fixed_meta_layouts) {
    if (m.type != type) continue;
    if (length >= m.length) {
      if (Mf_keep_going && m.refused && mf_list_raw_meta(m, length)) return;
      m.report(d);
    } else if (Mf_on_meta_other) {
      Mf_on_meta_other(type, length, d);
    }
    return;
  }
  if (type >= meta_text && type <= meta_last_text) {
    if (Mf_on_text) Mf_on_text(type, length, d);
  } else if (type == meta_sequencer_specific) {
    if (Mf_on_seq_specific) Mf_on_seq_specific(length, d);
  } else if (Mf_on_meta_other) {
    Mf_on_meta_other(type, length, d);
  }
}

// Keep-going: the packet's last `length` bytes in the message buffer are
// sysex data, which stop below 128 but for the closing F7. Other readers
// refuse any other byte in any F0 or F7 packet, also an escape packet's
// (which they take as a sysex, so its leading F0 is allowed too).
[[gnu::cold, gnu::noinline]] void mf_clamp_sysex_data(uint32_t length, bool escape) {
  const uint32_t end = mf_position();
  uint8_t* data = mf_msg_buf + (mf_msg_length - length);
  for (uint32_t i = 0; i < length; ++i) {
    if (data[i] < 0x80 || (i + 1 == length && data[i] == escape_status) || (escape && i == 0 && data[i] == sysex_status))
      continue;
    char text[32];
    std::snprintf(text, sizeof text, "unexpected byte: 0x%02x", data[i]);
    mf_fault(text, end - length + i, "data byte clamped to 127");
    data[i] = 0x7F;
  }
}

// Keep-going: the span from the event listed before a pending sysex to its
// packet just read becomes the merged message's delta, which stays within
// what a delta can hold.
[[gnu::cold, gnu::noinline]] void mf_limit_merged_time() {
  if (static_cast<uint32_t>(Mf_track_time - pending_base) <= largest_delta) return;
  Mf_track_time = pending_base + static_cast<int32_t>(largest_delta);
  mf_fault("Delta time too large", delta_offset, "sysex listed at %d", Mf_track_time);
}

[[gnu::cold, gnu::noinline]] void mf_close_sysex(const char* text, uint32_t offset);
// A sysex that waits for its continuation meets another event or its track's end.
constexpr const char* lost_continuation_text = "didn't find expected continuation of a sysex";

// An F0 or F7 packet: the status byte, a varlen length and that many bytes.
void mf_read_sysex_packet(uint8_t status) {
  const uint32_t status_offset = mf_position() - 1;
  const uint32_t length = mf_get_varlen();
  const bool continues = status == escape_status && continuation_pending;
  if (!continues) mf_msg_empty();
  if (status == sysex_status) mf_msg_append(sysex_status);
  uint8_t last = status;
  for (uint32_t i = 0; i < length; ++i) {
    last = mf_get_byte();
    mf_msg_append(last);
  }
  if (Mf_keep_going) {
    mf_clamp_sysex_data(length, status == escape_status && !continues);
    if (continues) mf_limit_merged_time();
    // An empty last packet ends the message without its F7.
    if (continues && length == 0) {
      pending_time = Mf_track_time;
      return mf_close_sysex("sysex without its final f7", status_offset);
    }
  }
  if (status == escape_status && !continues) {
    if (Mf_on_escape) Mf_on_escape(mf_msg_length, mf_msg_buf);
    return;
  }
  if (last == escape_status || (status == sysex_status && !Mf_merge_sysex)) {
    continuation_pending = false;
    if (Mf_on_sysex) Mf_on_sysex(mf_msg_length, mf_msg_buf);
  } else {
    if (!continues) pending_base = previous_time;
    continuation_pending = true;
    pending_length = mf_msg_length;
    pending_time = Mf_track_time;
  }
}

// The sysex still waiting for its continuation, as it stands.
void mf_report_pending_sysex() {
  continuation_pending = false;
  mf_msg_length = pending_length;
  const int32_t now = Mf_track_time;
  Mf_track_time = pending_time;
  if (Mf_on_sysex) Mf_on_sysex(mf_msg_length, mf_msg_buf);
  Mf_track_time = now;
}

// The event that follows a repair (kept out of line: the hot loop inlines
// mf_read_event, and the repairs are cold).
[[gnu::noinline]] void mf_resume_event(uint8_t b);

// Keep-going: bytes up to the next status byte a track may hold are dropped,
// as players do; that status byte begins the next event, at the same time.
[[gnu::cold, gnu::noinline]] void mf_drop_to_status(const char* text) {
  if (!Mf_keep_going) mf_fail(text);
  const uint32_t start = mf_position() - 1;
  while (mf_chunk_left > 0) {
    const uint8_t c = mf_get_byte();
    if (c >= 0x80 && (c <= sysex_status || c == escape_status || c == meta_status)) {
      const uint32_t n = mf_position() - 1 - start;
      mf_fault(text, start, n == 1 ? "%u byte dropped" : "%u bytes dropped", n);
      mf_resume_event(c);
      return;
    }
  }
  const uint32_t n = mf_position() - start;
  mf_fault(text, start, n == 1 ? "%u byte dropped" : "%u bytes dropped", n);
}

// A status byte the track may not hold, or a data byte after a meta, sysex
// or escape event. Keep-going reads such a data byte with the track's last
// channel status, as other readers and players do.
[[gnu::cold, gnu::noinline]] void mf_unexpected_byte(uint8_t b) {
  char text[32];
  std::snprintf(text, sizeof text, "unexpected byte: 0x%02x", b);
  if (Mf_keep_going && b < 0x80 && channel_status != 0) {
    mf_fault(text, mf_position() - 1, "read with running status 0x%02x", channel_status);
    running_status = channel_status;
    mf_resume_event(b);
    return;
  }
  mf_drop_to_status(text);
}

// Keep-going: a sysex that ends without its F7 gets one, so that the
// compiled file holds a complete message.
void mf_close_sysex(const char* text, uint32_t offset) {
  mf_fault(text, offset, "sysex closed with f7");
  mf_msg_length = pending_length;
  mf_msg_append(escape_status);
  pending_length = mf_msg_length;
  mf_report_pending_sysex();
}

// An event that is no F7 packet while a sysex waits for one.
[[gnu::cold, gnu::noinline]] void mf_lost_continuation() {
  if (!Mf_keep_going) mf_fail(lost_continuation_text);
  mf_close_sysex(lost_continuation_text, mf_position() - 1);
}

// Keep-going: a data byte above 127 in a channel message keeps its place,
// clamped. `end` is the offset just past the message.
[[gnu::cold, gnu::noinline]] void mf_clamp_data(uint8_t n, uint8_t& d1, uint8_t& d2) {
  const uint32_t end = mf_position();
  uint8_t* bytes[2] = {&d1, &d2};
  for (uint8_t i = 0; i < n; ++i) {
    if (*bytes[i] < 0x80) continue;
    char text[32];
    std::snprintf(text, sizeof text, "unexpected byte: 0x%02x", *bytes[i]);
    mf_fault(text, end - n + i, "data byte clamped to 127");
    *bytes[i] = 0x7F;
  }
}

// One event from its first byte on (the delta time is read).
[[gnu::always_inline]] inline void mf_read_event(uint8_t b) {
  if (continuation_pending && b != escape_status) mf_lost_continuation();
  // Running status: a data byte in status position repeats the last status
  // of the track, whatever it was, so after F0, F7 or FF it is an error below.
  const bool is_data = b < 0x80;
  if (is_data) {
    if (running_status == 0) return mf_drop_to_status("unexpected running status");
  } else {
    // The channel status a meta or sysex interrupts, kept for repairs.
    if (b >= 0xF0 && running_status < 0xF0) channel_status = running_status;
    running_status = b;
  }
  const uint8_t n = channel_data_bytes[running_status >> 4];
  if (n > 0) {
    uint8_t d1 = is_data ? b : mf_get_byte();
    uint8_t d2 = n == 2 ? mf_get_byte() : 0;
    if (((d1 | d2) & 0x80) && Mf_keep_going) mf_clamp_data(n, d1, d2);
    mf_dispatch_channel(running_status, d1, d2);
  } else if (b == meta_status) {
    mf_dispatch_meta();
  } else if (b == sysex_status || b == escape_status) {
    mf_read_sysex_packet(b);
  } else {
    mf_unexpected_byte(b);
  }
}

void mf_resume_event(uint8_t b) { mf_read_event(b); }

void mf_read_header_chunk() {
  int c = mf_get_uncounted();
  if (c == 'R') {
    mf_unwrap_riff();
    c = mf_get_uncounted();
  }
  if (!mf_expect_id("MThd", c)) mf_fail("premature EOF");  // empty, or cut inside the id
  mf_load_chunk(mf_get_be32());
  const int16_t format = mf_get_be16();
  const int16_t ntracks = mf_get_be16();
  const int16_t division = mf_get_be16();
  announced_tracks = static_cast<uint16_t>(ntracks);  // a 16-bit count: 32768 and up too
  if (Mf_on_header) Mf_on_header(format, ntracks, division);
  if (Mf_keep_going && mf_chunk_left > 0) {
    if (setjmp(eof_landing) != 0) {
      eof_landing_armed = false;
      end_reported = true;
      mf_fault("premature EOF", mf_position(), "header ended here");
      return;
    }
    eof_landing_armed = true;
  }
  while (mf_chunk_left > 0) mf_get_byte();
  eof_landing_armed = false;
}

// Keep-going: the delta before an event. One that a file cannot hold (2^28
// or more, from a varlen of five bytes or more) is taken as the largest it
// can; a time past 2^31 - 1 stays there: the events keep their order and
// come after the longest wait MIDI text can write.
[[gnu::cold, gnu::noinline]] void mf_read_repaired_delta() {
  previous_time = Mf_track_time;
  delta_offset = mf_position();
  uint32_t delta = mf_get_varlen();
  if (delta > largest_delta) {
    mf_fault("Delta time too large", delta_offset, "delta %u read as %u", delta, largest_delta);
    delta = largest_delta;
  }
  const uint32_t room = static_cast<uint32_t>(latest_time - Mf_track_time);
  if (delta > room) {
    mf_fault("Track time too large", delta_offset, "time held at %d", latest_time);
    delta = room;
  }
  Mf_track_time += static_cast<int32_t>(delta);
}

// A channel event straight from the source's block: one bounds check for
// the whole event instead of a call of Mf_getc and a chunk count per byte
// (bench/run.sh: a quarter of the plain listing's time on the 40 MB file and
// on the one-track dense one).
// It takes the event only where the byte path would read it to the same
// result, with a delta of at most four bytes and all of it in the block;
// anything else (a meta, sysex or escape event, a fault, a pending sysex,
// the block's last bytes) it leaves untouched for the byte path, which reads
// the same bytes from the same place. The counts and the offsets the
// diagnostics give then stay the same.
constexpr std::ptrdiff_t longest_block_event = 4 + 1 + 2;  // delta, status, two data bytes
[[gnu::always_inline]] inline bool mf_take_block_event() {
  const uint8_t* const start = Mf_block_pos;
  if (Mf_block_end - start < longest_block_event) return false;
  const uint8_t* p = start;
  uint32_t delta = *p++;
  if (delta & 0x80) {
    delta &= 0x7F;
    uint8_t c;
    do {
      if (p == start + 4) return false;
      c = *p++;
      delta = (delta << 7) | (c & 0x7Fu);
    } while (c & 0x80);
  }
  uint8_t status = running_status;
  if (*p >= 0x80) status = *p++;
  // A channel status (not F0-FF), and no sysex waiting for its continuation.
  if (static_cast<uint8_t>(status - 0x80) >= 0x70 || continuation_pending) return false;
  const uint8_t d1 = *p++;
  // Program change and channel pressure (0xC0-0xDF) carry one data byte;
  // the byte after them is read and left (it is in the block). The bit test
  // stands for channel_data_bytes, checked against it here.
  static_assert([] {
    for (unsigned s = 0x8; s <= 0xE; ++s)
      if ((((s << 4) & 0xE0) != 0xC0) != (channel_data_bytes[s] == 2)) return false;
    return true;
  }());
  const bool two = (status & 0xE0) != 0xC0;
  const uint8_t d2 = two ? *p : 0;
  p += two;
  Mf_block_pos = p;
  mf_chunk_left = wrap_sub(mf_chunk_left, static_cast<int32_t>(p - start));
  Mf_track_time = wrap_add(Mf_track_time, static_cast<int32_t>(delta));
  running_status = status;
  mf_dispatch_channel(status, d1, d2);
  return true;
}

void mf_read_track_body() {
  mf_load_chunk(mf_get_be32());
  Mf_track_time = 0;
  previous_time = 0;
  running_status = 0;
  channel_status = 0;
  continuation_pending = false;
  end_of_track_seen = false;
  track_started = true;
  if (Mf_on_track_start) Mf_on_track_start();
  // Repairs and a RIFF file's data chunk go byte by byte.
  const bool from_block = !Mf_keep_going && mf_source == Mf_getc;
  while (mf_chunk_left > 0) {
    if (from_block && mf_take_block_event()) continue;
    if (Mf_keep_going) [[unlikely]]
      mf_read_repaired_delta();
    else
      Mf_track_time = wrap_add(Mf_track_time, static_cast<int32_t>(mf_get_varlen()));
    mf_read_event(mf_get_byte());
  }
}

// Keep-going: a track cut short by the end of input is closed where it stops;
// the event under way is dropped.
void mf_read_track_body_to_end() {
  if (setjmp(eof_landing) == 0) {
    eof_landing_armed = true;
    mf_read_track_body();
    eof_landing_armed = false;
    return;
  }
  eof_landing_armed = false;
  end_reported = true;
  if (!track_started) {
    Mf_track_time = 0;
    continuation_pending = false;
    end_of_track_seen = false;
    if (Mf_on_track_start) Mf_on_track_start();
  }
  mf_fault("premature EOF", mf_position(), "track ended here");
  if (continuation_pending) mf_close_sysex(lost_continuation_text, mf_position());
  if (!end_of_track_seen && Mf_on_end_of_track) Mf_on_end_of_track();
}

// Keep-going: a track past the most a header can count is ignored with the
// rest of the input, as readers that go by the count do.
[[gnu::cold, gnu::noinline]] void mf_ignore_extra_tracks() {
  end_reported = true;
  const uint32_t start = mf_position() - 4;
  while (mf_get_uncounted() >= 0) {
  }
  const uint32_t n = mf_position() - start;
  mf_fault("Track count must be between 0 and 65535", start, "%u bytes ignored", n);
}

// False when the input ends where the chunk id should be.
bool mf_read_track_chunk() {
  if (!mf_expect_id("MTrk", mf_get_uncounted())) return false;
  if (Mf_keep_going && tracks_read == most_tracks) {
    mf_ignore_extra_tracks();
    return false;
  }
  ++tracks_read;
  track_started = false;
  if (Mf_keep_going) {
    mf_read_track_body_to_end();
    // The chunk ended while a sysex waited for its continuation.
    if (continuation_pending) mf_close_sysex(lost_continuation_text, mf_position());
  } else {
    mf_read_track_body();
  }
  // A sysex still waiting for its continuation is reported with what it has.
  if (continuation_pending) mf_report_pending_sysex();
  if (Mf_on_track_end) Mf_on_track_end();
  return true;
}

}  // namespace

void mfread() {
  if (!Mf_getc) mf_fail("mfread() called without setting Mf_getc");
  mf_source = Mf_getc;
  mf_chunk_left = 0;
  chunk_origin = 0;
  announced_tracks = 0;
  tracks_read = 0;
  end_reported = false;
  mf_read_header_chunk();
  while (mf_read_track_chunk()) {
  }
  // Ending cleanly between chunks is only the end of the file after the last
  // announced track; before it the file was cut short.
  if (tracks_read < announced_tracks && !end_reported) {
    if (!Mf_keep_going) mf_fail("premature EOF");
    mf_fault("premature EOF", mf_position(), "%u of %u announced tracks found", tracks_read,
             announced_tracks);
  }
}

void mf_reader_reset() {
  std::free(mf_msg_buf);
  mf_msg_buf = nullptr;
  mf_msg_capacity = 0;
  mf_msg_length = 0;
  mf_chunk_left = 0;
  running_status = 0;
  continuation_pending = false;
  announced_tracks = 0;
  Mf_track_time = 0;
  Mf_merge_sysex = 0;
  Mf_keep_going = 0;
  Mf_on_fault = nullptr;
  eof_landing_armed = false;
  Mf_getc = nullptr;
  Mf_on_header = nullptr;
  Mf_on_track_start = nullptr;
  Mf_on_track_end = nullptr;
  Mf_on_note_off = nullptr;
  Mf_on_note_on = nullptr;
  Mf_on_key_pressure = nullptr;
  Mf_on_controller = nullptr;
  Mf_on_program = nullptr;
  Mf_on_channel_pressure = nullptr;
  Mf_on_pitch_bend = nullptr;
  Mf_on_sysex = nullptr;
  Mf_on_escape = nullptr;
  Mf_on_seq_number = nullptr;
  Mf_on_text = nullptr;
  Mf_on_end_of_track = nullptr;
  Mf_on_tempo = nullptr;
  Mf_on_smpte_offset = nullptr;
  Mf_on_time_sig = nullptr;
  Mf_on_key_sig = nullptr;
  Mf_on_seq_specific = nullptr;
  Mf_on_meta_other = nullptr;
}
