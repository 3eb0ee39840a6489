// One compile run: the state that the header statement, the tracks and the
// statements share (scanner, writer, meter, diagnostics, the statement under
// way), and the parsing steps over it. mtx::compile (driver.cpp) makes one
// per call; the steps live in diagnostics.cpp, track.cpp and statements.cpp.
#pragma once
#include <cstdint>
#include <cstdlib>

#include "compiler/scanner.h"
#include "mtx/mtx.h"
#include "smf/diagnostics.h"
#include "smf/meter.h"
#include "smf/writer.h"

// Thrown by abandon_statement; caught only at the head of compile_track's
// statement loop (the statement under way is abandoned).
struct statement_restart {};

struct keyword_arg;

// Test-only settings of a run: the listed-line shortcut (on in every real
// run), the trace of every token the parser receives, and the length past
// which comments and numerals are not held (0: the scanner's own).
struct compile_hooks {
  bool channel_lines = true;
  token_trace_fn token_trace = nullptr;
  void* trace_context = nullptr;
  size_t long_token_bytes = 0;
};

// mtx::compile with the test-only settings.
mtx::compile_result compile_with_hooks(const mtx::input& in, const mtx::compile_options& options,
                                       const mtx::output& out, const mtx::diagnostic_handler* handler,
                                       const compile_hooks& hooks);

class compile_run {
 public:
  compile_run(const mtx::input& in, const mtx::compile_options& options, const mtx::output& out,
              mtx::compile_result& result, const mtx::diagnostic_handler* handler);
  ~compile_run() { std::free(data_buf); }
  compile_run(const compile_run&) = delete;
  compile_run& operator=(const compile_run&) = delete;

  // The whole text: the header statement, the tracks through the writer,
  // what follows the last track. Ends early through mf_stop.
  void run();

  mf_diagnostics diagnostics;
  scanner_ptr text;  // the scanner; its fields are the token just read
  scanner& sc;
  smf_writer writer;

 private:
  meter meter_;
  int16_t header_format = 0;
  int16_t header_ntracks = 0;

  // ---- diagnostics.cpp: the "Error: %s at line N" and "N: %s" forms, recovery
  // to the next line, and the two token readers every layer shares.
  // 1 while the statements of a track body are parsed.
  int16_t in_track_body = 0;
  // "Error: <text> at line <N>", N the line of the token just read; parsing
  // goes on.
  void plain_error(const char* text);
  int32_t token_line() const;
  // "<line>: <text>" and the offending token, then drops the rest of the line;
  // outside a track body the caller goes on, inside one this is
  // abandon_statement. End of input while dropping ends the run with status 1.
  void line_error(const char* text);
  // Inside a track body: the report and the drop of line_error, then the
  // statement under way is abandoned (nothing of it is written).
  [[noreturn]] void abandon_statement(const char* text);
  // abandon_statement with "Syntax error": only statements report it.
  [[noreturn]] void syntax_error();
  // One token that must be an INT: its low 16 bits (yylval keeps all 32), or 0
  // with "Integer expected for <what>". The token is consumed, except a line
  // end or the end of input, which the next token read finds again.
  int16_t read_int_value(const char* what);
  // Ends a statement: the line end (or the end of input) must follow.
  void expect_line_end();
  void drop_rest_of_line();
  void report_line(const char* text);
  [[noreturn]] void out_of_memory();

  // ---- driver.cpp: the header statement and what follows the last track.
  void parse_header_line();
  void check_trailing_text();

  // ---- track.cpp: one track body, time prefixes to delta times.
  int32_t event_time = 0;     // absolute time in ticks of the event line being compiled
  int32_t previous_time = 0;  // ticks of the last event written to this track; never decreases
  // The writer's track callback: reads "MTrk" ... "TrkEnd". The end of input
  // inside the track ends the run ("Unexpected EOF", status 1).
  void compile_track();
  void compile_event_line();
  bool track_statement();

  // ---- statements.cpp: each keyword's arguments and its event.
  uint8_t event_bytes[5] = {};  // data bytes of channel and fixed-size meta statements
  uint16_t event_channel = 0;   // 0-15 when the text's channel was in range
  // Decoded SysEx/Arb/Meta/SeqSpec data, reused by every statement.
  uint8_t* data_buf = nullptr;
  size_t data_cap = 0;
  size_t data_len = 0;
  // Compiles the statement that starts with keyword token `keyword` and hands
  // its event to the writer with `delta`; abandons it through abandon_statement.
  void compile_event(int16_t keyword, uint32_t delta);
  // The shortcut for channel messages exactly as mtxdis lists them, taken
  // straight from the scanner's buffer (take_channel_lines): compiles such
  // lines, each with its line end, for as long as they come, and returns
  // whether it took any (previous_time and event_time are then the last
  // one's time); false when the next line needs the token path, with
  // nothing consumed.
  bool compile_channel_lines();
  bool compile_listed_line(const channel_line& line);
  void grow_data(size_t need);
  int32_t read_keyword_arg(const keyword_arg& arg);
  void read_channel_arg();
  void read_seqnr_arg();
  void report_wrong_value(const char* what);
  uint8_t read_byte_value(const char* what);
  int16_t read_denominator();
  void decode_string(const char* text, size_t length);
  void read_data_arg(bool may_be_empty);
  void store_arg(const keyword_arg& arg, int32_t value);
  void compile_channel_event(int16_t keyword, uint32_t delta);
  void compile_sysex(uint32_t delta);
  bool is_unrec_word(int16_t token) const;
  void compile_meta(uint32_t delta);
  void compile_seqnr(uint32_t delta);
  void compile_tempo(uint32_t delta);
  void compile_smpte(uint32_t delta);
  void compile_timesig(uint32_t delta);
  void compile_keysig(uint32_t delta);
  void compile_seqspec(uint32_t delta);
};
