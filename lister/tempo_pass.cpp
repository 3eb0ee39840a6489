// The first pass of -s: the reader's framing of chunks and events (smf/reader.cpp),
// kept to what decides where each event starts and which ones are tempo events.
// Data are skipped a block at a time instead of being gathered. SAME FRAMING:
// any change to the reader's framing must be made here too;
// tests/tempo_pass_test.cpp checks that both meet the same tempo events.
#include "lister/tempo_pass.h"

#include <algorithm>

#include "smf/framing.h"
#include "smf/midi_format.h"

namespace {

// Where the reader would fail: thrown to run, which ends the pass.
struct pass_stopped {};

class skimmer {
 public:
  skimmer(byte_source& in, bool merge_sysex, const tempo_sink& sink)
      : in_(in), merge_sysex_(merge_sysex), sink_(sink) {}

  // Where the reader would fail, or the input ends inside a chunk, the pass
  // stops: run returns.
  void run() {
    try {
      if (!header_chunk()) return;
      while (track_chunk()) {
      }
    } catch (const pass_stopped&) {
    }
  }

 private:
  byte_source& in_;
  const bool merge_sysex_;
  const tempo_sink& sink_;
  uint32_t chunk_left_ = 0;  // the reader's signed counter, kept in its unsigned form

  [[noreturn]] void stop() { throw pass_stopped{}; }

  bool chunk_has_bytes() const { return static_cast<int32_t>(chunk_left_) > 0; }

  bool more() { return in_.pos != in_.end || in_.refill(in_); }

  // A chunk id, uncounted: false when the input ends inside it.
  bool id(const char* text) {
    for (int i = 0; i < 4; ++i) {
      if (!more()) return false;
      if (*in_.pos++ != static_cast<uint8_t>(text[i])) stop();
    }
    return true;
  }

  uint8_t byte() {
    if (!more()) stop();
    --chunk_left_;
    return *in_.pos++;
  }

  void skip(uint32_t n) {
    chunk_left_ -= n;
    while (n > 0) {
      if (!more()) stop();
      const uint32_t k = static_cast<uint32_t>(std::min<size_t>(n, static_cast<size_t>(in_.end - in_.pos)));
      in_.pos += k;
      n -= k;
    }
  }

  uint32_t be32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
    return v;
  }

  uint16_t be16() {
    const uint16_t hi = byte();
    return static_cast<uint16_t>((hi << 8) | byte());
  }

  uint32_t varlen() {
    return frame_varlen([this] { return byte(); });
  }

  bool header_chunk() {
    if (!id("MThd")) return false;
    chunk_left_ = be32();
    const uint16_t format = be16();
    be16();  // the track count: chunks are read until the input ends
    const int16_t division = static_cast<int16_t>(be16());
    sink_.header(sink_.context, format, division);
    if (chunk_has_bytes()) skip(chunk_left_);
    return true;
  }

  // Most events are channel messages: a run of them is taken here from the
  // block at hand, in registers, framed as the reader's block path frames
  // them, and the general path below takes whatever comes next (bench/run.sh,
  // -s: a third of the pass).
  void skim_channel_run(uint32_t& time, uint8_t& running_status) {
    // An event here has all of its bytes within the block, and starts while
    // the chunk has bytes left.
    const uint8_t* p = in_.pos;
    if (in_.end - p < longest_channel_event || !chunk_has_bytes()) return;
    const uint8_t* const start = p;
    const size_t starts_in_block = static_cast<size_t>(in_.end - p) - (longest_channel_event - 1);
    const uint8_t* const limit = p + std::min<size_t>(chunk_left_, starts_in_block);
    uint32_t t = time;
    uint8_t running = running_status;
    channel_event e;
    while (p < limit) {
      const uint32_t n = frame_channel_event(p, running, e);
      if (n == 0) break;
      t += e.delta;
      running = e.status;
      p += n;
    }
    in_.pos = p;
    chunk_left_ -= static_cast<uint32_t>(p - start);
    time = t;
    running_status = running;
  }

  bool track_chunk() {
    if (!id("MTrk")) return false;
    chunk_left_ = be32();
    sink_.track(sink_.context);
    uint32_t time = 0;
    uint8_t running_status = 0;
    bool continuation_pending = false;
    while (chunk_has_bytes()) {
      if (!continuation_pending) {
        skim_channel_run(time, running_status);
        if (!chunk_has_bytes()) break;
      }
      time += varlen();
      const uint8_t b = byte();
      if (continuation_pending && b != escape_status) stop();
      const bool is_data = b < 0x80;
      if (is_data) {
        if (running_status == 0) stop();
      } else {
        running_status = b;
      }
      const uint8_t n = running_status >= 0x80 && running_status < 0xF0 ? frame_channel_data(running_status) : 0;
      if (n > 0) {
        // A data byte of 0x80 or more ends the reader there.
        for (uint8_t i = is_data ? 1 : 0; i < n; ++i)
          if (byte() >= 0x80) stop();
      } else if (b == meta_status) {
        const uint8_t type = byte();
        uint32_t length = varlen();
        if (type == meta_tempo && length >= 3) {
          uint32_t tempo = byte();
          tempo = (tempo << 8) | byte();
          tempo = (tempo << 8) | byte();
          skip(length - 3);  // the reader reports an event once it has all of it
          sink_.change(sink_.context, time, tempo);
        } else {
          skip(length);
        }
      } else if (b == sysex_status || b == escape_status) {
        const uint32_t length = varlen();
        uint8_t last = b;
        if (length > 0) {
          skip(length - 1);
          last = byte();
        }
        // An F0 packet without its final F7 waits for F7 packets (merging
        // on); an F7 packet with none waiting is an escape and changes nothing.
        if (b == sysex_status)
          continuation_pending = last != escape_status && merge_sysex_;
        else if (continuation_pending)
          continuation_pending = last != escape_status;
      } else {
        stop();
      }
    }
    return true;
  }
};

}  // namespace

void tempo_pass(byte_source& in, bool merge_sysex, const tempo_sink& sink) {
  skimmer s(in, merge_sysex, sink);
  s.run();
}
