// Standard MIDI File reader: walks the header chunk and every track chunk from
// the bytes its source hands over and reports each item through its hook.
// With keep_going it repairs the faults that would end the reading and
// reports each one. Files, output and the meaning of the events are left to
// the caller.
#include "smf/reader.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "smf/diagnostics.h"
#include "smf/framing.h"
#include "smf/midi_format.h"
#include "smf/wrap.h"

mf_reader::~mf_reader() { std::free(msg_buf); }

namespace {

uint32_t mf_position(const mf_reader& r);

// The error that ends the reading: to the error hook, then the end of the
// run. It stopped at the byte read last, or (ended_early) at the input's end.
[[noreturn, gnu::cold]] void mf_fail(mf_reader& r, const char* text, bool ended_early = false) {
  const uint32_t here = mf_position(r);
  const int64_t offset = ended_early || here == 0 ? here : here - 1;
  if (r.hooks.on_error) r.hooks.on_error(r.context, mtx::diagnostic_kind::error, text, offset);
  mf_stop_run(1);
}
[[noreturn, gnu::cold]] void mf_out_of_memory(mf_reader& r) {
  if (r.hooks.on_error) r.hooks.on_error(r.context, mtx::diagnostic_kind::out_of_memory, "malloc error!", -1);
  mf_stop_run(1);
}

// Keep-going: the end of input inside a chunk, thrown to the chunk's reading.
struct mf_eof_landing {};

// The next byte of the input: from the window, else from the source.
[[gnu::always_inline]] inline int mf_source_byte(mf_reader& r) {
  mf_source& in = r.source;
  if (in.pos < in.end) return *in.pos++;
  return in.getc ? in.getc(in) : -1;
}

uint32_t mf_position(const mf_reader& r) { return r.chunk_origin - static_cast<uint32_t>(r.chunk_left); }

void mf_load_chunk(mf_reader& r, uint32_t length) {
  const uint32_t here = mf_position(r);
  r.chunk_left = static_cast<int32_t>(length);
  r.chunk_origin = here + length;
}

// Inside a RIFF file, the bytes of its "data" chunk.
int mf_next(mf_reader& r) {
  if (!r.riff) [[likely]]
    return mf_source_byte(r);
  if (r.riff_left == 0) return -1;
  --r.riff_left;
  return mf_source_byte(r);
}

// What the text can carry back: a delta of at most four varlen bytes, a
// track time in 31 bits, a 16-bit track count.
constexpr uint32_t largest_delta = varlen_limit - 1;
constexpr int32_t latest_time = INT32_MAX;
constexpr uint32_t most_tracks = UINT16_MAX;

// SAME FRAMING: lister/tempo_pass.cpp frames events with smf/framing.h too.

int16_t signed_byte(uint8_t b) { return static_cast<int8_t>(b); }

void mf_msg_empty(mf_reader& r) { r.msg_length = 0; }

void mf_msg_append(mf_reader& r, uint8_t b) {
  if (r.msg_length >= r.msg_capacity) {
    // Lengths handed to the hooks are 32-bit: a message past that cannot be held.
    if (r.msg_capacity >= UINT32_MAX - 128) mf_out_of_memory(r);
    const uint32_t grown = r.msg_capacity == 0            ? 128
                           : r.msg_capacity > UINT32_MAX / 2 ? UINT32_MAX / 128 * 128
                                                              : r.msg_capacity * 2;
    void* block = std::realloc(r.msg_buf, grown);
    if (!block) mf_out_of_memory(r);
    r.msg_buf = static_cast<uint8_t*>(block);
    r.msg_capacity = grown;
  }
  r.msg_buf[r.msg_length++] = b;
}

// One repaired fault to on_fault; the action is a printf format.
[[gnu::format(printf, 4, 5)]] void mf_fault(mf_reader& r, const char* text, uint32_t offset, const char* action,
                                            ...) {
  char done[96];
  va_list args;
  va_start(args, action);
  std::vsnprintf(done, sizeof done, action, args);
  va_end(args);
  if (r.hooks.on_fault) r.hooks.on_fault(r.context, text, offset, done);
}

[[noreturn]] void mf_premature_eof(mf_reader& r) {
  if (r.eof_landing_armed) throw mf_eof_landing{};
  mf_fail(r, "premature EOF", true);
}

// Every byte inside a chunk comes through here and counts down the chunk.
uint8_t mf_get_byte(mf_reader& r) {
  const int c = mf_next(r);
  if (c < 0) mf_premature_eof(r);
  r.chunk_left = wrap_sub(r.chunk_left, 1);
  return static_cast<uint8_t>(c);
}

// A byte outside any chunk's count: ids and RIFF framing.
int mf_get_uncounted(mf_reader& r) {
  const int c = mf_next(r);
  if (c >= 0) ++r.chunk_origin;
  return c;
}

uint32_t mf_get_be32(mf_reader& r) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | mf_get_byte(r);
  return v;
}

