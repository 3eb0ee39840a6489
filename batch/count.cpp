// Counting tracks and events: a scan of line starts over the listing, and a
// pass of the library's reader with a counter in every event hook. Both read
// the file in large blocks.
#include "batch/count.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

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

unsigned char block[1 << 16];

// The next block of fd into `block`: its size, 0 at the end, -1 on a fault.
ssize_t read_block(int fd) {
  for (;;) {
    const ssize_t got = read(fd, block, sizeof block);
    if (got >= 0 || errno != EINTR) return got;
  }
}

int count_fd = -1;
int64_t tracks_seen = 0;
int64_t events_seen = 0;
const unsigned char* pos = nullptr;
const unsigned char* end = nullptr;

int count_getc() {
  if (pos < end) return *pos++;
  const ssize_t got = read_block(count_fd);
  if (got <= 0) return -1;
  pos = block + 1;
  end = block + got;
  return block[0];
}

struct counted {};
[[noreturn]] void stop_counting(int) { throw counted{}; }

void count_event() { ++events_seen; }

}  // namespace

file_counts count_listing(int fd) {
  if (lseek(fd, 0, SEEK_SET) != 0) return {};
  listing_counter counter;
  for (;;) {
    const ssize_t got = read_block(fd);
    if (got < 0) return {};
    if (got == 0) return {counter.tracks, counter.events};
    counter.feed(reinterpret_cast<const char*>(block), static_cast<size_t>(got));
  }
}

file_counts count_smf(int fd) {
  if (lseek(fd, 0, SEEK_SET) != 0) return {};
  count_fd = fd;
  tracks_seen = events_seen = 0;
  pos = end = nullptr;
  mf_reader_reset();
  Mf_getc = count_getc;
  Mf_on_track_start = [] { ++tracks_seen; };
  Mf_on_note_off = [](int16_t, int16_t, int16_t) { count_event(); };
  Mf_on_note_on = [](int16_t, int16_t, int16_t) { count_event(); };
  Mf_on_key_pressure = [](int16_t, int16_t, int16_t) { count_event(); };
  Mf_on_controller = [](int16_t, int16_t, int16_t) { count_event(); };
  Mf_on_program = [](int16_t, int16_t) { count_event(); };
  Mf_on_channel_pressure = [](int16_t, int16_t) { count_event(); };
  Mf_on_pitch_bend = [](int16_t, int16_t, int16_t) { count_event(); };
  Mf_on_sysex = [](uint32_t, const uint8_t*) { count_event(); };
  Mf_on_escape = [](uint32_t, const uint8_t*) { count_event(); };
  Mf_on_seq_number = [](int16_t) { count_event(); };
  Mf_on_text = [](int16_t, uint32_t, const uint8_t*) { count_event(); };
  Mf_on_end_of_track = [] { count_event(); };
  Mf_on_tempo = [](int32_t) { count_event(); };
  Mf_on_smpte_offset = [](int16_t, int16_t, int16_t, int16_t, int16_t) { count_event(); };
  Mf_on_time_sig = [](int16_t, int16_t, int16_t, int16_t) { count_event(); };
  Mf_on_key_sig = [](int16_t, int16_t) { count_event(); };
  Mf_on_seq_specific = [](uint32_t, const uint8_t*) { count_event(); };
  Mf_on_meta_other = [](int16_t, uint32_t, const uint8_t*) { count_event(); };
  Mf_merge_sysex = 1;  // as mtxdis lists it: a split sysex is one event
  void (*saved_exit)(int) = Mf_on_exit;
  Mf_on_exit = stop_counting;
  file_counts result;
  try {
    mfread();
    result = {tracks_seen, events_seen};
  } catch (const counted&) {
  }
  Mf_on_exit = saved_exit;
  mf_reader_reset();
  return result;
}
