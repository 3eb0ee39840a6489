// Standard MIDI File writer: frames the header and track chunks, encodes the
// events the track callback hands over, gathers them in the output block and
// patches each track's length, in the block while the track is still there,
// else through the output. What goes into a track is the callback's business.
#include "smf/writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "smf/descriptor.h"
#include "smf/midi_format.h"

namespace {

constexpr uint32_t track_chunk_id = 0x4D54726B;  // "MTrk": written, then written again by the length patch

// ---- The output block.
//
// The file is gathered here and handed over a block at a time: one write per
// 128 KiB instead of one call per byte (14% of mtxasm's profile on bench/'s
// mixed listing went to those calls), and the track's length is patched here
// when its chunk header is still in the block: bench/'s file of 65,535
// tracks compiles with 11 writes and no seek instead of 131,070 writes and
// 131,072 seeks, in 0.02 s instead of 0.21 s (2026-12-25).
constexpr uint32_t block_size = uint32_t{1} << 17;

[[noreturn]] void fail_output(smf_writer& w) {
  w.diagnostics->report(mtx::diagnostic_kind::output_failure, mf_error_text(mf_output_error_text));
  mf_stop_run(1);
}

// A limit the callers keep to: said, and the run ends.
[[noreturn, gnu::cold]] void fail_writer(smf_writer& w, const char* text) {
  w.diagnostics->report(mtx::diagnostic_kind::error, mf_error_text(text));
  mf_stop_run(1);
}


// Hands bytes to the output.
void write_out(smf_writer& w, const uint8_t* bytes, uint32_t size) {
  if (size == 0 || w.failed) return;
  const mtx::output& out = *w.out;
  switch (out.kind) {
    case mtx::output::to::memory:
      out.memory->append(reinterpret_cast<const char*>(bytes), size);
      return;
    case mtx::output::to::descriptor:
      if (!write_all(out.fd, bytes, size)) fail_output(w);
      return;
    case mtx::output::to::callback:
      switch (out.write(out.context, bytes, size)) {
        case mtx::output::write_result::ok: return;
        case mtx::output::write_result::failed: w.failed = true; return;
        case mtx::output::write_result::stop: mf_stop_run(1);
      }
      return;
  }
}

// Overwrites bytes handed over before, `offset` from the file's start.
void patch_out(smf_writer& w, uint64_t offset, const uint8_t* bytes, uint32_t size) {
  if (w.failed) return;
  const mtx::output& out = *w.out;
  switch (out.kind) {
    case mtx::output::to::memory:
      std::memcpy(out.memory->data() + w.base + offset, bytes, size);
      return;
    case mtx::output::to::descriptor:
      if (!pwrite_all(out.fd, bytes, size, w.base + offset)) fail_output(w);
      return;
    case mtx::output::to::callback:
      if (!out.patch(out.context, offset, bytes, size)) w.failed = true;
      return;
  }
}

// Whether bytes handed over can be patched later. A descriptor must seek, and
// not append: an appending pwrite lands at the end. A failed position query
// other than "cannot seek" is a failure of the output.
bool output_can_patch(smf_writer& w) {
  const mtx::output& out = *w.out;
  switch (out.kind) {
    case mtx::output::to::memory:
      w.base = out.memory->size();
      return true;
    case mtx::output::to::descriptor: {
      const int saved = errno;
      const off_t at = ::lseek(out.fd, 0, SEEK_CUR);
      if (at < 0) {
        if (errno != ESPIPE) fail_output(w);
        errno = saved;
        return false;
      }
      const int flags = ::fcntl(out.fd, F_GETFL);
      errno = saved;
      w.base = static_cast<uint64_t>(at);
      return flags >= 0 && !(flags & O_APPEND);
    }
    case mtx::output::to::callback:
      return out.patch != nullptr;
  }
  return false;
}

// Empties the block to make room, but keeps the current track's bytes when
// they leave room enough, so that its length can still be patched in place.
// A track that cannot be patched afterwards stays whole: the block grows.
void make_room(smf_writer& w, uint32_t wanted) {
  const uint64_t block_start = w.file_bytes - w.block_used;
  uint32_t keep = 0;
  if (w.in_track && w.track_start >= block_start) keep = static_cast<uint32_t>(w.file_bytes - w.track_start);
  if (keep > w.block_cap - wanted) {
    if (w.can_patch) {
      keep = 0;
    } else {
      uint64_t cap = w.block_cap;
      while (cap - keep < wanted) cap *= 2;
      if (cap > UINT32_MAX) fail_writer(w, "track too large");
      std::unique_ptr<uint8_t[]> grown(new uint8_t[cap]);
      std::memcpy(grown.get(), w.block.get(), w.block_used);
      w.block = std::move(grown);
      w.block_cap = static_cast<uint32_t>(cap);
    }
  }
  write_out(w, w.block.get(), w.block_used - keep);
  std::memmove(w.block.get(), w.block.get() + (w.block_used - keep), keep);
  w.block_used = keep;
}

// Puts size bytes into the block, as many blocks as they take.
void block_put(smf_writer& w, const uint8_t* data, uint32_t size) {
  while (size > 0) {
    if (w.block_used == w.block_cap) make_room(w, 1);
    const uint32_t n = std::min(size, w.block_cap - w.block_used);
    std::memcpy(w.block.get() + w.block_used, data, n);
    w.block_used += n;
    w.file_bytes += n;
    w.track_bytes += n;
    data += n;
    size -= n;
  }
}

// A varlen's groups, most significant first, bit 7 marking "more follows";
// returns how many. The value is below varlen_limit.
[[gnu::always_inline]] inline uint32_t encode_varlen_below_limit(uint32_t value, uint8_t* out) {
  if (value < 0x80) {  // most deltas and lengths
    out[0] = static_cast<uint8_t>(value);
    return 1;
  }
  uint32_t n = 1;
  for (uint32_t v = value >> 7; v != 0; v >>= 7) ++n;
  for (uint32_t i = n; i-- > 0; value >>= 7)
    out[i] = static_cast<uint8_t>((value & 0x7F) | (i + 1 < n ? 0x80 : 0));
  return n;
}

// Five groups would not fit the format; a wrong length would corrupt the
// rest of the file, so stop instead (callers keep deltas and sizes lower).
uint32_t encode_varlen(smf_writer& w, uint32_t value, uint8_t* out) {
  if (value >= varlen_limit) fail_writer(w, "variable-length quantity too large");
  return encode_varlen_below_limit(value, out);
}

// What opens an event after its delta: a status byte (none under running
// status), a meta event's type, and for meta and sysex events a length.
struct event_head {
  uint8_t bytes[2];
  uint8_t size;
  bool has_length;
};

// Room for the longest lead: delta, head and length take 4 + 2 + 4 bytes at most.
constexpr uint32_t longest_lead = 10;

// put_event for an event that does not go straight into the block: a huge
// one, or one that needs room made first.
[[gnu::noinline]] void put_event_otherwise(smf_writer& w, uint32_t delta, event_head head, const uint8_t* data,
                                           uint32_t size) {
  uint8_t lead[longest_lead];
  uint32_t n = encode_varlen(w, delta, lead);
  for (uint32_t i = 0; i < head.size; ++i) lead[n++] = head.bytes[i];
  if (head.has_length) n += encode_varlen(w, size, lead + n);
  if (n + size <= w.block_cap) make_room(w, n + size);  // a small event is never split
  block_put(w, lead, n);
  block_put(w, data, size);
}

// An event whose delta is already encoded at the block's end (`lead`
// bytes) goes into the block after it; the room is there.
[[gnu::always_inline]] inline void put_in_block(smf_writer& w, uint32_t lead, event_head head, const uint8_t* data,
                                                uint32_t size) {
  uint8_t* const at = w.block.get() + w.block_used;
  uint8_t* p = at + lead;
  if (head.size > 0) *p++ = head.bytes[0];
  if (head.size > 1) *p++ = head.bytes[1];
  if (head.has_length) p += encode_varlen_below_limit(size, p);
  if (size <= 2) {  // channel data: no call and no loop for a byte or two
    if (size > 0) p[0] = data[0];
    if (size > 1) p[1] = data[1];
  } else {
    std::memcpy(p, data, size);
  }
  p += size;
  const uint32_t n = static_cast<uint32_t>(p - at);
  w.block_used += n;
  w.file_bytes += n;
  w.track_bytes += n;
}

// The one way an event goes out: its delta, its head, its data's length
// when it has one, then the data.
// The head goes by value: built on the stack for a reference it cost, with
// the other cases inline, 4% of the time of bench/'s one-track listing.
[[gnu::always_inline]] inline void put_event(smf_writer& w, uint32_t delta, event_head head, const uint8_t* data,
                                             uint32_t size) {
  if (delta < varlen_limit && size <= block_size - longest_lead &&
      w.block_cap - w.block_used >= longest_lead + size) {
    // Encoded straight into the block, as nearly every event is. Built in a
    // buffer on the stack first and copied, the lead cost about 15% of
    // mtxasm's profile on bench/'s mixed listing in store-forwarding stalls;
    // with the other cases inline (put_event_otherwise), their stack frame
    // cost about 2% more.
    put_in_block(w, encode_varlen_below_limit(delta, w.block.get() + w.block_used), head, data, size);
    return;
  }
  put_event_otherwise(w, delta, head, data, size);
}

// One line (no system message: no call failed), and written on the
// channel's low nibble so the status byte stays a channel message of the
// same type. Out of line: its string kept six registers and a stack frame
// busy in every channel event.
[[gnu::noinline, gnu::cold]] void warn_channel(smf_writer& w) {
  w.diagnostics->report(mtx::diagnostic_kind::warning, "error: MIDI channel greater than 16");
}

void put_header_chunk(smf_writer& w, int16_t format, uint16_t ntracks, int16_t division) {
  mf_put_be32(w, 0x4D546864);  // "MThd"
  mf_put_be32(w, 6);
  mf_put_be16(w, static_cast<uint16_t>(format));
  mf_put_be16(w, ntracks);
  mf_put_be16(w, static_cast<uint16_t>(division));  // SMPTE divisions go out as two's complement
}

void put_be32_to(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value >> 24);
  at[1] = static_cast<uint8_t>(value >> 16);
  at[2] = static_cast<uint8_t>(value >> 8);
  at[3] = static_cast<uint8_t>(value);
}