int16_t mf_get_be16(mf_reader& r) {
  const uint16_t hi = mf_get_byte(r);
  return static_cast<int16_t>((hi << 8) | mf_get_byte(r));
}

// Any number of bytes; bits pushed past 32 are lost.
uint32_t mf_get_varlen(mf_reader& r) {
  return frame_varlen([&r] { return mf_get_byte(r); });
}

void mf_read_into_msg(mf_reader& r, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) mf_msg_append(r, mf_get_byte(r));
}

constexpr uint32_t four_cc(const char* id) {
  return uint32_t(uint8_t(id[0])) << 24 | uint32_t(uint8_t(id[1])) << 16 |
         uint32_t(uint8_t(id[2])) << 8 | uint8_t(id[3]);
}

// Keep-going: the id was wrong (the window holds the `got` bytes read of it);
// reading resumes after the next "MTrk" found forward. False at the end of
// input, with the bytes looked through ignored.
bool mf_find_track_id(mf_reader& r, uint32_t window, uint32_t got) {
  const uint32_t start = mf_position(r) - got;
  // Past the announced tracks, junk is what the lister calls it.
  const char* text = r.tracks_read < r.announced_tracks ? "expecting MTrk" : "Garbage at end";
  for (;;) {
    if (got >= 4 && window == four_cc("MTrk")) {
      mf_fault(r, text, start, "%u bytes skipped to the next MTrk",
               mf_position(r) - 4 - start);
      return true;
    }
    const int c = mf_get_uncounted(r);
    if (c < 0) break;
    window = window << 8 | static_cast<uint32_t>(c);
    ++got;
  }
  r.end_reported = true;
  const uint32_t n = mf_position(r) - start;
  mf_fault(r, text, start, n == 1 ? "%u byte ignored" : "%u bytes ignored", n);
  return false;
}

// The chunk id, taken uncounted from the byte `c` on; false when the input
// ends inside it (the normal end of a file), fatal when a byte differs.
bool mf_expect_id(mf_reader& r, const char* id, int c) {
  uint32_t window = 0;
  for (int i = 0;; ++i) {
    if (c < 0) return false;
    window = window << 8 | static_cast<uint32_t>(c);
    if (c != static_cast<unsigned char>(id[i])) {
      if (r.keep_going && id[2] == 'r') return mf_find_track_id(r, window, static_cast<uint32_t>(i) + 1);
      char text[16];
      std::snprintf(text, sizeof text, "expecting %s", id);
      mf_fail(r, text);
    }
    if (i == 3) return true;
    c = mf_get_uncounted(r);
  }
}

