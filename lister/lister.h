// mtxdis as a callable unit: the state of one listing (mtx::list). Every run
// owns one; nothing of it is shared, so listings run in several threads at
// once and one may start inside another's output callback.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "lister/output.h"
#include "lister/seconds.h"
#include "mtx/mtx.h"
#include "smf/diagnostics.h"
#include "smf/meter.h"
#include "smf/reader.h"

struct channel_format;

// The last tick prefix printed, "<ticks> " in one word (store_word) for
// ticks below 10^7, and the ticks' last two digits (lister/printers.h).
struct tick_prefix {
  uint64_t text = uint64_t{'0'} | uint64_t{' '} << 8;
  uint8_t length = 2;     // with the blank
  uint8_t last_pair = 0;  // tick % 100
  int32_t tick = 0;
};

struct lister {
  // First: the printers reach the cursor at no offset.
  listing_output out;
  mf_reader reader;  // the listing pass's

  // Settings, from mtx::list_options and the header.
  int16_t fold_width = 0;       // column at which hex and string data fold; 0: never
  bool note_names = false;      // keys print as note names (c5)
  bool measure_times = false;   // times print as measure:beat:tick
  bool raw_utf8 = false;        // valid UTF-8 in strings prints as it is
  bool seconds_comments = false;  // every event line carries its time in seconds
  bool keep_going = false;
  bool merge_sysex = true;
  const channel_format* channel_formats = nullptr;

  int32_t track_count = 0;  // track chunks started so far; 1 in the first track
  int64_t events = 0;       // event lines listed
  tick_prefix last_tick_prefix;
  ::meter meter_state;  // measure:beat:tick (-b)
  tempo_map map;
  seconds_clock clock;

  // Tracks announced by the header and not yet ended; at 0 or below, a
  // reader error can only come from bytes past the announced tracks. 32-bit,
  // so that an announced count of 32768 or more stays positive.
  int32_t tracks_expected = 1;
  // -k: the tracks the first pass found; faults repaired.
  uint32_t tracks_found = 0;
  int32_t faults_repaired = 0;

  // The input: a descriptor read in blocks into in_block, or bytes in
  // memory. `in` is the source of the next pass's reader; lister_getc
  // serves it.
  mf_source in;
  std::vector<uint8_t> in_block;
  // Bytes in memory are one block, or blocks of at most memory_block bytes
  // (a test's choice) up to memory_end (null while a descriptor is read).
  size_t memory_block = 0;
  const uint8_t* memory_end = nullptr;
  int in_fd = -1;  // -1: nothing more to read
  bool input_failed = false;
  // A second reading of the input (-s): a regular file is read again from
  // where it started; anything else is first held in memory (held, where -k
  // holds any input), and a read error met while filling it is reported
  // where the bytes end.
  int in_source_fd = -1;
  off_t in_start = -1;  // offset of a regular file's first byte; -1: no seeking
  std::vector<uint8_t> held;
  bool held_error = false;
  const uint8_t* in_memory = nullptr;  // the whole input, when it is in memory
  const uint8_t* in_memory_end = nullptr;

  mf_diagnostics diagnostics;
  mf_reader* pass_reader = nullptr;  // the reader of a first pass

  explicit lister(const mtx::list_options& options);

  // A diagnostic, after every byte listed so far (so that the listing and
  // the diagnostics interleave as they were made).
  void report(mtx::diagnostic_kind kind, const std::string& text, int64_t byte = -1);
  // "Error: <text>" as a diagnostic, then the end of the run.
  [[noreturn]] void fail(mtx::diagnostic_kind kind, const char* text, int64_t byte = -1);
};

// Internal: mtx::list with the bytes in memory served in blocks of at most
// `block` bytes (0: all at once), so that block ends fall where a test
// wants them (1: every byte goes through the source's getc).
mtx::list_result list_in_blocks(const mtx::input& in, const mtx::list_options& options, const mtx::output& out,
                                const mtx::diagnostic_handler* handler, size_t block);
