// The compiler's driver: the header statement, the hand-off to the SMF
// writer, what follows the last track, and mtx::compile around one run.
// Tracks and statements are compiled by track.cpp and statements.cpp,
// tokens come from the scanner.
#include <new>

#include "compiler/run.h"
#include "smf/midi_format.h"
#include "smf/wrap.h"

compile_run::compile_run(const mtx::input& in, const mtx::compile_options& options, const mtx::output& out,
                         mtx::compile_result& result, const mtx::diagnostic_handler* handler)
    : diagnostics{handler, &result}, text(make_scanner(in, diagnostics)), sc(*text) {
  writer.out = &out;
  writer.diagnostics = &diagnostics;
  writer.running_status = options.running_status;
  writer.context = this;
  writer.write_track = [](void* run, uint16_t) { static_cast<compile_run*>(run)->compile_track(); };
}

void compile_run::parse_header_line() {
  if (sc.lex() != MFILE) {
    line_error("Missing MFile - can't continue");
    mf_stop_run(1);
  }
  // Each is checked as read, in full, before its 16 bits are kept.
  header_format = read_int_value("MFile format");
  if (sc.yylval < 0 || sc.yylval > 2) plain_error("Format must be between 0 and 2");
  header_ntracks = read_int_value("MFile #tracks");
  if (sc.yylval < 0 || sc.yylval > int32_t{max_track_count}) plain_error("Track count must be between 0 and 65535");
  meter_.division = read_int_value("MFile Clicks");
  int16_t& division = meter_.division;
  if (division < 0) {
    // SMPTE: frames per second (negative) in the high byte, ticks per frame low.
    const int16_t ticks_per_frame = read_int_value("MFile SMPTE division");
    division = low16(((division & 0xFF) << 8) | ticks_per_frame);
  }
  expect_line_end();
}

// Anything but blank lines after the last announced track is never compiled.
void compile_run::check_trailing_text() {
  int16_t token;
  do token = sc.lex();
  while (token == EOL);
  if (token != ENDINPUT) plain_error("Text after the last track ignored");
}

void compile_run::run() {
  try {
    parse_header_line();
    // The count is a 16-bit word of the file: 32768 and up mean that many tracks.
    mtx::compile_result& result = static_cast<mtx::compile_result&>(*diagnostics.result);
    result.bytes = static_cast<int64_t>(
        mf_write_file(writer, header_format, static_cast<uint16_t>(header_ntracks), meter_.division));
    result.tracks = static_cast<uint16_t>(header_ntracks);
    check_trailing_text();
  } catch (const std::bad_alloc&) {
    out_of_memory();  // with the line reached, as every plain message
  }
}

mtx::compile_result compile_with_hooks(const mtx::input& in, const mtx::compile_options& options,
                                       const mtx::output& out, const mtx::diagnostic_handler* handler,
                                       const compile_hooks& hooks) {
  using namespace mtx;
  compile_result result;
  mf_diagnostics said{handler, &result};
  int stopped = 0;  // the status of a run that ended early
  try {
    compile_run run(in, options, out, result, handler);
    run.sc.channel_lines_enabled = hooks.channel_lines;
    if (hooks.long_token_bytes) run.sc.long_token_bytes = hooks.long_token_bytes;
    run.sc.token_trace = hooks.token_trace;
    run.sc.trace_context = hooks.trace_context;
    run.run();
    // A callback that failed a block has a file with a hole in it.
    result.complete = !run.writer.failed;
  } catch (const mf_stop& stop) {
    stopped = stop.status > 0 ? stop.status : 1;
  } catch (const statement_restart&) {
    stopped = 1;  // only a track body raises these, and catches them
  } catch (const std::bad_alloc&) {
    // The run's memory is freed by now; a message that still finds none
    // leaves the status to say it.
    try {
      said.report(diagnostic_kind::out_of_memory, mf_error_text("Out of memory"));
    } catch (...) {
    }
    stopped = 1;
  }
  result.status = stopped != 0 ? stopped : result.diagnostic_count == 0 ? 0 : 1;
  return result;
}

namespace mtx {

compile_result compile(const input& in, const compile_options& options, const output& out,
                       const diagnostic_handler* handler) {
  return compile_with_hooks(in, options, out, handler, compile_hooks{});
}

}  // namespace mtx