// The chunk header at file offset `start` gets its length: in the block when
// it is still there (always, for an output that cannot patch), else through
// the output.
void patch_track_length(smf_writer& w, uint64_t start, uint32_t length) {
  const uint64_t block_start = w.file_bytes - w.block_used;
  const uint64_t at = start + 4;
  if (at >= block_start) {
    put_be32_to(w.block.get() + (at - block_start), length);
    return;
  }
  // The bytes still in the block go there: the block's next write would
  // undo a patch of them.
  uint8_t bytes[4];
  put_be32_to(bytes, length);
  const uint32_t outside = static_cast<uint32_t>(std::min<uint64_t>(4, block_start - at));
  if (outside < 4) std::memcpy(w.block.get(), bytes + outside, 4 - outside);
  patch_out(w, at, bytes, outside);
}

void put_track_chunk(smf_writer& w, uint16_t track) {
  const uint64_t start = w.file_bytes;
  // The header counts as the track's from its first byte: held with it.
  w.track_start = start;
  w.in_track = true;
  mf_put_be32(w, track_chunk_id);
  mf_put_be32(w, 0);  // placeholder; patched below
  w.track_bytes = 0;
  w.last_status = 0;
  w.write_track(w.context, track);
  if (!(w.last_status == meta_status && w.last_meta == meta_end_of_track))
    mf_put_meta_event(w, 0, meta_end_of_track, nullptr, 0);
  w.last_status = 0;
  patch_track_length(w, start, w.track_bytes);
  w.in_track = false;
  // A track held whole for an output that cannot patch gives its room back.
  if (w.block_cap > block_size) {
    make_room(w, w.block_cap);
    w.block.reset(new uint8_t[block_size]);
    w.block_cap = block_size;
  }
}

}  // namespace

