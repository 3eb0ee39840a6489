// Track bodies: "MTrk", event lines, "TrkEnd". Turns each time prefix
// (ticks, or measure:beat:tick through the shared meter) into a delta for the
// writer and hands the statement after it to compile_event.
#include "compiler/track.h"

#include "compiler/diagnostics.h"
#include "compiler/scanner.h"
#include "compiler/statements.h"
#include "cli/fail.h"
#include "smf/meter.h"
#include "smf/midi_format.h"

int32_t event_time = 0;

namespace {

int32_t previous_time = 0;  // ticks of the last event written to this track; never decreases

// An event line from its first INT on: time prefix, delta, statement.
void compile_event_line() {
  const int32_t measure = yylval;
  int16_t keyword = yylex();
  if (keyword == SLASH) {
    if (yylex() != INT) abandon_statement("Illegal time value");
    const int32_t beat = yylval;
    if (yylex() != SLASH || yylex() != INT) abandon_statement("Illegal time value");
    event_time = meter_join(measure, beat, yylval);
    keyword = yylex();
  } else {
    event_time = measure;
  }
  // A time that goes back would wrap the delta: write it at the previous
  // event's time instead.
  if (event_time < previous_time) {
    plain_error("Event time before the previous event, delta 0 used");
    event_time = previous_time;
  }
  // Both are at least 0 here, so the difference cannot wrap.
  const uint32_t delta = static_cast<uint32_t>(event_time) - static_cast<uint32_t>(previous_time);
  if (delta >= varlen_limit) abandon_statement("Delta time too large");
  compile_event(keyword, delta);
  previous_time = event_time;
}

// One line of the body. Returns 0 to go on, or compile_track's result.
int track_statement() {
  if (compile_channel_lines(previous_time)) return 0;
  switch (yylex()) {
    case ENDINPUT:
      // The track cannot be finished: the run ends here, its output discarded.
      in_track_body = 0;
      plain_error("Unexpected EOF");
      mf_exit(1);
    case TRKEND:
      in_track_body = 0;
      expect_line_end();
      return 1;
    case EOL:
      return 0;
    case INT:
      compile_event_line();
      return 0;
    case MTRK:
      abandon_statement("Unexpected MTrk");
    default:
      abandon_statement("Unknown input");
  }
}

}  // namespace

int compile_track(uint16_t) {
  previous_time = 0;
  int16_t token;
  do token = yylex();
  while (token == EOL);
  if (token != MTRK) line_error("Missing MTrk");  // not yet in the body: returns
  expect_line_end();
  in_track_body = 1;
  // An abandoned statement has dropped its line: the next one starts afresh.
  for (;;) {
    try {
      if (const int result = track_statement()) return result;
      expect_line_end();
    } catch (const statement_restart&) {
    }
  }
}

void track_reset() {
  event_time = 0;
  previous_time = 0;
}
