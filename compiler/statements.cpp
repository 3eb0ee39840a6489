// Event statements: reads each keyword's arguments, checks their ranges,
// decodes string and hex data, and hands one event to the writer. The time
// prefix, the delta and the line end after a statement are track.cpp's.
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "compiler/channel_line.h"
#include "compiler/run.h"
#include "smf/midi_format.h"
#include "smf/note_names.h"
#include "smf/wrap.h"

void compile_run::grow_data(size_t need) {
  if (need <= data_cap) return;
  // Doubling keeps megabytes of hex data linear.
  size_t cap = data_cap ? data_cap : 256;
  while (cap < need) cap *= 2;
  void* grown = std::realloc(data_buf, cap);
  if (!grown) out_of_memory();
  data_buf = static_cast<uint8_t*>(grown);
  data_cap = cap;
}

namespace {

// ---- Keyword arguments: "ch=", "n=", "v=", "c=", "p=" and their value.

// Where a channel statement's argument lands among its data bytes.
enum arg_target : uint8_t {
  first_byte,
  second_byte,
  both_7bit_halves,  // a 14-bit value: low 7 bits first, then the high 7
};

}  // namespace

struct keyword_arg {
  int16_t keyword;
  int32_t low, high;  // accepted range; outside it the value is reported and kept
  char message[48];  // held here, not pointed to: the tables stay free of relocations
  bool note_names;    // a NOTENAME stands for its note number
  arg_target target;  // for channel statements
};

namespace {
constexpr keyword_arg channel_arg{CH, 1, 16, "Chan must be between 1 and 16", false, first_byte};
constexpr keyword_arg note_arg{NOTE, 0, 127, "Note must be between 0 and 127", true, first_byte};
constexpr keyword_arg value_arg{VAL, 0, 127, "Value must be between 0 and 127", false, second_byte};
// Channel pressure has one data byte: the value.
constexpr keyword_arg pressure_arg{VAL, 0, 127, "Value must be between 0 and 127", false, first_byte};
constexpr keyword_arg controller_arg{CON, 0, 127, "Controller must be between 0 and 127", false, first_byte};
constexpr keyword_arg program_arg{PROG, 0, 127, "Program number must be between 0 and 127", false, first_byte};
constexpr keyword_arg bend_arg{VAL, 0, 16383, "Value must be between 0 and 16383", false, both_7bit_halves};
constexpr keyword_arg seqnr_arg{VAL, 0, 65535, "Value must be between 0 and 65535", false, first_byte};

}  // namespace

inline int32_t compile_run::read_keyword_arg(const keyword_arg& arg) {
  if (sc.lex() != arg.keyword) syntax_error();
  const int16_t token = sc.lex();
  if (token != INT && !(token == NOTENAME && arg.note_names)) syntax_error();
  const int32_t value = token == INT ? sc.yylval : note_from_name(sc.yytext);
  if (value < arg.low || value > arg.high) plain_error(arg.message);
  return value;
}

void compile_run::read_channel_arg() {
  event_channel = static_cast<uint16_t>(wrap_sub(read_keyword_arg(channel_arg), 1)); }

// "SeqNr 5", as listed, or "SeqNr v=5": the same value either way.
void compile_run::read_seqnr_arg() {
  int16_t token = sc.lex();
  if (token == VAL) token = sc.lex();
  if (token != INT) syntax_error();
  const int32_t value = sc.yylval;
  if (value < seqnr_arg.low || value > seqnr_arg.high) plain_error(seqnr_arg.message);
  event_bytes[0] = static_cast<uint8_t>(value >> 8);
  event_bytes[1] = static_cast<uint8_t>(value);
}

// ---- Plain integer arguments.

void compile_run::report_wrong_value(const char* what) {
  char text[128];
  std::snprintf(text, sizeof text, "Wrong value (%ld) for %.80s", static_cast<long>(sc.yylval), what);
  plain_error(text);
  sc.yylval = 0;
}

// Clocks per click, 32nd notes and SMPTE fields are whole bytes: files carry
// values of 128 and more, which the lister shows as -128..-1.
uint8_t compile_run::read_byte_value(const char* what) {
  read_int_value(what);
  if (sc.yylval < -128 || sc.yylval > 127) report_wrong_value(what);
  return static_cast<uint8_t>(sc.yylval);
}

// A TimeSig denominator: 0..127, or a power of two up to 2^14, the largest
// that the lister prints (2^15 has no 16-bit value).
namespace {
constexpr int32_t largest_denominator = 1 << 14;
}  // namespace