uint64_t mf_write_file(smf_writer& w, int16_t format, uint16_t ntracks, int16_t division) {
  w.block.reset(new uint8_t[block_size]);
  w.block_cap = block_size;
  w.block_used = 0;
  w.file_bytes = 0;
  w.in_track = false;
  w.failed = false;
  w.can_patch = output_can_patch(w);
  put_header_chunk(w, format, ntracks, division);
  for (uint32_t track = 0; track < ntracks; ++track) put_track_chunk(w, static_cast<uint16_t>(track));
  write_out(w, w.block.get(), w.block_used);
  w.block_used = 0;
  w.block.reset();
  w.block_cap = 0;
  if (w.failed) {
    w.diagnostics->report(mtx::diagnostic_kind::output_failure, mf_error_text(mf_output_error_text));
  }
  return w.file_bytes;
}

void mf_put_byte(smf_writer& w, uint8_t byte) { block_put(w, &byte, 1); }

void mf_put_be32(smf_writer& w, uint32_t value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                            static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  block_put(w, bytes, 4);
}

void mf_put_be16(smf_writer& w, uint16_t value) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  block_put(w, bytes, 2);
}

void mf_put_varlen(smf_writer& w, uint32_t value) {
  uint8_t groups[4];
  block_put(w, groups, encode_varlen(w, value, groups));
}