// After the "R" of a RIFF header: the "data" chunk of an "RMID" form becomes
// the input; any other RIFF file is no MIDI file.
uint32_t riff_byte(mf_reader& r) {
  const int c = mf_get_uncounted(r);
  if (c < 0) mf_fail(r, "expecting MThd", true);
  return static_cast<uint32_t>(c);
}
uint32_t riff_word(mf_reader& r, bool little_endian) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = little_endian ? v >> 8 | riff_byte(r) << 24 : v << 8 | riff_byte(r);
  return v;
}
void mf_unwrap_riff(mf_reader& r) {
  const uint32_t rest_of_riff = riff_byte(r) << 16 | riff_byte(r) << 8 | riff_byte(r);
  if (rest_of_riff != (four_cc("RIFF") & 0xFFFFFF)) mf_fail(r, "expecting MThd");
  riff_word(r, true);  // the RIFF size: the chunks are read until "data" is found
  if (riff_word(r, false) != four_cc("RMID")) mf_fail(r, "expecting MThd");
  for (;;) {
    const uint32_t id = riff_word(r, false);
    const uint32_t size = riff_word(r, true);
    if (id == four_cc("data")) {
      r.riff_left = size;
      r.riff = true;
      return;
    }
    // Chunks are padded to an even size.
    for (uint64_t i = 0; i < uint64_t{size} + (size & 1); ++i) riff_byte(r);
  }
}

// Channel messages, by status >> 4 (0x8-0xE). Program change and channel
// pressure carry one data byte; pitch bend hands over its two bytes uncombined.
// A switch calls the hook itself: a table of functions that call the hooks
// made two indirect calls of every event (bench/run.sh: 3% of the plain
// listing on the 40 MB file).
[[gnu::always_inline]] inline void mf_dispatch_channel(mf_reader& r, uint8_t status, uint8_t d1, uint8_t d2) {
  const int16_t c = status & 0x0F;
  switch (status >> 4) {
    case 0x8:
      if (r.hooks.on_note_off) r.hooks.on_note_off(r.context, c, d1, d2);
      break;
    case 0x9:
      if (r.hooks.on_note_on) r.hooks.on_note_on(r.context, c, d1, d2);
      break;
    case 0xA:
      if (r.hooks.on_key_pressure) r.hooks.on_key_pressure(r.context, c, d1, d2);
      break;
    case 0xB:
      if (r.hooks.on_controller) r.hooks.on_controller(r.context, c, d1, d2);
      break;
    case 0xC:
      if (r.hooks.on_program) r.hooks.on_program(r.context, c, d1);
      break;
    case 0xD:
      if (r.hooks.on_channel_pressure) r.hooks.on_channel_pressure(r.context, c, d1);
      break;
    default:
      if (r.hooks.on_pitch_bend) r.hooks.on_pitch_bend(r.context, c, d1, d2);
      break;
  }
}

// Meta types whose hooks take values decoded from fixed positions, and the
// data bytes that takes. A shorter event goes to on_meta_other with its
// real bytes, so no hook ever sees a byte the event did not hold; extra
// bytes of a longer one are ignored.
// `refused`, when set, names the value that MIDI text cannot carry (the
// compiler's message), or returns null.
struct meta_layout {
  uint8_t type;
  uint8_t length;
  void (*report)(mf_reader& r, const uint8_t* d);
  const char* (*refused)(const uint8_t* d) = nullptr;
};
constexpr meta_layout fixed_meta_layouts[] = {
    {meta_sequence_number, 2, [](mf_reader& r, const uint8_t* d) {
       if (r.hooks.on_seq_number) r.hooks.on_seq_number(r.context, static_cast<int16_t>((d[0] << 8) | d[1]));
     }},
    {meta_end_of_track, 0, [](mf_reader& r, const uint8_t*) {
       r.end_of_track_seen = true;
       if (r.hooks.on_end_of_track) r.hooks.on_end_of_track(r.context);
     }},
    {meta_tempo, 3, [](mf_reader& r, const uint8_t* d) {
       if (r.hooks.on_tempo) r.hooks.on_tempo(r.context, (d[0] << 16) | (d[1] << 8) | d[2]);
     }},
    {meta_smpte_offset, 5, [](mf_reader& r, const uint8_t* d) {
       if (r.hooks.on_smpte_offset)
         r.hooks.on_smpte_offset(r.context, signed_byte(d[0]), signed_byte(d[1]), signed_byte(d[2]),
                            signed_byte(d[3]), signed_byte(d[4]));
     }},
    {meta_time_signature, 4, [](mf_reader& r, const uint8_t* d) {
       if (r.hooks.on_time_sig)
         r.hooks.on_time_sig(r.context, signed_byte(d[0]), signed_byte(d[1]), signed_byte(d[2]), signed_byte(d[3]));
     }},
    {meta_key_signature, 2,
     [](mf_reader& r, const uint8_t* d) {
       if (r.hooks.on_key_sig) r.hooks.on_key_sig(r.context, signed_byte(d[0]), signed_byte(d[1]));
     },
     [](const uint8_t* d) {
       const int16_t sharps = signed_byte(d[0]);
       return sharps < -7 || sharps > 7 ? "Key Sig must be between -7 and 7" : nullptr;
     }},
};

