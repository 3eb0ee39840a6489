// mtxdis driver: flags, input and output streams, the reader's byte source,
// the header and track lines, the error routine and the exit status. Event
// lines are the printers' (lister/printers.cpp).
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "lister/lister.h"
#include "lister/printers.h"
#include "smf/fail.h"
#include "smf/flags.h"
#include "smf/open_or_die.h"
#include "smf/report.h"
#include "smf/streams.h"
#include "smf/usage.h"
#include "smf/wrap.h"

int16_t fold_width = 0;
int16_t note_names = 0;
int16_t measure_times = 0;
int32_t track_count = 0;

namespace {

// Tracks announced by the header and not yet ended; at 0 or below, a reader
// error can only come from bytes past the announced tracks. 32-bit, so that an
// announced count of 32768 or more stays positive.
int32_t tracks_expected = 1;

// The input: a file or standard input read in blocks with read(2), or bytes
// handed over by lister_set_input. lister_getc serves the block byte by byte.
constexpr size_t in_block_size = size_t{1} << 16;
uint8_t in_block[in_block_size];
const uint8_t* in_pos = nullptr;
const uint8_t* in_end = nullptr;
int in_fd = -1;            // -1: nothing more to read
FILE* in_file = nullptr;   // the named input file, closed at the end
const uint8_t* preset_input = nullptr;
size_t preset_input_size = 0;
bool have_preset_input = false;

FILE* preset_output = nullptr;
const char* output_name = nullptr;  // the named output, opened at the header
FILE* out_file = nullptr;  // the named output file, closed at the end

constexpr char usage_text[] =
    "Usage: mtxdis [-bmnv] [-f[width]] [input.mid [output.mtx]]\n"
    "Lists a Standard MIDI File as MIDI text.\n"
    "  -b, -B, -t, -T  times as measure:beat:tick\n"
    "  -f[width]       fold long data lines at width (80 when left out)\n"
    "  -F[width]       the same as -f\n"
    "  -m, -M          list sysex continuation packets apart\n"
    "  -n, -N          note names instead of note numbers\n"
    "  -v, -V          long keywords (note=, vol=, ...)\n"
    "  --help          show this text\n"
    "  --version       show the version\n"
    "Without names, the file comes from standard input and the listing goes to\n"
    "standard output. See mtxdis(1) and mtxtext(5).\n";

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

int lister_refill() {
  while (in_fd >= 0) {
    const ssize_t got = read(in_fd, in_block, in_block_size);
    if (got > 0) {
      in_pos = in_block + 1;
      in_end = in_block + got;
      return in_block[0];
    }
    if (got == 0) break;
    if (errno == EINTR) continue;
    // A directory or an I/O error is no end of input.
    print_error("Input file error");
    mf_exit(1);
  }
  in_fd = -1;  // -1 again on every later call
  return -1;
}

int lister_getc() {
  if (in_pos < in_end) return *in_pos++;
  return lister_refill();
}

void lister_error(const char* text) {
  print_error(tracks_expected > 0 ? text : "Garbage at end");
}

void print_header(int16_t format, int16_t ntracks, int16_t division_word) {
  open_listing_output();
  out_room();
  emit_text("MFile ", 6);
  emit_decimal(static_cast<uint16_t>(format));
  emit_char(' ');
  emit_decimal(static_cast<uint16_t>(ntracks));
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
  division = division_word;
  tracks_expected = static_cast<uint16_t>(ntracks);
}

void print_track_start() {
  out_room();
  emit_text("MTrk\n", 5);
  track_count = wrap_add(track_count, 1);
}

void print_track_end() {
  out_room();
  emit_text("TrkEnd\n", 7);
  tracks_expected = wrap_sub(tracks_expected, 1);
}

void install_callbacks() {
  Mf_getc = lister_getc;
  Mf_on_error = lister_error;
  Mf_on_header = print_header;
  Mf_on_track_start = print_track_start;
  Mf_on_track_end = print_track_end;
  install_printers();
}

// The value of -f: leading white space, a sign, digits (atoi's reading),
// kept modulo 2^16 as the 16-bit width it becomes. Empty means 80.
int16_t parse_fold_width(const char* s) {
  if (*s == '\0') return 80;
  while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
  const bool negative = *s == '-';
  if (*s == '-' || *s == '+') ++s;
  uint16_t v = 0;
  for (; *s >= '0' && *s <= '9'; ++s) v = static_cast<uint16_t>(v * 10u + static_cast<unsigned>(*s - '0'));
  return static_cast<int16_t>(negative ? static_cast<uint16_t>(0u - v) : v);
}

// Flags: each letter and what it switches. The vertical bar, which the flag
// string holds as a value marker, is accepted and does nothing.
constexpr const char* lister_flags = "F|f|BbNnTtVvMm";
struct flag_rule {
  char letter;
  void (*apply)();
};
void set_fold_width() { fold_width = parse_fold_width(flag_value); }
void count_measure_times() { measure_times = low16(wrap_add(measure_times, 1)); }
void count_note_names() { note_names = low16(wrap_add(note_names, 1)); }
void use_long_forms() { channel_formats = channel_format_sets[1]; }
void keep_packets_apart() { Mf_merge_sysex = 0; }
constexpr flag_rule flag_rules[] = {
    {'F', set_fold_width},      {'f', set_fold_width},      {'B', count_measure_times},
    {'b', count_measure_times}, {'T', count_measure_times}, {'t', count_measure_times},
    {'N', count_note_names},    {'n', count_note_names},    {'V', use_long_forms},
    {'v', use_long_forms},      {'M', keep_packets_apart},  {'m', keep_packets_apart},
};

void apply_flag(int16_t letter) {
  for (const flag_rule& r : flag_rules)
    if (r.letter == letter) r.apply();
}

void close_streams() {
  if (in_file) std::fclose(in_file);
  in_file = nullptr;
  in_fd = -1;
  if (out_file) std::fclose(out_file);
  out_file = nullptr;
}

}  // namespace

int mtxdis_main(int argc, char** argv) {
  standard_descriptors_guard();
  answer_help_or_version(argc, argv, "mtxdis", usage_text);
  Mf_merge_sysex = 1;
  const int16_t arg_count = low16(argc);
  for (;;) {
    const int16_t letter = next_flag(arg_count, argv, lister_flags, 0);
    if (letter == 0) break;
    if (letter < 0) mf_exit(1);
    apply_flag(letter);
  }
  int16_t next_arg = arg_index;
  refuse_extra_names(arg_count, next_arg);

  if (have_preset_input) {
    in_pos = preset_input;
    in_end = preset_input + preset_input_size;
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
  mf_exit(0);
}

void lister_reset() {
  close_streams();
  in_pos = in_end = nullptr;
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
  channel_formats = channel_format_sets[0];
  tracks_expected = 1;
  track_count = 0;
  meter_reset();
  flags_reset();
  if (Mf_on_error == lister_error) Mf_on_error = nullptr;
  mf_reader_reset();
}

void lister_set_input(const uint8_t* data, size_t size) {
  preset_input = data;
  preset_input_size = size;
  have_preset_input = true;
}

void lister_set_output(FILE* out) { preset_output = out; }