namespace {

// The status byte, left out under running status.
[[gnu::always_inline]] inline event_head channel_head(smf_writer& w, uint16_t type, uint16_t channel,
                                                      const uint8_t* data, uint32_t size) {
  const uint8_t status = static_cast<uint8_t>(type | (channel & 0x0F));
  // Running status: the status byte may be left out only after a channel
  // message with the same status in this track; meta and sysex events reset
  // it. A first data byte of 0x80 or more (a damaged file's) would then be
  // read as a status byte: such a message keeps its status.
  const bool omit = w.running_status && status == w.last_status && size > 0 && data[0] < 0x80;
  w.last_status = status;
  return {{status, 0}, static_cast<uint8_t>(omit ? 0 : 1), false};
}

[[gnu::noinline]] void put_channel_event_otherwise(smf_writer& w, uint32_t delta, uint16_t type, uint16_t channel,
                                                   const uint8_t* data, uint32_t size) {
  if (channel > 15) warn_channel(w);
  put_event(w, delta, channel_head(w, type, channel, data, size), data, size);
}

}  // namespace

void mf_put_channel_event(smf_writer& w, uint32_t delta, uint16_t type, uint16_t channel, const uint8_t* data,
                          uint32_t size) {
  // Nearly every event of a file: with every test that could lead to a call
  // made first, this path calls nothing and needs no stack frame. It runs 57
  // instructions per event where put_event's general path ran 69, a sixth
  // of them pushes and pops (callgrind on bench/'s mixed listing, 2026-12-26).
  if (channel <= 15 && size <= 2 && delta < varlen_limit && w.block_cap - w.block_used >= longest_lead + 2) {
    const event_head head = channel_head(w, type, channel, data, size);
    put_in_block(w, encode_varlen_below_limit(delta, w.block.get() + w.block_used), head, data, size);
    return;
  }
  put_channel_event_otherwise(w, delta, type, channel, data, size);
}

void mf_put_meta_event(smf_writer& w, uint32_t delta, uint16_t type, const uint8_t* data, uint32_t size) {
  w.last_status = meta_status;
  w.last_meta = static_cast<uint8_t>(type);
  const event_head head{{meta_status, static_cast<uint8_t>(type)}, 2, true};
  put_event(w, delta, head, data, size);
}

void mf_put_sysex_event(smf_writer& w, uint32_t delta, const uint8_t* data, uint32_t size) {
  // Without its first byte the event has no F0/F7 to open it.
  if (size == 0) fail_writer(w, "empty system-exclusive event");
  w.last_status = 0;
  const event_head head{{data[0], 0}, 1, true};  // F0, or F7 for an escape packet
  put_event(w, delta, head, data + 1, size - 1);
}

void mf_put_tempo(smf_writer& w, uint32_t delta, uint32_t tempo) {
  const uint8_t bytes[3] = {static_cast<uint8_t>(tempo >> 16), static_cast<uint8_t>(tempo >> 8),
                            static_cast<uint8_t>(tempo)};
  mf_put_meta_event(w, delta, meta_tempo, bytes, 3);
}