// Keep-going: a fixed-layout meta whose value MIDI text cannot carry goes
// to on_meta_other with its bytes, which compile back unchanged.
[[gnu::cold, gnu::noinline]] bool mf_list_raw_meta(mf_reader& r, const meta_layout& m, uint32_t length) {
  const char* text = m.refused(r.msg_buf);
  if (!text) return false;
  mf_fault(r, text, mf_position(r) - length, "listed as raw bytes");
  if (r.hooks.on_meta_other) r.hooks.on_meta_other(r.context, m.type, length, r.msg_buf);
  return true;
}

void mf_dispatch_meta(mf_reader& r) {
  const uint8_t type = mf_get_byte(r);
  const uint32_t length = mf_get_varlen(r);
  mf_msg_empty(r);
  mf_read_into_msg(r, length);
  const uint8_t* d = r.msg_buf;
  for (const meta_layout& m : fixed_meta_layouts) {
    if (m.type != type) continue;
    if (length >= m.length) {
      if (r.keep_going && m.refused && mf_list_raw_meta(r, m, length)) return;
      m.report(r, d);
    } else if (r.hooks.on_meta_other) {
      r.hooks.on_meta_other(r.context, type, length, d);
    }
    return;
  }
  if (type >= meta_text && type <= meta_last_text) {
    if (r.hooks.on_text) r.hooks.on_text(r.context, type, length, d);
  } else if (type == meta_sequencer_specific) {
    if (r.hooks.on_seq_specific) r.hooks.on_seq_specific(r.context, length, d);
  } else if (r.hooks.on_meta_other) {
    r.hooks.on_meta_other(r.context, type, length, d);
  }
}

// Keep-going: the packet's last `length` bytes in the message buffer are
// sysex data, which stop below 128 but for the closing F7. Other readers
// refuse any other byte in any F0 or F7 packet, also an escape packet's
// (which they take as a sysex, so its leading F0 is allowed too).
[[gnu::cold, gnu::noinline]] void mf_clamp_sysex_data(mf_reader& r, uint32_t length, bool escape) {
  const uint32_t end = mf_position(r);
  uint8_t* data = r.msg_buf + (r.msg_length - length);
  for (uint32_t i = 0; i < length; ++i) {
    if (data[i] < 0x80 || (i + 1 == length && data[i] == escape_status) || (escape && i == 0 && data[i] == sysex_status))
      continue;
    char text[32];
    std::snprintf(text, sizeof text, "unexpected byte: 0x%02x", data[i]);
    mf_fault(r, text, end - length + i, "data byte clamped to 127");
    data[i] = 0x7F;
  }
}