int16_t compile_run::read_denominator() {
  read_int_value("Denom");
  const bool power_of_two = sc.yylval > 0 && (sc.yylval & (sc.yylval - 1)) == 0;
  if (sc.yylval < 0 || (sc.yylval > 127 && !(power_of_two && sc.yylval <= largest_denominator)))
    report_wrong_value("Denom");
  return low16(sc.yylval);
}

// ---- Free-form data: a quoted string or hex bytes, into data_buf.

// Escapes that stand for one fixed byte; every other escaped character
// stands for itself, except line ends and \x.
namespace {

struct simple_escape {
  char letter;
  uint8_t byte;
};
constexpr simple_escape simple_escapes[] = {{'0', 0}, {'n', 10}, {'r', 13}, {'t', 9}};

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(c | 0x20);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool is_fold_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The string's characters without the closing quote; the scanner leaves
// every escape for us.
}  // namespace

void compile_run::decode_string(const char* text, size_t length) {
  grow_data(length);  // decoding never lengthens
  size_t i = 0;
  size_t out = 0;
  while (i < length) {
    const char c = text[i++];
    if (c != '\\') {
      data_buf[out++] = static_cast<uint8_t>(c);
      continue;
    }
    if (i == length) break;  // a lone backslash at the very end adds nothing
    const char escaped = text[i++];
    if (escaped == '\n' || escaped == '\r') {
      // A folded line: the line end and the next line's indentation vanish.
      while (i < length && is_fold_blank(text[i])) ++i;
      continue;
    }
    if (escaped == 'x') {
      // One or two hex digits right after the x; two characters go either way.
      const int high = i < length ? hex_digit_value(text[i]) : -1;
      if (high < 0) abandon_statement("Illegal \\x in string");
      const int low = i + 1 < length ? hex_digit_value(text[i + 1]) : -1;
      data_buf[out++] = static_cast<uint8_t>(low < 0 ? high : high * 16 + low);
      i += (length - i >= 2) ? 2 : length - i;
      continue;
    }
    uint8_t byte = static_cast<uint8_t>(escaped);
    for (const auto& e : simple_escapes)
      if (e.letter == escaped) byte = e.byte;
    data_buf[out++] = byte;
  }
  data_len = out;
}

// Whether a line end may stand for data of length 0.
enum data_rule : bool { data_required = false, data_may_be_empty = true };

void compile_run::read_data_arg(bool rule) {
  data_len = 0;
  sc.want_data = 1;
  int16_t token = sc.lex();
  // The lister prints an event without data as its keyword alone.
  if (rule == data_may_be_empty && (token == EOL || token == ENDINPUT)) return;
  if (token == STRING) {
    decode_string(sc.yytext, static_cast<size_t>(sc.yyleng) - 1);
    return;
  }
  if (token != INT) abandon_statement("String or hex input expected");
  do {
    if (data_len == data_cap) grow_data(data_len + 1);
    data_buf[data_len++] = static_cast<uint8_t>(sc.yylval);
    token = sc.lex();
  } while (token == INT);
  // The list ends its line: a line end, or the end of input as one.
  if (token != EOL && token != ENDINPUT) abandon_statement("Unknown hex input");
}

// ---- Channel statements.

namespace {

struct channel_layout {
  keyword_arg args[2];  // after the channel; keyword 0 when unused
  uint8_t size;                // data bytes
};
// Indexed by the status nibble minus 8 (the keyword's code is its status).
// The arguments are data, not reader routines: an indirect call whose target
// changes from line to line mispredicts.
constexpr channel_layout channel_layouts[7] = {
    {{note_arg, value_arg}, 2},        // Off
    {{note_arg, value_arg}, 2},        // On
    {{note_arg, value_arg}, 2},        // PoPr
    {{controller_arg, value_arg}, 2},  // Par
    {{program_arg, {}}, 1},        // PrCh
    {{pressure_arg, {}}, 1},       // ChPr
    {{bend_arg, {}}, 2},           // Pb
};
static_assert(OFF == 0x80 && ON == 0x90 && POPR == 0xA0 && PAR == 0xB0 && PRCH == 0xC0 &&
              CHPR == 0xD0 && PB == 0xE0);

bool is_channel_keyword(int16_t keyword) { return keyword >= OFF && keyword <= PB && (keyword & 0x0F) == 0; }

}  // namespace

