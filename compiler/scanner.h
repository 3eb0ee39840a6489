// Lexical scanner of the MIDI text format: turns a text into tokens. Keywords
// match in any case; the parser switches the next call into the data state
// (hex bytes) with want_data. Says only its own messages, through the run's
// diagnostics.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "mtx/mtx.h"
#include "smf/diagnostics.h"
#include "smf/midi_format.h"

// Token codes. Channel keywords carry their status byte, meta keywords
// 274 + the meta type; the parser hands both on unchanged.
constexpr int16_t ENDINPUT = -1;
constexpr int16_t SLASH = 47;
constexpr int16_t OFF = 0x80;
constexpr int16_t ON = 0x90;
constexpr int16_t POPR = 0xA0;
constexpr int16_t PAR = 0xB0;
constexpr int16_t PRCH = 0xC0;
constexpr int16_t CHPR = 0xD0;
constexpr int16_t PB = 0xE0;
constexpr int16_t SYSEX = 0xF0;
constexpr int16_t MFILE = 256;
constexpr int16_t MTRK = 257;
constexpr int16_t TRKEND = 258;
constexpr int16_t ARB = 259;
constexpr int16_t MINOR = 260;
constexpr int16_t MAJOR = 261;
constexpr int16_t CH = 262;
constexpr int16_t NOTE = 263;
constexpr int16_t VAL = 264;
constexpr int16_t CON = 265;
constexpr int16_t PROG = 266;
constexpr int16_t INT = 267;
constexpr int16_t STRING = 268;
constexpr int16_t UNKNOWN = 270;
constexpr int16_t NOTENAME = 271;
constexpr int16_t EOL = 272;
constexpr int16_t META = 273;
// ORDER META: a meta keyword's code is META_BASE + its meta_type (compile_meta
// takes a text keyword's type back as code - META_BASE); the keyword table
// (scanner.cpp) spells the words the printers (lister/printers.cpp) list.
constexpr int16_t META_BASE = 274;
constexpr int16_t SEQNR = META_BASE + meta_sequence_number;
constexpr int16_t TEXT = META_BASE + meta_text;
constexpr int16_t COPYRIGHT = META_BASE + meta_copyright;
constexpr int16_t SEQNAME = META_BASE + meta_track_name;
constexpr int16_t INSTRNAME = META_BASE + meta_instrument_name;
constexpr int16_t LYRIC = META_BASE + meta_lyric;
constexpr int16_t MARKER = META_BASE + meta_marker;
constexpr int16_t CUE = META_BASE + meta_cue;
constexpr int16_t TEMPO = META_BASE + meta_tempo;
constexpr int16_t SMPTE = META_BASE + meta_smpte_offset;
constexpr int16_t TIMESIG = META_BASE + meta_time_signature;
constexpr int16_t KEYSIG = META_BASE + meta_key_signature;
constexpr int16_t SEQSPEC = META_BASE + meta_sequencer_specific;
// The codes are fixed numbers the token stream shows (scanner tests, fuzz seeds).
static_assert(SEQNR == 274 && TEXT == 275 && CUE == 281 && TEMPO == 355 && SMPTE == 358 &&
              TIMESIG == 362 && KEYSIG == 363 && SEQSPEC == 401);

// A shortcut past lex for the lines that make up nearly every listing:
// a channel message exactly as mtxdis prints it, "<ticks> <Keyword> ch=<n>
// <k>=<n>[ v=<n>]" and its line end, keywords spelled as printed, single
// blanks, plain digits. It stands for the tokens INT, the keyword, CH, INT,
// the argument keyword, INT, [VAL, INT,] EOL that lex would return.
struct channel_line {
  int32_t time;         // at most 9 digits
  int16_t keyword;      // OFF .. PB
  int16_t channel;      // as written, at most 2 digits
  int16_t arg_keyword;  // NOTE, CON, PROG or VAL
  int32_t arg;          // at most 5 digits
  bool has_value;       // a third field, always VAL
  int32_t value;        // at most 5 digits
};
// take_channel_lines (compiler/channel_line.h) hands each such line that
// stands in the buffer from the start of the next token on, in the normal
// state, to its compile step, for as long as it takes them (true); the
// scanner then stands after the last one's line end as after that EOL
// (lineno advanced, eol_seen set, yytext the line end, yylval the last
// value). The first line that is anything else, or that the step refuses,
// is left untouched to lex. Its three calls into the scanner (struct
// scanner): channel_text_window is false when lex's state is not the plain
// one (then no line is taken); trace_channel_line hands the tokens of a line
// taken after `taken_before` others to token_trace; channel_lines_taken
// moves the scanner past `taken` lines, the last of them `last`, ending just
// before `after_last`.
struct channel_text {
  const char* first;  // the next token's start; its byte is under a NUL
  const char* end;    // the end of the text read so far
  char first_byte;    // the byte under that NUL
};

// Called with every token as the parser receives it, from lex and from
// take_channel_lines alike (text, length, value for INT, line): for tests.
using token_trace_fn = void (*)(void* context, int16_t code, const char* text, int32_t length, int32_t value,
                                int32_t line);

// One text's scanner: its input, its buffer and the token just returned.
// The fields are read by the parser; lex and the calls below change them.
struct scanner {
  // Text of the last token, NUL-terminated ("" at end of input), and its
  // length in bytes (no token limit); of a numeral longer than
  // long_token_bytes only the first part: token_length and
  // append_token_text give the whole.
  char* yytext;
  int32_t yyleng = 0;
  int32_t yylval = 0;    // value of the last INT; other tokens leave it alone
  int32_t lineno = 1;    // current line, from 1; already advanced past a returned EOL
  int16_t eol_seen = 0;  // 1 when the last token returned was EOL
  int16_t want_data = 0;  // set by the parser: the next call starts in the data state
  // On unless a test turns it off: every line is then left to lex.
  bool channel_lines_enabled = true;
  token_trace_fn token_trace = nullptr;  // sees yytext and yyleng as they are
  void* trace_context = nullptr;
  // A comment or numeral longer than this is not held in memory while it is
  // scanned: what passes is read again from the input where it is needed (a
  // comment with no line end after all, the text of a numeral in a message),
  // or kept in a nameless scratch file when the input is a pipe. Tests lower it.
  size_t long_token_bytes = size_t{256} * 1024;

  // Returns the next token's code; ENDINPUT at the end, and on every later call.
  int16_t lex();
  // The whole length and text of the token just returned, also of a long
  // numeral, read again from the input; valid until the next call of lex.
  uint64_t token_length();
  void append_token_text(std::string& out);
  // Makes the next call return the token just returned again, with the same
  // text and without counting its line twice. Only EOL needs it (ENDINPUT
  // repeats by itself); any other code is ignored.
  void unread_token(int16_t code);

  // The three calls of take_channel_lines (below).
  bool channel_text_window(channel_text& text);
  void trace_channel_line(const channel_line& line, const char* start, uint32_t taken_before);
  void channel_lines_taken(const char* after_last, uint32_t taken, const channel_line& last);

  struct deleter {
    void operator()(scanner* s) const;
  };

 protected:
  scanner() = default;
  ~scanner() = default;
};
using scanner_ptr = std::unique_ptr<scanner, scanner::deleter>;

// A scanner of the text of `in` (memory, or a descriptor read in blocks of
// 32 KiB), whose messages and fatal ends go to `diagnostics`: "unterminated
// string", "EOF in string" and "Number too large" as errors, and the fatal
// ones (a read error, a buffer that cannot grow) followed by mf_stop_run.
scanner_ptr make_scanner(const mtx::input& in, mf_diagnostics& diagnostics);
