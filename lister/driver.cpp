// mtxdis driver: flags, input and output streams, the reader's byte source,
// the header and track lines, the error and fault routines, the keep-going
// run (-k) and the exit status. Event lines are the printers' (printers.cpp).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lister/lister.h"
#include "lister/printers.h"
#include "lister/tempo_pass.h"
#include "cli/fail.h"
#include "smf/flags.h"
#include "cli/open_or_die.h"
#include "cli/report.h"
#include "cli/streams.h"
#include "smf/usage.h"
#include "cli/usage.h"
#include "mtx/mtx.h"
#include "smf/wrap.h"

namespace {

// Tracks announced by the header and not yet ended; at 0 or below, a reader
// error can only come from bytes past the announced tracks. 32-bit, so that an
// announced count of 32768 or more stays positive.
int32_t tracks_expected = 1;

// The input: a file or standard input read in blocks with read(2), or bytes
// in memory. lister_getc serves the block byte by byte, and the reader takes
// channel events from it whole (Mf_block_pos, Mf_block_end).
constexpr size_t in_block_size = size_t{1} << 16;
alignas(64) uint8_t in_block[in_block_size];
const uint8_t*& in_pos = Mf_block_pos;
const uint8_t*& in_end = Mf_block_end;
// Bytes in memory are one block, or with lister_set_input_block blocks of
// at most memory_block bytes up to memory_end (null while a file is read).
size_t memory_block = 0;
const uint8_t* memory_end = nullptr;
int in_fd = -1;            // -1: nothing more to read
FILE* in_file = nullptr;   // the named input file, closed at the end
const uint8_t* preset_input = nullptr;
size_t preset_input_size = 0;
bool have_preset_input = false;

// A second reading of the input (-s): a regular file is read again from where
// it started; anything else is first held in memory (in_held), and a read
// error met while filling it is reported where the bytes end.
int in_source_fd = -1;
off_t in_start = -1;       // offset of a regular file's first byte; -1: no seeking
uint8_t* in_held = nullptr;
size_t in_held_size = 0;
bool in_held_error = false;
const uint8_t* in_memory = nullptr;  // the whole input, when it is in memory
const uint8_t* in_memory_end = nullptr;

FILE* preset_output = nullptr;
const char* output_name = nullptr;  // the named output, opened at the header
FILE* out_file = nullptr;  // the named output file, closed at the end

// -k: the whole input in memory, read twice: once to count the tracks the
// listing will hold (the MFile line comes first), once to list them.
int16_t keep_going = 0;
uint8_t* whole_input = nullptr;
uint32_t tracks_found = 0;
int32_t faults_repaired = 0;

void print_error(const char* text) {
  out_flush();
  mf_report_error(text);
}

// The listing's stream is opened only once the header's fields have been
// read, so that an input that is no MIDI file leaves an existing output
// untouched and makes none.
void open_listing_output() {
  if (output_name) {
    out_file = std::fopen(output_name, "w");
    // Nothing could be listed anywhere: stop at once.
    if (!out_file) {
      print_error("Can't open output file");
      mf_exit(1);
    }
    out_stream = out_file;
  } else if (!preset_output && standard_output_closed()) {
    print_error(output_error_text);
    mf_exit(1);
  }
}

// A directory or an I/O error is no end of input.
bool input_failed = false;
[[noreturn]] void in_fail() {
  input_failed = true;
  print_error("Input file error");
  mf_exit(1);
}

// The end of the block of bytes in memory that starts at `from`.
const uint8_t* memory_block_end(const uint8_t* from) {
  const size_t rest = static_cast<size_t>(memory_end - from);
  return from + (memory_block != 0 && rest > memory_block ? memory_block : rest);
}

void serve_memory(const uint8_t* from, const uint8_t* to) {
  in_pos = from;
  memory_end = to;
  in_end = memory_block_end(from);
}

int lister_refill() {
  if (memory_end && in_end < memory_end) {
    in_end = memory_block_end(in_end);
    return *in_pos++;
  }
  while (in_fd >= 0) {
    const ssize_t got = read(in_fd, in_block, in_block_size);
    if (got > 0) {
      in_pos = in_block + 1;
      in_end = in_block + got;
      return in_block[0];
    }
    if (got == 0) break;
    if (errno == EINTR) continue;
    in_fail();
  }
  in_fd = -1;  // -1 again on every later call
  if (in_held_error) in_fail();
  return -1;
}

// Called for every byte of the input: its own cache line keeps its cost from
// moving with the code around it (bench/run.sh: up to 9% of the listing).
[[gnu::aligned(64)]] int lister_getc() {
  if (in_pos < in_end) return *in_pos++;
  return lister_refill();
}

void lister_error(const char* text) {
  print_error(tracks_expected > 0 ? text : "Garbage at end");
}

// A fault repaired with -k: on standard error, and as a comment line at the
// place in the listing where it happened.
void lister_fault(const char* text, uint32_t offset, const char* action) {
  faults_repaired = wrap_add(faults_repaired, 1);
  out_room();
  emit_text("# error at byte ", 16);
  out_pos = std::to_chars(out_pos, out_pos + 10, offset).ptr;
  emit_text(": ", 2);
  emit_text(text, std::strlen(text));
  emit_text("; ", 2);
  emit_text(action, std::strlen(action));
  emit_char('\n');
  out_flush();
  mf_report_fault(text, offset);
}

void print_header(int16_t format, int16_t ntracks, int16_t division_word) {
  open_listing_output();
  out_room();
  emit_text("MFile ", 6);
  emit_decimal(static_cast<uint16_t>(format));
  emit_char(' ');
  // With -k the count is that of the tracks the listing holds (a format
  // above 2 ends the run here, as without -k).
  const bool counted = keep_going && static_cast<uint16_t>(format) <= 2;
  emit_decimal(counted ? static_cast<int32_t>(tracks_found) : static_cast<uint16_t>(ntracks));
  emit_char(' ');
  if (division_word < 0) {
    // SMPTE timing: frames per second (negative) and ticks per frame; times
    // then print in ticks whatever the flags said.
    measure_times = 0;
    emit_decimal(static_cast<int8_t>(static_cast<uint16_t>(division_word) >> 8));
    emit_char(' ');
    emit_decimal(division_word & 0xFF);
  } else {
    emit_decimal(division_word);
  }
  emit_char('\n');
  if (static_cast<uint16_t>(format) > 2) {
    out_flush();
    char text[64];
    std::snprintf(text, sizeof text, "Can't deal with format %d files\n", static_cast<uint16_t>(format));
    mf_report(text);
    mf_exit(1);
  }
  process_meter.division = division_word;
  tracks_expected = static_cast<uint16_t>(ntracks);
  if (keep_going) {
    tracks_expected = static_cast<int32_t>(tracks_found);
    // The header's count field: 4 bytes of id, 4 of length, 2 of format in.
    if (tracks_found > static_cast<uint16_t>(ntracks))
      lister_fault("wrong track count in header", 10, "MFile counts the tracks listed");
  }
}

// The first pass of -k (and of -s where the reader itself must walk the
// input): the track chunks and, with -s, the tempo map; nothing printed.
void count_track() {
  ++tracks_found;
  if (seconds_comments) tempo_map_track();
}
void note_header(int16_t format, int16_t, int16_t division_word) {
  tempo_map_header(static_cast<uint16_t>(format), division_word);
}
void note_tempo(int32_t tempo) {
  tempo_map_change(static_cast<uint32_t>(Mf_track_time), static_cast<uint32_t>(tempo));
}

void print_track_start() {
  out_room();
  emit_text("MTrk\n", 5);
  track_count = wrap_add(track_count, 1);
  if (seconds_comments) seconds_track_start(track_count);
}

void print_track_end() {
  out_room();
  emit_text("TrkEnd\n", 7);
  tracks_expected = wrap_sub(tracks_expected, 1);
}

void install_callbacks() {
  Mf_getc = lister_getc;
  Mf_on_error = lister_error;
  Mf_on_fault = lister_fault;
  Mf_keep_going = keep_going;
  Mf_on_header = print_header;
  Mf_on_track_start = print_track_start;
  Mf_on_track_end = print_track_end;
  install_printers();
}

// -k: the input into memory, in one block the size of a regular file (a
// pipe's grows as it is read), then served by lister_getc from there.
void load_whole_input() {
  if (in_fd < 0) return;  // bytes handed over in memory already
  struct stat st;
  size_t capacity = fstat(in_fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0
                        ? static_cast<size_t>(st.st_size) + 1
                        : in_block_size;
  size_t size = 0;
  for (;;) {
    if (size == capacity || !whole_input) {
      if (whole_input) capacity *= 2;
      void* grown = std::realloc(whole_input, capacity);
      if (!grown) mf_fail("malloc error!");
      whole_input = static_cast<uint8_t*>(grown);
    }
    const ssize_t got = read(in_fd, whole_input + size, capacity - size);
    if (got > 0) {
      size += static_cast<size_t>(got);
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      print_error("Input file error");
      mf_exit(1);
    }
  }
  in_fd = -1;
  serve_memory(whole_input, whole_input + size);
}

// -k, first pass: counts the track chunks the repaired listing will hold.
void count_tracks() {
  const uint8_t* start = in_pos;
  const int16_t merge = Mf_merge_sysex;
  mf_reader_reset();
  Mf_merge_sysex = merge;
  Mf_keep_going = 1;
  Mf_getc = lister_getc;
  Mf_on_error = lister_error;
  Mf_on_track_start = count_track;
  if (seconds_comments) {
    Mf_on_header = note_header;
    Mf_on_tempo = note_tempo;
  }
  tracks_found = 0;
  mfread();
  serve_memory(start, memory_end);
}

// Makes the input readable twice (-s): remembers where a regular file
// starts, or reads anything else into memory (a pipe cannot be read again).
void hold_input() {
  if (in_fd < 0) return;  // bytes in memory already
  in_source_fd = in_fd;
  struct stat st;
  if (fstat(in_fd, &st) == 0 && S_ISREG(st.st_mode)) {
    in_start = lseek(in_fd, 0, SEEK_CUR);
    if (in_start >= 0) return;
  }
  size_t capacity = 0;
  for (;;) {
    if (in_held_size == capacity) {
      capacity = capacity ? capacity * 2 : in_block_size;
      void* grown = std::realloc(in_held, capacity);
      if (!grown) {
        print_error("malloc error!");
        mf_exit(1);
      }
      in_held = static_cast<uint8_t*>(grown);
    }
    const ssize_t got = read(in_fd, in_held + in_held_size, capacity - in_held_size);
    if (got > 0) {
      in_held_size += static_cast<size_t>(got);
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      in_held_error = true;
      break;
    }
  }
  in_fd = -1;
  in_memory = in_held;
  in_memory_end = in_held + in_held_size;
  serve_memory(in_memory, in_memory_end);
}

// The first pass's blocks of a regular file. A read error ends the run at
// once: the listing pass might not meet it, and would list times from an
// incomplete tempo map.
bool refill_tempo_pass(byte_source& in) {
  for (;;) {
    const ssize_t got = read(in_source_fd, in_block, in_block_size);
    if (got > 0) {
      in.pos = in_block;
      in.end = in_block + got;
      return true;
    }
    if (got == 0) return false;
    if (errno != EINTR) in_fail();
  }
}

// -s on a RIFF file: the reader unwraps it, so the reader walks the first
// pass too, quietly; where it would fail, the pass ends (the listing pass
// reports the fault), a read error ends the run.
std::jmp_buf tempo_pass_landing;
void (*exit_outside_tempo_pass)(int) = nullptr;

void end_tempo_pass(int status) {
  if (!input_failed) std::longjmp(tempo_pass_landing, 1);
  if (exit_outside_tempo_pass) exit_outside_tempo_pass(status);
}

void read_tempo_map_with_reader() {
  const int16_t merge = Mf_merge_sysex;
  mf_reader_reset();
  Mf_merge_sysex = merge;
  Mf_getc = lister_getc;
  Mf_on_header = note_header;
  Mf_on_track_start = tempo_map_track;
  Mf_on_tempo = note_tempo;
  if (in_start >= 0) in_fd = in_source_fd;
  exit_outside_tempo_pass = Mf_on_exit;
  Mf_on_exit = end_tempo_pass;
  if (setjmp(tempo_pass_landing) == 0) mfread();
  Mf_on_exit = exit_outside_tempo_pass;
}

bool starts_as_riff() {
  uint8_t head[4] = {};
  if (in_start >= 0) {
    if (pread(in_source_fd, head, 4, in_start) != 4) return false;
  } else {
    if (in_memory_end - in_memory < 4) return false;
    std::memcpy(head, in_memory, 4);
  }
  return std::memcmp(head, "RIFF", 4) == 0;
}

// Back to the first byte for the listing pass.
void rewind_input() {
  if (in_start >= 0) {
    if (lseek(in_source_fd, in_start, SEEK_SET) < 0) in_fail();
    in_fd = in_source_fd;
    in_pos = in_end = memory_end = nullptr;
  } else {
    serve_memory(in_memory, in_memory_end);
  }
}

void close_streams() {
  if (in_file) std::fclose(in_file);
  in_file = nullptr;
  in_fd = -1;
  std::free(in_held);
  in_held = nullptr;
  in_held_size = 0;
  in_held_error = false;
  in_start = -1;
  in_source_fd = -1;
  in_memory = in_memory_end = nullptr;
  input_failed = false;
  if (out_file) std::fclose(out_file);
  out_file = nullptr;
  std::free(whole_input);
  whole_input = nullptr;
}

}  // namespace

int mtxdis_main(int argc, char** argv) {
  standard_descriptors_guard();
  answer_help_or_version(argc, argv, "mtxdis", mtx::list_usage_text().c_str());
  Mf_merge_sysex = 1;
  faults_repaired = 0;
  const mtx::parsed_arguments<mtx::list_options> parsed = mtx::parse_list_arguments(argc, argv);
  for (const mtx::diagnostic& d : parsed.messages) mf_report(d.text + "\n");
  if (parsed.status != 0) mf_exit(parsed.status);
  const mtx::list_options& o = parsed.options;
  if (o.measures) measure_times = 1;
  fold_width = o.fold;
  if (o.keep_going) keep_going = 1;
  if (o.split_sysex) Mf_merge_sysex = 0;
  if (o.note_names) note_names = 1;
  if (o.seconds) seconds_comments = 1;
  if (o.utf8) raw_utf8 = 1;
  if (o.long_keywords) channel_formats = channel_format_sets[1];
  refuse_extra_names(static_cast<int>(parsed.names.size()));
  // The names are the last arguments.
  const int16_t arg_count = low16(argc);
  int16_t next_arg = low16(argc - static_cast<int>(parsed.names.size()));

  if (have_preset_input) {
    in_memory = preset_input;
    in_memory_end = preset_input + preset_input_size;
    serve_memory(in_memory, in_memory_end);
    in_fd = -1;
    if (next_arg < arg_count) ++next_arg;
  } else if (next_arg < arg_count) {
    in_file = open_or_die(argv[next_arg++], "rb");
    in_fd = fileno(in_file);
  } else {
    in_fd = STDIN_FILENO;
  }

  out_stream = preset_output ? preset_output : stdout;
  output_name = next_arg < arg_count ? argv[next_arg] : nullptr;
  if (output_name && in_fd >= 0) refuse_same_file(in_fd, output_name);

  if (keep_going) {
    load_whole_input();
    count_tracks();  // with -s the tempo map too
    if (seconds_comments) tempo_map_finish();
  } else if (seconds_comments) {
    // Tempo events of later tracks time the earlier ones: a first pass
    // gathers the tempo map, then the input is read again for the listing.
    hold_input();
    if (starts_as_riff()) {
      read_tempo_map_with_reader();
    } else {
      byte_source source{in_memory, in_memory_end, refill_tempo_pass};
      if (in_start < 0) source.refill = [](byte_source&) { return false; };
      tempo_pass(source, Mf_merge_sysex != 0, {tempo_map_header, tempo_map_track, tempo_map_change});
    }
    tempo_map_finish();
    rewind_input();
  }
  install_callbacks();
  track_count = 0;
  meter_reset();
  mfread();

  // A write error may surface only with the last block, so check after it.
  out_flush();
  bool failed = std::fflush(out_stream) != 0 || std::ferror(out_stream);
  if (out_file) {
    failed = std::fclose(out_file) != 0 || failed;
    out_file = nullptr;
    out_stream = stdout;
  }
  if (failed) {
    print_error(output_error_text);
    mf_exit(1);
  }
  close_streams();
  // With -k the listing is complete; the status says whether it was repaired.
  mf_exit(faults_repaired > 0 ? 1 : 0);
}

void lister_reset() {
  close_streams();
  in_pos = in_end = memory_end = nullptr;
  memory_block = 0;
  preset_input = nullptr;
  preset_input_size = 0;
  have_preset_input = false;
  preset_output = nullptr;
  output_name = nullptr;
  out_stream = stdout;
  out_discard();
  fold_width = 0;
  note_names = 0;
  measure_times = 0;
  raw_utf8 = 0;
  seconds_reset();
  channel_formats = channel_format_sets[0];
  tracks_expected = 1;
  track_count = 0;
  keep_going = 0;
  tracks_found = 0;
  meter_reset();
  if (Mf_on_error == lister_error) Mf_on_error = nullptr;
  mf_reader_reset();
}

void lister_set_input(const uint8_t* data, size_t size) {
  preset_input = data;
  preset_input_size = size;
  have_preset_input = true;
}

void lister_set_input_block(size_t n) { memory_block = n; }

void lister_set_output(FILE* out) { preset_output = out; }

int32_t lister_faults_repaired() { return faults_repaired; }