// Keep-going: the span from the event listed before a pending sysex to its
// packet just read becomes the merged message's delta, which stays within
// what a delta can hold.
[[gnu::cold, gnu::noinline]] void mf_limit_merged_time(mf_reader& r) {
  if (static_cast<uint32_t>(r.track_time - r.pending_base) <= largest_delta) return;
  r.track_time = r.pending_base + static_cast<int32_t>(largest_delta);
  mf_fault(r, "Delta time too large", r.delta_offset, "sysex listed at %d", r.track_time);
}

[[gnu::cold, gnu::noinline]] void mf_close_sysex(mf_reader& r, const char* text, uint32_t offset);
// A sysex that waits for its continuation meets another event or its track's end.
constexpr const char* lost_continuation_text = "didn't find expected continuation of a sysex";

// An F0 or F7 packet: the status byte, a varlen length and that many bytes.
void mf_read_sysex_packet(mf_reader& r, uint8_t status) {
  const uint32_t status_offset = mf_position(r) - 1;
  const uint32_t length = mf_get_varlen(r);
  const bool continues = status == escape_status && r.continuation_pending;
  if (!continues) mf_msg_empty(r);
  if (status == sysex_status) mf_msg_append(r, sysex_status);
  uint8_t last = status;
  for (uint32_t i = 0; i < length; ++i) {
    last = mf_get_byte(r);
    mf_msg_append(r, last);
  }
  if (r.keep_going) {
    mf_clamp_sysex_data(r, length, status == escape_status && !continues);
    if (continues) mf_limit_merged_time(r);
    // An empty last packet ends the message without its F7.
    if (continues && length == 0) {
      r.pending_time = r.track_time;
      return mf_close_sysex(r, "sysex without its final f7", status_offset);
    }
  }
  if (status == escape_status && !continues) {
    if (r.hooks.on_escape) r.hooks.on_escape(r.context, r.msg_length, r.msg_buf);
    return;
  }
  if (last == escape_status || (status == sysex_status && !r.merge_sysex)) {
    r.continuation_pending = false;
    if (r.hooks.on_sysex) r.hooks.on_sysex(r.context, r.msg_length, r.msg_buf);
  } else {
    if (!continues) r.pending_base = r.previous_time;
    r.continuation_pending = true;
    r.pending_length = r.msg_length;
    r.pending_time = r.track_time;
  }
}

// The sysex still waiting for its continuation, as it stands.
void mf_report_pending_sysex(mf_reader& r) {
  r.continuation_pending = false;
  r.msg_length = r.pending_length;
  const int32_t now = r.track_time;
  r.track_time = r.pending_time;
  if (r.hooks.on_sysex) r.hooks.on_sysex(r.context, r.msg_length, r.msg_buf);
  r.track_time = now;
}

// The event that follows a repair (kept out of line: the hot loop inlines
// mf_read_event, and the repairs are cold).
[[gnu::noinline]] void mf_resume_event(mf_reader& r, uint8_t b);

// Keep-going: bytes up to the next status byte a track may hold are dropped,
// as players do; that status byte begins the next event, at the same time.
[[gnu::cold, gnu::noinline]] void mf_drop_to_status(mf_reader& r, const char* text) {
  if (!r.keep_going) mf_fail(r, text);
  const uint32_t start = mf_position(r) - 1;
  while (r.chunk_left > 0) {
    const uint8_t c = mf_get_byte(r);
    if (c >= 0x80 && (c <= sysex_status || c == escape_status || c == meta_status)) {
      const uint32_t n = mf_position(r) - 1 - start;
      mf_fault(r, text, start, n == 1 ? "%u byte dropped" : "%u bytes dropped", n);
      mf_resume_event(r, c);
      return;
    }
  }
  const uint32_t n = mf_position(r) - start;
  mf_fault(r, text, start, n == 1 ? "%u byte dropped" : "%u bytes dropped", n);
}