// Data bytes keep the low 7 bits (two's complement): a value out of range is
// reported, and the file still holds no status byte where a data byte is due.
void compile_run::store_arg(const keyword_arg& arg, int32_t value) {
  if (arg.target == both_7bit_halves) {
    event_bytes[0] = static_cast<uint8_t>(wrap_rem(value, 128)) & 0x7F;
    event_bytes[1] = static_cast<uint8_t>(wrap_div(value, 128)) & 0x7F;
  } else {
    event_bytes[arg.target] = static_cast<uint8_t>(value) & 0x7F;
  }
}

void compile_run::compile_channel_event(int16_t keyword, uint32_t delta) {
  const channel_layout& layout = channel_layouts[(keyword >> 4) - 8];
  read_channel_arg();
  for (const keyword_arg& arg : layout.args) {
    if (arg.keyword == 0) break;
    store_arg(arg, read_keyword_arg(arg));
  }
  mf_put_channel_event(writer, delta, static_cast<uint16_t>(keyword), event_channel, event_bytes, layout.size);
}

// ---- Other statements.

void compile_run::compile_sysex(uint32_t delta) {
  read_data_arg(data_required);  // the first byte opens the event in the file
  if (data_len == 0) abandon_statement("SysEx or Arb data must not be empty");
  // The first byte is written as the event's status: anything else would
  // leave a file no reader can walk.
  if (data_buf[0] != sysex_status && data_buf[0] != escape_status) abandon_statement("SysEx or Arb data must begin with F0 or F7");
  mf_put_sysex_event(writer, delta, data_buf, static_cast<uint32_t>(data_len));
}

bool compile_run::is_unrec_word(int16_t token) const {
  if (token != UNKNOWN || sc.yyleng != 5) return false;
  constexpr char word[] = "unrec";
  for (int i = 0; i < 5; ++i)
    if ((sc.yytext[i] | 0x20) != word[i]) return false;
  return true;
}

void compile_run::compile_meta(uint32_t delta) {
  const int16_t token = sc.lex();
  uint16_t type;
  data_rule rule = data_required;
  if (token == TRKEND) {
    type = meta_end_of_track;
  } else if (token == INT) {
    type = static_cast<uint16_t>(low16(sc.yylval));
    rule = data_may_be_empty;
  } else if (token >= TEXT && token <= CUE) {  // text types: the code is META_BASE + type
    type = static_cast<uint16_t>(token - META_BASE);
  } else if (is_unrec_word(token)) {  // a word, not a keyword: it means nothing elsewhere
    type = meta_unrecognised_text;
  } else {
    abandon_statement("Illegal Meta type");
  }
  if (type == meta_end_of_track)
    data_len = 0;  // an end of track has no data
  else
    read_data_arg(rule);
  mf_put_meta_event(writer, delta, type, data_buf, static_cast<uint32_t>(data_len));
}

void compile_run::compile_seqnr(uint32_t delta) {
  read_seqnr_arg();
  mf_put_meta_event(writer, delta, meta_sequence_number, event_bytes, 2);
}

namespace {
constexpr int32_t max_tempo = 0xFFFFFF;  // microseconds per quarter note in three bytes
}  // namespace

void compile_run::compile_tempo(uint32_t delta) {
  if (sc.lex() != INT) syntax_error();
  if (sc.yylval < 0 || sc.yylval > max_tempo) plain_error("Tempo must be between 0 and 16777215");
  mf_put_tempo(writer, delta, static_cast<uint32_t>(sc.yylval));  // still its low 24 bits
}

void compile_run::compile_smpte(uint32_t delta) {
  for (int i = 0; i < 5; ++i) event_bytes[i] = read_byte_value("SMPTE");
  mf_put_meta_event(writer, delta, meta_smpte_offset, event_bytes, 5);
}

void compile_run::compile_timesig(uint32_t delta) {
  if (sc.lex() != INT) syntax_error();
  const int32_t numerator = sc.yylval;
  if (sc.lex() != SLASH) syntax_error();
  const int16_t denominator = read_denominator();
  event_bytes[2] = read_byte_value("clocks per click");
  event_bytes[3] = read_byte_value("32nd notes per 24 clocks");
  // The file stores the denominator as a power of two.
  uint8_t power = 0;
  for (int32_t p = 1; p < denominator; p *= 2) ++power;
  if ((1 << power) != denominator) plain_error("Illegal TimeSig");
  event_bytes[0] = static_cast<uint8_t>(numerator);
  event_bytes[1] = power;
  meter_.update(event_time, low16(numerator), denominator);
  mf_put_meta_event(writer, delta, meta_time_signature, event_bytes, 4);
}

