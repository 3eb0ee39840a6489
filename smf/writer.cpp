// Standard MIDI File writer: frames the header and track chunks, encodes the
// events the track callback hands over, and patches each track's length, in
// the output block while the track is still there, else by seeking back.
// What goes into a track is the callback's business.
#include "smf/writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "smf/midi_format.h"
#include "cli/report.h"

int (*Mf_putc)(int byte) = nullptr;
int32_t (*Mf_write)(const uint8_t* bytes, uint32_t size) = nullptr;
int (*Mf_mf_writetrack)(uint16_t track) = nullptr;
int16_t Mf_running_status = 0;
const char mf_write_error[] = "error writing";
const char mf_seek_error[] = "error seeking during final stage of write";

namespace {

uint32_t mf_track_bytes = 0;  // bytes since the current track's chunk header
uint16_t mf_last_status = 0;  // 0: none/after sysex, 0xFF: after meta, else channel status
uint16_t mf_last_meta = 0;    // type of the last meta event (a tempo event counts as meta_tempo)
uint64_t file_bytes = 0;      // bytes put since mfmf_write began: positions without asking the stream
constexpr uint32_t track_chunk_id = 0x4D54726B;  // "MTrk": written, then written again by the length patch

// ---- The output block.
//
// With Mf_write installed the file is gathered here and handed over a block
// at a time: one call of the hook per 128 KiB instead of one Mf_putc call per
// byte (14% of mtxasm's profile on bench/'s mixed listing went to those
// calls), and the track's length is patched here when its chunk header is
// still in the block: bench/'s file of 65,535 tracks compiles with 11 writes
// and no seek instead of 131,070 writes and 131,072 seeks, in 0.02 s instead
// of 0.21 s (2026-12-25). The block replaces the output stream's own buffer
// (mtxasm's streams are unbuffered), so memory stays put.
constexpr uint32_t block_size = uint32_t{1} << 17;
alignas(64) uint8_t block[block_size];
uint32_t block_used = 0;
bool blocked = false;          // inside mfmf_write with Mf_write installed
uint64_t track_start = 0;      // file_bytes where the current track chunk begins
bool in_track = false;         // between a track chunk's header and its patch

// Hands bytes to Mf_write; a short write is the same failure as Mf_putc's -1.
void write_out(const uint8_t* bytes, uint32_t size) {
  if (size > 0 && Mf_write(bytes, size) != static_cast<int32_t>(size)) mf_fail(mf_write_error);
}

// Empties the block to make room, but keeps the current track's bytes when
// they leave room enough, so that its length can still be patched in place:
// only a track larger than the block needs the seeks.
void make_room(uint32_t wanted) {
  const uint64_t block_start = file_bytes - block_used;
  uint32_t keep = 0;
  if (in_track && track_start >= block_start) keep = static_cast<uint32_t>(file_bytes - track_start);
  if (keep > block_size - wanted) keep = 0;
  write_out(block, block_used - keep);
  std::memmove(block, block + (block_used - keep), keep);
  block_used = keep;
}

// Puts size bytes into the block, as many blocks as they take.
void block_put(const uint8_t* data, uint32_t size) {
  while (size > 0) {
    if (block_used == block_size) make_room(1);
    const uint32_t n = std::min(size, block_size - block_used);
    std::memcpy(block + block_used, data, n);
    block_used += n;
    file_bytes += n;
    mf_track_bytes += n;
    data += n;
    size -= n;
  }
}

// Whatever leaves the block also ends the block mode, also when a fatal
// error throws out of mfmf_write (a harness's Mf_on_exit).
struct block_mode {
  block_mode() {
    blocked = Mf_write != nullptr;
    block_used = 0;
    in_track = false;
  }
  ~block_mode() {
    blocked = false;
    block_used = 0;
    in_track = false;
  }
};

// Writes each byte of data, stopping at the first one the hook did not echo.
int32_t put_data(const uint8_t* data, uint32_t size) {
  if (blocked) {
    block_put(data, size);
    return static_cast<int32_t>(size);
  }
  for (uint32_t i = 0; i < size; ++i)
    if (mf_put_byte(data[i]) != data[i]) return -1;
  return static_cast<int32_t>(size);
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
uint32_t encode_varlen(uint32_t value, uint8_t* out) {
  if (value >= varlen_limit) mf_fail("variable-length quantity too large");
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
// one, one that needs room made first, or any without the block mode.
[[gnu::noinline]] int32_t put_event_otherwise(uint32_t delta, event_head head, const uint8_t* data,
                                              uint32_t size) {
  if (blocked) {
    uint8_t lead[longest_lead];
    uint32_t n = encode_varlen(delta, lead);
    for (uint32_t i = 0; i < head.size; ++i) lead[n++] = head.bytes[i];
    if (head.has_length) n += encode_varlen(size, lead + n);
    if (n + size <= block_size) make_room(n + size);  // a small event is never split
    block_put(lead, n);
    block_put(data, size);
    return static_cast<int32_t>(size);
  }
  mf_put_varlen(delta);
  if (put_data(head.bytes, head.size) < 0) return -1;
  if (head.has_length) {
    uint8_t groups[4];
    if (put_data(groups, encode_varlen(size, groups)) < 0) return -1;
  }
  return put_data(data, size);
}

// An event whose delta is already encoded at the block's end (`lead`
// bytes) goes into the block after it; the room is there.
[[gnu::always_inline]] inline void put_in_block(uint32_t lead, event_head head, const uint8_t* data,
                                                uint32_t size) {
  uint8_t* const at = block + block_used;
  uint8_t* p = at + lead;
  if (head.size > 0) *p++ = head.bytes[0];
  if (head.size > 1) *p++ = head.bytes[1];
  if (head.has_length) p += encode_varlen(size, p);
  if (size <= 2) {  // channel data: no call and no loop for a byte or two
    if (size > 0) p[0] = data[0];
    if (size > 1) p[1] = data[1];
  } else {
    std::memcpy(p, data, size);
  }
  p += size;
  const uint32_t n = static_cast<uint32_t>(p - at);
  block_used += n;
  file_bytes += n;
  mf_track_bytes += n;
}

// The one way an event goes out: its delta, its head, its data's length
// when it has one, then the data, every byte checked alike (a byte the hook
// does not echo stops the event: -1; a block the hook does not take ends the
// run).
// The head goes by value: built on the stack for a reference it cost, with
// the other cases inline, 4% of the time of bench/'s one-track listing.
[[gnu::always_inline]] inline int32_t put_event(uint32_t delta, event_head head, const uint8_t* data,
                                                uint32_t size) {
  if (blocked && size <= block_size - longest_lead && block_size - block_used >= longest_lead + size) {
    // Encoded straight into the block, as nearly every event is: a few
    // stores where the byte path made a call per byte. Built in a buffer on
    // the stack first and copied, the lead cost about 15% of mtxasm's
    // profile on bench/'s mixed listing in store-forwarding stalls; with the
    // other cases inline (put_event_otherwise), their stack frame cost
    // about 2% more.
    put_in_block(encode_varlen(delta, block + block_used), head, data, size);
    return static_cast<int32_t>(size);
  }
  return put_event_otherwise(delta, head, data, size);
}

// Reported the way perror reports, and written on the channel's low nibble
// so the status byte stays a channel message of the same type. Out of line:
// its string kept six registers and a stack frame busy in every channel
// event.
[[gnu::noinline, gnu::cold]] void warn_channel() {
  std::string text = "error: MIDI channel greater than 16\n: ";
  text += std::strerror(errno);
  text += '\n';
  mf_report(text);
}

void mf_put_header_chunk(int16_t format, uint16_t ntracks, int16_t division) {
  mf_put_be32(0x4D546864);  // "MThd"
  mf_put_be32(6);
  mf_put_be16(static_cast<uint16_t>(format));
  mf_put_be16(ntracks);
  mf_put_be16(static_cast<uint16_t>(division));  // SMPTE divisions go out as two's complement
}

void put_be32_to(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value >> 24);
  at[1] = static_cast<uint8_t>(value >> 16);
  at[2] = static_cast<uint8_t>(value >> 8);
  at[3] = static_cast<uint8_t>(value);
}

// The chunk header at file offset `start` gets its length: in the block when
// it is still there, else by seeking back to it and forth again.
void patch_track_length(uint64_t start, uint32_t length, FILE* stream) {
  const uint64_t block_start = file_bytes - block_used;
  if (blocked && start >= block_start) {
    put_be32_to(block + (start - block_start) + 4, length);
    return;
  }
  if (blocked) make_room(block_size);  // the stream must hold every byte before it seeks
  // Each step is checked: a seek that fails to come back would let the next
  // track overwrite this one. The chunk's start is where the stream is now,
  // less what was put since.
  const off_t end = ftello(stream);
  const uint64_t back = file_bytes - start;
  if (end < 0 || static_cast<uint64_t>(end) < back ||
      fseeko(stream, end - static_cast<off_t>(back), SEEK_SET) != 0)
    mf_fail(mf_seek_error);
  uint8_t header[8];
  put_be32_to(header, track_chunk_id);
  put_be32_to(header + 4, length);
  if (blocked) {
    write_out(header, 8);
  } else {
    for (const uint8_t byte : header) mf_put_byte(byte);
    file_bytes -= 8;  // written over bytes already counted
  }
  if (fseeko(stream, end, SEEK_SET) != 0) mf_fail(mf_seek_error);
}

void mf_put_track_chunk(uint16_t track, FILE* stream) {
  const uint64_t start = file_bytes;
  mf_put_be32(track_chunk_id);
  mf_put_be32(0);  // placeholder; patched below
  track_start = start;
  in_track = true;
  mf_track_bytes = 0;
  mf_last_status = 0;
  Mf_mf_writetrack(track);
  if (!(mf_last_status == meta_status && mf_last_meta == meta_end_of_track))
    mf_put_meta_event(0, meta_end_of_track, nullptr, 0);
  mf_last_status = 0;
  patch_track_length(start, mf_track_bytes, stream);
  in_track = false;
}

}  // namespace

void mfmf_write(int16_t format, uint16_t ntracks, int16_t division, FILE* stream) {
  if (!Mf_putc) mf_fail("mfmf_write() called without setting Mf_putc");
  if (!Mf_mf_writetrack) mf_fail("mfmf_write() called without setting Mf_mf_writetrack");
  const block_mode mode;
  file_bytes = 0;
  mf_put_header_chunk(format, ntracks, division);
  for (uint32_t track = 0; track < ntracks; ++track) mf_put_track_chunk(static_cast<uint16_t>(track), stream);
  write_out(block, block_used);
  block_used = 0;
  // A buffered byte that cannot be written fails only now.
  if (std::fflush(stream) != 0) mf_fail(mf_write_error);
}

int mf_put_byte(uint8_t byte) {
  if (blocked) {
    block_put(&byte, 1);
    return byte;
  }
  if (!Mf_putc) mf_fail("Mf_putc undefined");
  const int written = Mf_putc(byte);
  if (written == -1) mf_fail(mf_write_error);
  ++mf_track_bytes;
  ++file_bytes;
  return written;
}

void mf_put_be32(uint32_t value) {
  mf_put_byte(static_cast<uint8_t>(value >> 24));
  mf_put_byte(static_cast<uint8_t>(value >> 16));
  mf_put_byte(static_cast<uint8_t>(value >> 8));
  mf_put_byte(static_cast<uint8_t>(value));
}

void mf_put_be16(uint16_t value) {
  mf_put_byte(static_cast<uint8_t>(value >> 8));
  mf_put_byte(static_cast<uint8_t>(value));
}

void mf_put_varlen(uint32_t value) {
  uint8_t groups[4];
  const uint32_t n = encode_varlen(value, groups);
  for (uint32_t i = 0; i < n; ++i) mf_put_byte(groups[i]);
}

namespace {

// The status byte, left out under running status.
[[gnu::always_inline]] inline event_head channel_head(uint16_t type, uint16_t channel, const uint8_t* data,
                                                      uint32_t size) {
  const uint8_t status = static_cast<uint8_t>(type | (channel & 0x0F));
  // Running status: the status byte may be left out only after a channel
  // message with the same status in this track; meta and sysex events reset
  // it. A first data byte of 0x80 or more (a damaged file's) would then be
  // read as a status byte: such a message keeps its status.
  const bool omit = Mf_running_status != 0 && status == mf_last_status && size > 0 && data[0] < 0x80;
  mf_last_status = status;
  return {{status, 0}, static_cast<uint8_t>(omit ? 0 : 1), false};
}

[[gnu::noinline]] int32_t put_channel_event_otherwise(uint32_t delta, uint16_t type, uint16_t channel,
                                                      const uint8_t* data, uint32_t size) {
  if (channel > 15) warn_channel();
  return put_event(delta, channel_head(type, channel, data, size), data, size);
}

}  // namespace

int32_t mf_put_channel_event(uint32_t delta, uint16_t type, uint16_t channel, const uint8_t* data,
                             uint32_t size) {
  // Nearly every event of a file: with every test that could lead to a call
  // made first, this path calls nothing and needs no stack frame. It runs 57
  // instructions per event where put_event's general path ran 69, a sixth
  // of them pushes and pops (callgrind on bench/'s mixed listing, 2026-12-26).
  if (blocked && channel <= 15 && size <= 2 && delta < varlen_limit &&
      block_size - block_used >= longest_lead + 2) {
    const event_head head = channel_head(type, channel, data, size);
    put_in_block(encode_varlen_below_limit(delta, block + block_used), head, data, size);
    return static_cast<int32_t>(size);
  }
  return put_channel_event_otherwise(delta, type, channel, data, size);
}

int32_t mf_put_meta_event(uint32_t delta, uint16_t type, const uint8_t* data, uint32_t size) {
  mf_last_status = meta_status;
  mf_last_meta = static_cast<uint8_t>(type);
  const event_head head{{meta_status, static_cast<uint8_t>(type)}, 2, true};
  return put_event(delta, head, data, size);
}

int32_t mf_put_sysex_event(uint32_t delta, const uint8_t* data, uint32_t size) {
  // Without its first byte the event has no F0/F7 to open it.
  if (size == 0) mf_fail("empty system-exclusive event");
  mf_last_status = 0;
  const event_head head{{data[0], 0}, 1, true};  // F0, or F7 for an escape packet
  if (put_event(delta, head, data + 1, size - 1) < 0) return -1;
  return static_cast<int32_t>(size);
}

void mf_put_tempo(uint32_t delta, uint32_t tempo) {
  const uint8_t bytes[3] = {static_cast<uint8_t>(tempo >> 16), static_cast<uint8_t>(tempo >> 8),
                            static_cast<uint8_t>(tempo)};
  mf_put_meta_event(delta, meta_tempo, bytes, 3);
}
