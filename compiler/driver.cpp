// mtxasm's driver: flags, the two streams, the header statement, the hand-off
// to the SMF writer, and the end of the run. Tracks and statements are
// compiled by track.cpp and statements.cpp, tokens come from the scanner.
#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "compiler/compiler.h"
#include "compiler/diagnostics.h"
#include "compiler/scanner.h"
#include "compiler/statements.h"
#include "compiler/track.h"
#include "smf/fail.h"
#include "smf/flags.h"
#include "smf/meter.h"
#include "smf/open_or_die.h"
#include "smf/wrap.h"
#include "smf/writer.h"

namespace {

FILE* input_override = nullptr;
FILE* output_override = nullptr;

FILE* input = nullptr;
bool input_owned = false;
FILE* output = nullptr;  // where the SMF must end up
bool output_owned = false;
// An output that cannot seek (a pipe, a terminal) gets the SMF through this
// seekable temporary file, copied over when the run ends, however it ends.
FILE* spool = nullptr;
FILE* smf_stream = nullptr;  // what the writer writes and seeks in: spool or output
void (*chained_on_exit)(int status) = nullptr;
bool exit_hook_installed = false;

int16_t header_format = 0;
int16_t header_ntracks = 0;

// The writer calls Mf_putc per byte: a large buffer and the unlocked putc
// keep that cheap.
char smf_buffer[1 << 17];
char copy_buffer[1 << 16];

int emit_output_byte(int byte) {
  const int written = putc_unlocked(byte, smf_stream);
  return written == EOF ? -1 : written;
}

bool output_can_seek(FILE* f) {
  const int saved_errno = errno;  // probing must not change what later reports show
  bool seekable = ftello(f) >= 0;
  const int fd = fileno(f);
  // Appending writes land at the end whatever the position: no patching in place.
  if (seekable && fd >= 0) {
    const int mode = fcntl(fd, F_GETFL);
    if (mode >= 0 && (mode & O_APPEND)) seekable = false;
  }
  errno = saved_errno;
  return seekable;
}

// Copies the whole spool (what a seekable file would hold) to the output.
bool copy_spool() {
  bool ok = std::fflush(spool) == 0 && fseeko(spool, 0, SEEK_SET) == 0;
  size_t n;
  while (ok && (n = std::fread(copy_buffer, 1, sizeof copy_buffer, spool)) > 0)
    ok = std::fwrite(copy_buffer, 1, n, output) == n;
  if (std::ferror(spool)) ok = false;
  return std::fflush(output) == 0 && ok;
}

void close_spool() {
  if (exit_hook_installed) {
    Mf_on_exit = chained_on_exit;
    exit_hook_installed = false;
  }
  std::fclose(spool);
  spool = nullptr;
  smf_stream = output;
}

// Runs on every exit while the spool is in use, then whatever exit action
// was installed before.
void spool_on_exit(int status) {
  void (*next)(int) = chained_on_exit;
  copy_spool();
  close_spool();
  if (next) next(status);
}

void open_streams(int16_t argc, char** argv) {
  if (arg_index < argc) {
    input = open_or_die(argv[arg_index], "r");
    input_owned = true;
  } else {
    input = input_override ? input_override : stdin;
  }
  if (arg_index + 1 < argc) {
    output = open_or_die(argv[arg_index + 1], "wb");
    output_owned = true;
  } else if (output_override) {
    output = output_override;
  } else {
    output = fdopen(1, "wb");
    if (!output) mf_exit(1);
    output_owned = true;
  }
  smf_stream = output;
  if (!output_can_seek(output)) spool = std::tmpfile();
  // Without a spool the writer's seek fails and ends the run.
  if (spool) {
    smf_stream = spool;
    chained_on_exit = Mf_on_exit;
    Mf_on_exit = spool_on_exit;
    exit_hook_installed = true;
  }
  if (smf_stream != output_override) std::setvbuf(smf_stream, smf_buffer, _IOFBF, sizeof smf_buffer);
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
  if (yylval < 0 || yylval > 65535) plain_error("Track count must be between 0 and 65535");
  division = read_int_value("MFile Clicks");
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

// Flushes and closes everything; false when any write to the output failed.
bool finish_output() {
  bool ok = true;
  if (spool) {
    ok = copy_spool();
    close_spool();
  }
  if (output_owned) {
    ok = std::fclose(output) == 0 && ok;
    output_owned = false;
  } else {
    ok = std::fflush(output) == 0 && !std::ferror(output) && ok;
  }
  output = smf_stream = nullptr;
  if (input_owned) {
    std::fclose(input);
    input_owned = false;
  }
  input = nullptr;
  return ok;
}

}  // namespace

int mtxasm_main(int argc, char** argv) {
  const int16_t count = static_cast<int16_t>(argc > INT16_MAX ? INT16_MAX : argc);
  for (int16_t flag; (flag = next_flag(count, argv, "Rr", 0)) != 0;) {
    if (flag < 0) mf_exit(1);
    Mf_running_status = 1;  // -r and -R alike
  }
  open_streams(count, argv);
  yyin = input;
  Mf_putc = emit_output_byte;
  Mf_mf_writetrack = compile_track;
  meter_reset();
  errno = 0;  // the writer's channel warning shows the error number as it stands
  parse_header_line();
  check_trailing_text();
  // A write that failed only when flushed must not pass for success.
  if (!finish_output()) mf_exit(1);
  return 0;
}

void compiler_reset() {
  if (spool) close_spool();
  if (output_owned && output) std::fclose(output);
  if (input_owned && input) std::fclose(input);
  input = output = smf_stream = nullptr;
  input_owned = output_owned = false;
  header_format = header_ntracks = 0;
  Mf_putc = nullptr;
  Mf_mf_writetrack = nullptr;
  Mf_running_status = 0;
  scanner_reset();
  yyin = nullptr;
  meter_reset();
  flags_reset();
  diagnostics_reset();
  track_reset();
  statements_reset();
}

void compiler_set_input(FILE* in) { input_override = in; }
void compiler_set_output(FILE* out) { output_override = out; }
