// mtxasm's driver: flags, the two streams, the header statement, the hand-off
// to the SMF writer, and the end of the run. Tracks and statements are
// compiled by track.cpp and statements.cpp, tokens come from the scanner.
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "compiler/compiler.h"
#include "compiler/diagnostics.h"
#include "compiler/scanner.h"
#include "compiler/statements.h"
#include "compiler/track.h"
#include "cli/fail.h"
#include "smf/flags.h"
#include "smf/midi_format.h"
#include "smf/meter.h"
#include "cli/open_or_die.h"
#include "cli/report.h"
#include "cli/streams.h"
#include "smf/usage.h"
#include "cli/usage.h"
#include "mtx/mtx.h"
#include <string>
#include <vector>
#include "smf/wrap.h"
#include "smf/writer.h"

namespace {

FILE* input_override = nullptr;
FILE* output_override = nullptr;

FILE* input = nullptr;
bool input_owned = false;
FILE* smf_stream = nullptr;  // what the writer writes and seeks in (cli/streams.h)

int16_t header_format = 0;
int16_t header_ntracks = 0;

// The writer wants Mf_putc set, but with Mf_write installed it gathers every
// byte of the file, the length patch of a track larger than its block too,
// into its blocks: this is the byte path's hook, unused by mtxasm's runs.
int emit_output_byte(int byte) {
  const int written = putc_unlocked(byte, smf_stream);
  return written == EOF ? -1 : written;
}

// Every byte comes in the writer's blocks of 128 KiB.
int32_t emit_output_block(const uint8_t* bytes, uint32_t size) {
  return fwrite_unlocked(bytes, 1, size, smf_stream) == size ? static_cast<int32_t>(size) : -1;
}

// The writer's failures of the stream itself are the output failure every
// program reports; its other texts (limits the compiler keeps to) say nothing.
void report_writer_error(const char* text) {
  if (text == mf_write_error || text == mf_seek_error) plain_error(output_error_text);
}

void open_streams(const std::vector<std::string>& names) {
  refuse_extra_names(static_cast<int>(names.size()));
  if (!names.empty()) {
    input = open_or_die(names[0].c_str(), "r");
    input_owned = true;
  } else {
    input = input_override ? input_override : stdin;
  }
  const char* output_name = names.size() > 1 ? names[1].c_str() : nullptr;
  if (output_name && fileno(input) >= 0) refuse_same_file(fileno(input), output_name);
  smf_stream = midi_output_open(output_name, output_override);
}

void parse_header_line() {
  if (yylex() != MFILE) {
    line_error("Missing MFile - can't continue");
    mf_exit(1);
  }
  // Each is checked as read, in full, before its 16 bits are kept.
  header_format = read_int_value("MFile format");
  if (yylval < 0 || yylval > 2) plain_error("Format must be between 0 and 2");
  header_ntracks = read_int_value("MFile #tracks");
  if (yylval < 0 || yylval > int32_t{max_track_count}) plain_error("Track count must be between 0 and 65535");
  process_meter.division = read_int_value("MFile Clicks");
  int16_t& division = process_meter.division;
  if (division < 0) {
    // SMPTE: frames per second (negative) in the high byte, ticks per frame low.
    const int16_t ticks_per_frame = read_int_value("MFile SMPTE division");
    division = low16(((division & 0xFF) << 8) | ticks_per_frame);
  }
  expect_line_end();
  // The count is a 16-bit word of the file: 32768 and up mean that many tracks.
  mfmf_write(header_format, static_cast<uint16_t>(header_ntracks), division, smf_stream);
}

// Anything but blank lines after the last announced track is never compiled.
void check_trailing_text() {
  int16_t token;
  do token = yylex();
  while (token == EOL);
  if (token != ENDINPUT) plain_error("Text after the last track ignored");
}

void close_input() {
  if (input_owned) std::fclose(input);
  input_owned = false;
  input = nullptr;
}

}  // namespace

int mtxasm_main(int argc, char** argv) {
  standard_descriptors_guard();
  answer_help_or_version(argc, argv, "mtxasm", mtx::compile_usage_text().c_str());
  mf_reports_reset();
  const mtx::parsed_arguments<mtx::compile_options> parsed = mtx::parse_compile_arguments(argc, argv);
  for (const mtx::diagnostic& d : parsed.messages) std::fprintf(stderr, "%s\n", d.text.c_str());
  if (parsed.status != 0) mf_exit(parsed.status);
  if (parsed.options.running_status) Mf_running_status = 1;
  open_streams(parsed.names);
  yyin = input;
  Mf_putc = emit_output_byte;
  Mf_write = emit_output_block;
  Mf_mf_writetrack = compile_track;
  Mf_on_error = report_writer_error;
  meter_reset();
  errno = 0;  // the writer's channel warning shows the error number as it stands
  parse_header_line();
  check_trailing_text();
  // A write that failed only when flushed must not pass for success.
  if (std::ferror(smf_stream) || !midi_output_commit()) output_failed();
  smf_stream = nullptr;
  close_input();
  Mf_on_error = nullptr;
  // The file holds what could be compiled; any report made the run a failure.
  return mf_reports() == 0 ? 0 : 1;
}

void compiler_reset() {
  midi_output_discard();
  smf_stream = nullptr;
  close_input();
  header_format = header_ntracks = 0;
  Mf_putc = nullptr;
  Mf_write = nullptr;
  Mf_mf_writetrack = nullptr;
  if (Mf_on_error == report_writer_error) Mf_on_error = nullptr;
  Mf_running_status = 0;
  scanner_reset();
  yyin = nullptr;
  meter_reset();
  diagnostics_reset();
  track_reset();
  statements_reset();
  mf_reports_reset();
}

void compiler_set_input(FILE* in) { input_override = in; }
void compiler_set_output(FILE* out) { output_override = out; }
