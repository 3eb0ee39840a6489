// Tracks and events of a converted file, for the report: counted by reading
// the written file back, with a scan of the listing's line starts (dis) or
// with the library's reader (asm).
#pragma once
#include <cstddef>
#include <cstdint>

// Fed the listing in pieces: an event line begins with its time (a digit or a
// minus sign), a track with the line "MTrk".
struct listing_counter {
  int64_t tracks = 0;
  int64_t events = 0;
  bool at_line_start = true;
  bool after_m = false;  // the line so far is "M"
  void feed(const char* data, size_t n);
};

struct file_counts {
  int64_t tracks = -1;
  int64_t events = -1;
};
// Reads the listing at fd from offset 0; -1 counts when it cannot be read.
file_counts count_listing(int fd);
// Reads the MIDI file at fd from offset 0; -1 counts when the reader fails.
file_counts count_smf(int fd);