// A status byte the track may not hold, or a data byte after a meta, sysex
// or escape event. Keep-going reads such a data byte with the track's last
// channel status, as other readers and players do.
[[gnu::cold, gnu::noinline]] void mf_unexpected_byte(mf_reader& r, uint8_t b) {
  char text[32];
  std::snprintf(text, sizeof text, "unexpected byte: 0x%02x", b);
  if (r.keep_going && b < 0x80 && r.channel_status != 0) {
    mf_fault(r, text, mf_position(r) - 1, "read with running status 0x%02x", r.channel_status);
    r.running_status = r.channel_status;
    mf_resume_event(r, b);
    return;
  }
  mf_drop_to_status(r, text);
}

// Keep-going: a sysex that ends without its F7 gets one, so that the
// compiled file holds a complete message.
void mf_close_sysex(mf_reader& r, const char* text, uint32_t offset) {
  mf_fault(r, text, offset, "sysex closed with f7");
  r.msg_length = r.pending_length;
  mf_msg_append(r, escape_status);
  r.pending_length = r.msg_length;
  mf_report_pending_sysex(r);
}

// An event that is no F7 packet while a sysex waits for one.
[[gnu::cold, gnu::noinline]] void mf_lost_continuation(mf_reader& r) {
  if (!r.keep_going) mf_fail(r, lost_continuation_text);
  mf_close_sysex(r, lost_continuation_text, mf_position(r) - 1);
}

// Keep-going: a data byte above 127 in a channel message keeps its place,
// clamped. `end` is the offset just past the message.
[[gnu::cold, gnu::noinline]] void mf_clamp_data(mf_reader& r, uint8_t n, uint8_t& d1, uint8_t& d2) {
  const uint32_t end = mf_position(r);
  uint8_t* bytes[2] = {&d1, &d2};
  for (uint8_t i = 0; i < n; ++i) {
    if (*bytes[i] < 0x80) continue;
    char text[32];
    std::snprintf(text, sizeof text, "unexpected byte: 0x%02x", *bytes[i]);
    mf_fault(r, text, end - n + i, "data byte clamped to 127");
    *bytes[i] = 0x7F;
  }
}

// A data byte of 0x80 or more in a channel message is a status byte by the
// file's rules, which every other reader takes so: without -k the reading
// ends there, before any byte after it is read (-k clamps it below).
[[gnu::cold, gnu::noinline]] void mf_status_in_data(mf_reader& r, uint8_t b) {
  if (r.keep_going) return;
  char text[32];
  std::snprintf(text, sizeof text, "unexpected byte: 0x%02x", b);
  mf_fail(r, text);
}

// One event from its first byte on (the delta time is read).
[[gnu::always_inline]] inline void mf_read_event(mf_reader& r, uint8_t b) {
  if (r.continuation_pending && b != escape_status) mf_lost_continuation(r);
  // Running status: a data byte in status position repeats the last status
  // of the track, whatever it was, so after F0, F7 or FF it is an error below.
  const bool is_data = b < 0x80;
  if (is_data) {
    if (r.running_status == 0) return mf_drop_to_status(r, "unexpected running status");
  } else {
    // The channel status a meta or sysex interrupts, kept for repairs.
    if (b >= 0xF0 && r.running_status < 0xF0) r.channel_status = r.running_status;
    r.running_status = b;
  }
  const uint8_t n = r.running_status >= 0x80 && r.running_status < 0xF0 ? frame_channel_data(r.running_status) : 0;
  if (n > 0) {
    uint8_t d1 = is_data ? b : mf_get_byte(r);
    // The first byte is tested before the second is read; then one test of
    // both (strict: the second is the one) makes the -k repair.
    if (d1 & 0x80) [[unlikely]]
      mf_status_in_data(r, d1);
    uint8_t d2 = n == 2 ? mf_get_byte(r) : 0;
    if ((d1 | d2) & 0x80) [[unlikely]] {
      mf_status_in_data(r, d2);
      mf_clamp_data(r, n, d1, d2);
    }
    mf_dispatch_channel(r, r.running_status, d1, d2);
  } else if (b == meta_status) {
    mf_dispatch_meta(r);
  } else if (b == sysex_status || b == escape_status) {
    mf_read_sysex_packet(r, b);
  } else {
    mf_unexpected_byte(r, b);
  }
}

