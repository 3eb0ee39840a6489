// Counting tracks and events: a scan of line starts over the listing, and a
// pass of the library's reader with a counter in every event hook. Both read
// the file in large blocks.
#include "batch/count.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "smf/diagnostics.h"
#include "smf/reader.h"

void listing_counter::feed(const char* data, size_t n) {
  const char* p = data;
  const char* end = data + n;
  while (p < end) {
    if (after_m) {
      after_m = false;
      if (*p == 'T') ++tracks;  // "MTrk"; the header line is "MFile"
    } else if (at_line_start) {
      const char c = *p;
      if ((c >= '0' && c <= '9') || c == '-') {
        ++events;
      } else if (c == 'M') {
        if (p + 1 == end) {
          after_m = true;  // the next piece tells
          return;
        }
        if (p[1] == 'T') ++tracks;
      }
    }
    at_line_start = false;
    const void* nl = std::memchr(p, '\n', static_cast<size_t>(end - p));
    if (!nl) return;
    p = static_cast<const char*>(nl) + 1;
    at_line_start = true;
  }
}

namespace {

constexpr size_t block_size = size_t{1} << 16;

// The next block of fd into `block`: its size, 0 at the end, -1 on a fault.
ssize_t read_block(int fd, unsigned char* block) {
  for (;;) {
    const ssize_t got = read(fd, block, block_size);
    if (got >= 0 || errno != EINTR) return got;
  }
}

// A reading that counts: the reader, its descriptor and block, the counts.
struct smf_counter {
  mf_reader reader;
  int fd = -1;
  std::vector<unsigned char> block = std::vector<unsigned char>(block_size);
  int64_t tracks = 0;
  int64_t events = 0;
};

int count_getc(mf_source& in) {
  smf_counter& k = *static_cast<smf_counter*>(in.context);
  const ssize_t got = read_block(k.fd, k.block.data());
  if (got <= 0) return -1;
  in.pos = k.block.data() + 1;
  in.end = k.block.data() + got;
  return k.block[0];
}

void count_event(void* context) { ++static_cast<smf_counter*>(context)->events; }

}  // namespace

file_counts count_listing(int fd) {
  if (lseek(fd, 0, SEEK_SET) != 0) return {};
  listing_counter counter;
  std::vector<unsigned char> block(block_size);
  for (;;) {
    const ssize_t got = read_block(fd, block.data());
    if (got < 0) return {};
    if (got == 0) return {counter.tracks, counter.events};
    counter.feed(reinterpret_cast<const char*>(block.data()), static_cast<size_t>(got));
  }
}

file_counts count_smf(int fd) {
  if (lseek(fd, 0, SEEK_SET) != 0) return {};
  smf_counter k;
  k.fd = fd;
  mf_reader& r = k.reader;
  r.context = &k;
  r.source.getc = count_getc;
  r.source.context = &k;
  mf_reader_hooks& h = r.hooks;
  h.on_track_start = [](void* c) { ++static_cast<smf_counter*>(c)->tracks; };
  h.on_note_off = [](void* c, int16_t, int16_t, int16_t) { count_event(c); };
  h.on_note_on = [](void* c, int16_t, int16_t, int16_t) { count_event(c); };
  h.on_key_pressure = [](void* c, int16_t, int16_t, int16_t) { count_event(c); };
  h.on_controller = [](void* c, int16_t, int16_t, int16_t) { count_event(c); };
  h.on_program = [](void* c, int16_t, int16_t) { count_event(c); };
  h.on_channel_pressure = [](void* c, int16_t, int16_t) { count_event(c); };
  h.on_pitch_bend = [](void* c, int16_t, int16_t, int16_t) { count_event(c); };
  h.on_sysex = [](void* c, uint32_t, const uint8_t*) { count_event(c); };
  h.on_escape = [](void* c, uint32_t, const uint8_t*) { count_event(c); };
  h.on_seq_number = [](void* c, int16_t) { count_event(c); };
  h.on_text = [](void* c, int16_t, uint32_t, const uint8_t*) { count_event(c); };
  h.on_end_of_track = [](void* c) { count_event(c); };
  h.on_tempo = [](void* c, int32_t) { count_event(c); };
  h.on_smpte_offset = [](void* c, int16_t, int16_t, int16_t, int16_t, int16_t) { count_event(c); };
  h.on_time_sig = [](void* c, int16_t, int16_t, int16_t, int16_t) { count_event(c); };
  h.on_key_sig = [](void* c, int16_t, int16_t) { count_event(c); };
  h.on_seq_specific = [](void* c, uint32_t, const uint8_t*) { count_event(c); };
  h.on_meta_other = [](void* c, int16_t, uint32_t, const uint8_t*) { count_event(c); };
  r.merge_sysex = true;  // as mtxdis lists it: a split sysex is one event
  try {
    r.read();
  } catch (const mf_stop&) {
    return {};
  } catch (const std::bad_alloc&) {
    return {};
  }
  return {k.tracks, k.events};
}
