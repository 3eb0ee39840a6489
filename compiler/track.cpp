// Track bodies: "MTrk", event lines, "TrkEnd". Turns each time prefix
// (ticks, or measure:beat:tick through the run's meter) into a delta for the
// writer and hands the statement after it to compile_event.
#include "compiler/run.h"
#include "smf/midi_format.h"

// An event line from its first INT on: time prefix, delta, statement.
void compile_run::compile_event_line() {
  const int32_t measure = sc.yylval;
  int16_t keyword = sc.lex();
  if (keyword == SLASH) {
    if (sc.lex() != INT) abandon_statement("Illegal time value");
    const int32_t beat = sc.yylval;
    if (sc.lex() != SLASH || sc.lex() != INT) abandon_statement("Illegal time value");
    event_time = meter_.join(measure, beat, sc.yylval);
    keyword = sc.lex();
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

// One line of the body: true at its end (TrkEnd).
bool compile_run::track_statement() {
  if (compile_channel_lines()) return false;
  switch (sc.lex()) {
    case ENDINPUT:
      // The track cannot be finished: the run ends here, its output discarded.
      in_track_body = 0;
      plain_error("Unexpected EOF");
      mf_stop_run(1);
    case TRKEND:
      in_track_body = 0;
      expect_line_end();
      return true;
    case EOL:
      return false;
    case INT:
      compile_event_line();
      return false;
    case MTRK:
      abandon_statement("Unexpected MTrk");
    default:
      abandon_statement("Unknown input");
  }
}

void compile_run::compile_track() {
  previous_time = 0;
  int16_t token;
  do token = sc.lex();
  while (token == EOL);
  if (token != MTRK) line_error("Missing MTrk");  // not yet in the body: returns
  expect_line_end();
  in_track_body = 1;
  // An abandoned statement has dropped its line: the next one starts afresh.
  for (;;) {
    try {
      if (track_statement()) return;
      expect_line_end();
    } catch (const statement_restart&) {
    }
  }
}