void mf_resume_event(mf_reader& r, uint8_t b) { mf_read_event(r, b); }

void mf_read_header_chunk(mf_reader& r) {
  int c = mf_get_uncounted(r);
  if (c == 'R') {
    mf_unwrap_riff(r);
    c = mf_get_uncounted(r);
  }
  if (!mf_expect_id(r, "MThd", c)) mf_fail(r, "premature EOF", true);  // empty, or cut inside the id
  mf_load_chunk(r, mf_get_be32(r));
  const int16_t format = mf_get_be16(r);
  const int16_t ntracks = mf_get_be16(r);
  const int16_t division = mf_get_be16(r);
  r.announced_tracks = static_cast<uint16_t>(ntracks);  // a 16-bit count: 32768 and up too
  if (r.hooks.on_header) r.hooks.on_header(r.context, format, ntracks, division);
  if (r.keep_going && r.chunk_left > 0) {
    r.eof_landing_armed = true;
    try {
      while (r.chunk_left > 0) mf_get_byte(r);
    } catch (const mf_eof_landing&) {
      r.eof_landing_armed = false;
      r.end_reported = true;
      mf_fault(r, "premature EOF", mf_position(r), "header ended here");
      return;
    }
    r.eof_landing_armed = false;
  }
  while (r.chunk_left > 0) mf_get_byte(r);
}

// Keep-going: the delta before an event. One that a file cannot hold (2^28
// or more, from a varlen of five bytes or more) is taken as the largest it
// can; a time past 2^31 - 1 stays there: the events keep their order and
// come after the longest wait MIDI text can write.
[[gnu::cold, gnu::noinline]] void mf_read_repaired_delta(mf_reader& r) {
  r.previous_time = r.track_time;
  r.delta_offset = mf_position(r);
  uint32_t delta = mf_get_varlen(r);
  if (delta > largest_delta) {
    mf_fault(r, "Delta time too large", r.delta_offset, "delta %u read as %u", delta, largest_delta);
    delta = largest_delta;
  }
  const uint32_t room = static_cast<uint32_t>(latest_time - r.track_time);
  if (delta > room) {
    mf_fault(r, "Track time too large", r.delta_offset, "time held at %d", latest_time);
    delta = room;
  }
  r.track_time += static_cast<int32_t>(delta);
}

// A channel event straight from the source's block: one bounds check for
// the whole event instead of a call of the source and a chunk count per byte
// (bench/run.sh: a quarter of the plain listing's time on the 40 MB file and
// on the one-track dense one).
// It takes the event only where the byte path would read it to the same
// result, with a delta of at most four bytes and all of it in the block;
// anything else (a meta, sysex or escape event, a fault, a pending sysex,
// the block's last bytes) it leaves untouched for the byte path, which reads
// the same bytes from the same place. The counts and the offsets the
// diagnostics give then stay the same.
[[gnu::always_inline]] inline bool mf_take_block_event(mf_reader& r) {
  const uint8_t* const start = r.source.pos;
  // No sysex waiting for its continuation, and all of the event in the block.
  if (r.source.end - start < longest_channel_event || r.continuation_pending) return false;
  channel_event e;
  const uint32_t length = frame_channel_event(start, r.running_status, e);
  if (length == 0) return false;
  r.source.pos = start + length;
  r.chunk_left = wrap_sub(r.chunk_left, static_cast<int32_t>(length));
  r.track_time = wrap_add(r.track_time, static_cast<int32_t>(e.delta));
  r.running_status = e.status;
  mf_dispatch_channel(r, e.status, e.d1, e.d2);
  return true;
}