void compile_run::compile_keysig(uint32_t delta) {
  read_int_value("Keysig");
  event_bytes[0] = static_cast<uint8_t>(sc.yylval);
  const int8_t sharps = static_cast<int8_t>(event_bytes[0]);  // the byte decides: 249 is -7
  if (sharps < -7 || sharps > 7) plain_error("Key Sig must be between -7 and 7");
  const int16_t mode = sc.lex();
  if (mode != MINOR && mode != MAJOR) syntax_error();
  event_bytes[1] = mode == MINOR ? 1 : 0;
  mf_put_meta_event(writer, delta, meta_key_signature, event_bytes, 2);
}

void compile_run::compile_seqspec(uint32_t delta) {
  read_data_arg(data_may_be_empty);
  mf_put_meta_event(writer, delta, meta_sequencer_specific, data_buf, static_cast<uint32_t>(data_len));
}

void compile_run::compile_event(int16_t keyword, uint32_t delta) {
  if (is_channel_keyword(keyword)) {
    compile_channel_event(keyword, delta);
    return;
  }
  switch (keyword) {
    case SYSEX:
    case ARB: compile_sysex(delta); return;
    case META: compile_meta(delta); return;
    case SEQNR: compile_seqnr(delta); return;
    case TEMPO: compile_tempo(delta); return;
    case SMPTE: compile_smpte(delta); return;
    case TIMESIG: compile_timesig(delta); return;
    case KEYSIG: compile_keysig(delta); return;
    case SEQSPEC: compile_seqspec(delta); return;
    default: abandon_statement("Unknown input");
  }
}

namespace {

// What compile_listed_line checks of each channel statement, taken from its
// layout once rather than through the layout's pointers for every line:
// with the channel digits read plainly and the writer's channel warning out
// of line, 4% off the time of bench/'s one-track listing (alternated runs).
struct listed_form {
  int16_t arg_keyword;
  int32_t arg_high;    // every argument's range starts at 0, and digits cannot go below
  int32_t value_high;  // -1: no third field
  arg_target target;   // where the argument goes
  uint8_t size;
};
constexpr listed_form listed_form_of(const channel_layout& layout) {
  const keyword_arg& first = layout.args[0];
  const keyword_arg& second = layout.args[1];
  if (first.low != 0 || (second.keyword != 0 && (second.low != 0 || second.keyword != VAL || second.target != second_byte)))
    throw "a listed line's checks would differ from the statement's";
  return {first.keyword, first.high, second.keyword != 0 ? second.high : -1, first.target, layout.size};
}
constexpr listed_form listed_forms[7] = {
    listed_form_of(channel_layouts[0]), listed_form_of(channel_layouts[1]), listed_form_of(channel_layouts[2]),
    listed_form_of(channel_layouts[3]), listed_form_of(channel_layouts[4]), listed_form_of(channel_layouts[5]),
    listed_form_of(channel_layouts[6]),
};
static_assert(channel_arg.low == 1 && channel_arg.high == 16);

// One line for take_channel_lines: compiled when the token path would
// compile it without a word to say. Any value it would report, a time that
// goes back, a delta too large, an argument out of order or a third field
// too many are left to it.
}  // namespace

[[gnu::always_inline]] inline bool compile_run::compile_listed_line(const channel_line& line) {
  const listed_form& form = listed_forms[(line.keyword >> 4) - 8];
  if (line.time < previous_time) return false;
  const uint32_t delta = static_cast<uint32_t>(line.time) - static_cast<uint32_t>(previous_time);
  if (delta >= varlen_limit || static_cast<uint16_t>(line.channel - 1) > 15) return false;
  if (line.arg_keyword != form.arg_keyword || line.arg > form.arg_high) return false;
  if (line.has_value ? line.value > form.value_high : form.value_high >= 0) return false;
  event_time = line.time;
  previous_time = line.time;
  event_channel = static_cast<uint16_t>(line.channel - 1);
  if (form.target == both_7bit_halves) {
    event_bytes[0] = static_cast<uint8_t>(line.arg % 128);
    event_bytes[1] = static_cast<uint8_t>(line.arg / 128);
  } else {
    event_bytes[form.target] = static_cast<uint8_t>(line.arg);
  }
  if (line.has_value) event_bytes[1] = static_cast<uint8_t>(line.value);
  mf_put_channel_event(writer, delta, static_cast<uint16_t>(line.keyword), event_channel, event_bytes, form.size);
  return true;
}

bool compile_run::compile_channel_lines() {
  // A lambda rather than the function's address: the step is inlined.
  return take_channel_lines(sc, [this](const channel_line& line) { return compile_listed_line(line); }) > 0;
}