void mf_read_track_body(mf_reader& r) {
  mf_load_chunk(r, mf_get_be32(r));
  r.track_time = 0;
  r.previous_time = 0;
  r.running_status = 0;
  r.channel_status = 0;
  r.continuation_pending = false;
  r.end_of_track_seen = false;
  r.track_started = true;
  if (r.hooks.on_track_start) r.hooks.on_track_start(r.context);
  // Repairs and a RIFF file's data chunk go byte by byte.
  const bool from_block = !r.keep_going && !r.riff;
  while (r.chunk_left > 0) {
    if (from_block && mf_take_block_event(r)) continue;
    if (r.keep_going) [[unlikely]]
      mf_read_repaired_delta(r);
    else
      r.track_time = wrap_add(r.track_time, static_cast<int32_t>(mf_get_varlen(r)));
    mf_read_event(r, mf_get_byte(r));
  }
}

// Keep-going: a track cut short by the end of input is closed where it stops;
// the event under way is dropped.
void mf_read_track_body_to_end(mf_reader& r) {
  r.eof_landing_armed = true;
  try {
    mf_read_track_body(r);
    r.eof_landing_armed = false;
    return;
  } catch (const mf_eof_landing&) {
    r.eof_landing_armed = false;
  }
  r.end_reported = true;
  if (!r.track_started) {
    r.track_time = 0;
    r.continuation_pending = false;
    r.end_of_track_seen = false;
    if (r.hooks.on_track_start) r.hooks.on_track_start(r.context);
  }
  mf_fault(r, "premature EOF", mf_position(r), "track ended here");
  if (r.continuation_pending) mf_close_sysex(r, lost_continuation_text, mf_position(r));
  if (!r.end_of_track_seen && r.hooks.on_end_of_track) r.hooks.on_end_of_track(r.context);
}

// Keep-going: a track past the most a header can count is ignored with the
// rest of the input, as readers that go by the count do.
[[gnu::cold, gnu::noinline]] void mf_ignore_extra_tracks(mf_reader& r) {
  r.end_reported = true;
  const uint32_t start = mf_position(r) - 4;
  while (mf_get_uncounted(r) >= 0) {
  }
  const uint32_t n = mf_position(r) - start;
  mf_fault(r, "Track count must be between 0 and 65535", start, "%u bytes ignored", n);
}

// False when the input ends where the chunk id should be.
bool mf_read_track_chunk(mf_reader& r) {
  if (!mf_expect_id(r, "MTrk", mf_get_uncounted(r))) return false;
  if (r.keep_going && r.tracks_read == most_tracks) {
    mf_ignore_extra_tracks(r);
    return false;
  }
  ++r.tracks_read;
  r.track_started = false;
  if (r.keep_going) {
    mf_read_track_body_to_end(r);
    // The chunk ended while a sysex waited for its continuation.
    if (r.continuation_pending) mf_close_sysex(r, lost_continuation_text, mf_position(r));
  } else {
    mf_read_track_body(r);
  }
  // A sysex still waiting for its continuation is reported with what it has.
  if (r.continuation_pending) mf_report_pending_sysex(r);
  if (r.hooks.on_track_end) r.hooks.on_track_end(r.context);
  return true;
}

}  // namespace

void mf_reader::read() {
  mf_reader& r = *this;
  r.chunk_left = 0;
  r.chunk_origin = 0;
  r.announced_tracks = 0;
  r.tracks_read = 0;
  r.end_reported = false;
  mf_read_header_chunk(r);
  while (mf_read_track_chunk(r)) {
  }
  // Ending cleanly between chunks is only the end of the file after the last
  // announced track; before it the file was cut short.
  if (r.tracks_read < r.announced_tracks && !r.end_reported) {
    if (!r.keep_going) mf_fail(r, "premature EOF", true);
    mf_fault(r, "premature EOF", mf_position(r), "%u of %u announced tracks found", r.tracks_read,
             r.announced_tracks);
  }
}
