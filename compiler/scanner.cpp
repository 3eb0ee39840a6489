// Hand-written scanner of the MIDI text format: reads yyin in large blocks,
// classifies each byte through one table and matches the longest token in the
// normal, data or string state. What the tokens mean is the parser's business;
// the scanner prints only "unterminated string", "EOF in string" and its fatal stops.
//
// Rules in priority order (the longest match wins; a tie goes to the lower number):
//   1 blank (normal, data): skipped
//   2 '#' ... line end (normal, data): comment, skipped with its line end
//   3 keyword, any case (normal)
//   4 '/' or ':' (normal): SLASH
//   5 [+-]?digits (normal): INT, decimal
//   6 0x hexdigits (normal): INT, hexadecimal
//   7 '$' [1-8A-H]+ (normal): INT, base 8 with offset digits
//   8 one or two hex digits (data): INT
//   9 [A-G] [#+-b]? digits (normal): NOTENAME
//  10 '"' (normal, data): opens a string, the quote belongs to no token
//  11 run of characters other than '"', '\' and line end (string): kept
//  12 '"' (string): STRING
//  13 '\' and any character (string): kept, undecoded
//  14 line end (string): "unterminated string", EOL
//  15 end of input (string): "EOF in string", ENDINPUT
//  16 '\' blanks line end (normal, data): continuation, skipped
//  17 line end (normal, data): EOL
//  18 [G-Z] letters+ (data): UNKNOWN, back to normal
//  19 any other single character (data): UNKNOWN, back to normal
//  20 letters+ (normal): UNKNOWN
//  21 any other single character (normal): UNKNOWN
//  22 end of input (normal, data): ENDINPUT
#include "compiler/scanner.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>

#include "smf/fail.h"
#include "smf/wrap.h"

FILE* yyin = nullptr;
namespace {
char empty_text[1] = "";  // yytext at the end of input
}
char* yytext = empty_text;
int32_t yyleng = 0;
int32_t yylval = 0;
int32_t lineno = 1;
int16_t eol_seen = 0;
int16_t want_data = 0;

namespace {

// ---------------------------------------------------------------- byte classes

// The switches below dispatch on a byte's class rather than on the byte: a
// table lookup and a dense switch instead of a ladder of comparisons.
enum byte_class : uint8_t {
  OT,  // other: everything no rule names, NUL and 0x80-0xFF included
  BL,  // blank: space, tab, carriage return
  NL,  // line end
  HS,  // number sign: comment
  QU,  // double quote: string
  BS,  // backslash: continuation, or escape inside a string
  SL,  // slash or colon
  SG,  // plus or minus
  DL,  // dollar sign
  DG,  // digit
  AF,  // letter A-F, either case: hex digit and note letter
  LG,  // letter G, either case: note letter, no hex digit
  HZ,  // letter H-Z, either case
};

// Codes 0x80-0xFF are left zero: other. Ctrl-Z and CR never get here (the
// reader removes them), CR is classed blank all the same.
constexpr uint8_t byte_classes[256] = {
    /*       x0  x1  x2  x3  x4  x5  x6  x7  x8  x9  xa  xb  xc  xd  xe  xf */
    /* 0x */ OT, OT, OT, OT, OT, OT, OT, OT, OT, BL, NL, OT, OT, BL, OT, OT,
    /* 1x */ OT, OT, OT, OT, OT, OT, OT, OT, OT, OT, OT, OT, OT, OT, OT, OT,
    /* 2x */ BL, OT, QU, HS, DL, OT, OT, OT, OT, OT, OT, SG, OT, SG, OT, SL,
    /* 3x */ DG, DG, DG, DG, DG, DG, DG, DG, DG, DG, SL, OT, OT, OT, OT, OT,
    /* 4x */ OT, AF, AF, AF, AF, AF, AF, LG, HZ, HZ, HZ, HZ, HZ, HZ, HZ, HZ,
    /* 5x */ HZ, HZ, HZ, HZ, HZ, HZ, HZ, HZ, HZ, HZ, HZ, OT, BS, OT, OT, OT,
    /* 6x */ OT, AF, AF, AF, AF, AF, AF, LG, HZ, HZ, HZ, HZ, HZ, HZ, HZ, HZ,
    /* 7x */ HZ, HZ, HZ, HZ, HZ, HZ, HZ, HZ, HZ, HZ, HZ, OT, OT, OT, OT, OT,
};

constexpr uint8_t class_of(int c) { return byte_classes[static_cast<uint8_t>(c)]; }
static_assert(class_of(' ') == BL && class_of('\t') == BL && class_of('\n') == NL);
static_assert(class_of('"') == QU && class_of('#') == HS && class_of('$') == DL);
static_assert(class_of('+') == SG && class_of('-') == SG && class_of('\\') == BS);
static_assert(class_of('/') == SL && class_of(':') == SL && class_of('=') == OT);
static_assert(class_of('0') == DG && class_of('9') == DG && class_of('@') == OT);
static_assert(class_of('A') == AF && class_of('f') == AF && class_of('g') == LG);
static_assert(class_of('H') == HZ && class_of('z') == HZ && class_of('[') == OT);
static_assert(class_of(0x80) == OT && class_of(0xFF) == OT && class_of(0) == OT);
constexpr bool is_letter(uint8_t k) { return k >= AF && k <= HZ; }
constexpr bool is_digit(int c) { return c >= 0 && class_of(c) == DG; }
constexpr bool is_hex_digit(int c) { return c >= 0 && (class_of(c) == DG || class_of(c) == AF); }
constexpr bool is_note_letter(int c) { return class_of(c) == AF || class_of(c) == LG; }
// Letters are compared case-blind by their lower-case form; '=' is unchanged.
constexpr int fold(int c) { return c | 0x20; }
constexpr uint32_t hex_value(int c) {
  return static_cast<uint32_t>(class_of(c) == DG ? c - '0' : fold(c) - 'a' + 10);
}
// Dollar digits: 1-8 and A-H (either case) both stand for 0-7.
constexpr bool is_dollar_digit(int c) {
  return (c >= '1' && c <= '8') || (fold(c) >= 'a' && fold(c) <= 'h');
}
constexpr uint32_t dollar_value(int c) {
  return c <= '8' ? static_cast<uint32_t>(c - '1') : static_cast<uint32_t>(fold(c) - 'a');
}

// ---------------------------------------------------------------- keywords

struct keyword {
  std::string_view spelling;  // as the lister prints it; matched in any case
  int16_t code;
};
constexpr keyword keywords[] = {
    {"Off", OFF},         {"On", ON},           {"PoPr", POPR},           {"PolyPr", POPR},
    {"Par", PAR},         {"Param", PAR},       {"PrCh", PRCH},           {"ProgCh", PRCH},
    {"ChPr", CHPR},       {"ChanPr", CHPR},     {"Pb", PB},               {"SysEx", SYSEX},
    {"MFile", MFILE},     {"MTrk", MTRK},       {"TrkEnd", TRKEND},       {"Arb", ARB},
    {"minor", MINOR},     {"major", MAJOR},     {"ch=", CH},              {"n=", NOTE},
    {"note=", NOTE},      {"v=", VAL},          {"val=", VAL},            {"vol=", VAL},
    {"c=", CON},          {"con=", CON},        {"p=", PROG},             {"prog=", PROG},
    {"Meta", META},       {"SeqNr", SEQNR},     {"Text", TEXT},           {"Copyright", COPYRIGHT},
    {"SeqName", SEQNAME}, {"TrkName", SEQNAME}, {"InstrName", INSTRNAME}, {"Lyric", LYRIC},
    {"Marker", MARKER},   {"Cue", CUE},         {"Tempo", TEMPO},         {"SMPTE", SMPTE},
    {"TimeSig", TIMESIG}, {"KeySig", KEYSIG},   {"SeqSpec", SEQSPEC},
};
constexpr size_t max_keyword_length = 9;  // "Copyright", "InstrName"
constexpr size_t bucket_slots = 3;        // most spellings sharing length and first letter

// Keywords grouped by length and first letter, so a word is compared with at
// most three spellings. Slots hold indices into keywords[], 0xFF when empty.
struct keyword_buckets {
  uint8_t slot[max_keyword_length + 1][26][bucket_slots];
};
constexpr keyword_buckets make_buckets() {
  keyword_buckets b{};
  for (auto& by_length : b.slot)
    for (auto& by_letter : by_length)
      for (auto& s : by_letter) s = 0xFF;
  for (size_t i = 0; i < std::size(keywords); ++i) {
    const std::string_view w = keywords[i].spelling;
    if (w.size() > max_keyword_length || w.size() < 2) throw "keyword length out of range";
    uint8_t* slots = b.slot[w.size()][fold(w[0]) - 'a'];
    size_t n = 0;
    while (n < bucket_slots && slots[n] != 0xFF) ++n;
    if (n == bucket_slots) throw "too many keywords share length and first letter";
    slots[n] = static_cast<uint8_t>(i);
  }
  return b;
}
constexpr keyword_buckets buckets = make_buckets();
static_assert(std::size(keywords) == 43 && std::size(keywords) < 0xFF);

// The text is letters, possibly followed by one '='; returns 0 for no keyword.
int16_t find_keyword(const char* text, size_t length) {
  if (length < 2 || length > max_keyword_length) return 0;
  for (uint8_t i : buckets.slot[length][fold(text[0]) - 'a']) {
    if (i == 0xFF) break;
    const std::string_view w = keywords[i].spelling;
    size_t k = 1;
    while (k < length && fold(text[k]) == fold(w[k])) ++k;
    if (k == length) return keywords[i].code;
  }
  return 0;
}

// ---------------------------------------------------------------- input buffer

// The buffer holds the text from the current token's start to the end of the
// last block read, so the longest match can look past a token across block
// boundaries. It grows (doubling) only when one token outgrows it.
constexpr size_t block_size = 64 * 1024;
constexpr size_t max_buffer = size_t{1} << 31;  // yyleng must stay a 32-bit count

FILE* source = nullptr;  // yyin as bound at the first call
char* buf = nullptr;
size_t cap = 0;          // allocated bytes; always > end, room for the NUL after a token
size_t tok = 0;          // start of the token being matched
size_t pos = 0;          // next byte to match
size_t end = 0;          // end of the text read so far
bool input_done = false;  // no more blocks: end of stream, read past, or Ctrl-Z
bool at_end = false;      // ENDINPUT returned; every later call returns it again
bool holding = false;     // the byte after the last token was replaced by NUL
char held_byte = 0;
size_t held_at = 0;

enum class start_state { normal, data };
start_state state = start_state::normal;

[[noreturn]] void fatal(const char* text) {
  std::fputs(text, stderr);
  std::fputc('\n', stderr);
  mf_exit(1);
}

void message(const char* text) { std::fprintf(stderr, "Error: %s\n", text); }

// Every consumed line end counts, whichever rule takes it; wraps rather than
// overflowing on an absurdly long text.
inline void next_line() { lineno = wrap_add(lineno, 1); }

// Makes room for one more block: drops the text before the current token,
// then doubles the buffer if the token still leaves too little space.
void make_room() {
  if (tok > 0) {
    std::memmove(buf, buf + tok, end - tok);
    pos -= tok;
    end -= tok;
    tok = 0;
  }
  if (cap - end >= block_size + 1) return;
  size_t wanted = cap ? cap : 2 * block_size + 1;
  while (wanted - end < block_size + 1 && wanted < max_buffer) wanted *= 2;
  if (wanted > max_buffer) wanted = max_buffer;
  if (wanted - end < block_size + 1) fatal("fatal error - scanner input buffer overflow");
  char* grown = static_cast<char*>(std::realloc(buf, wanted));
  if (!grown) fatal("out of dynamic memory in yy_create_buffer()");
  buf = grown;
  cap = wanted;
}

// Input conventions applied once per block: Ctrl-Z ends the input (nothing
// after it is seen), and carriage returns are dropped wherever they stand.
size_t clean_block(char* p, size_t n) {
  if (const void* z = std::memchr(p, 0x1A, n)) {
    n = static_cast<size_t>(static_cast<const char*>(z) - p);
    input_done = true;
  }
  char* cr = static_cast<char*>(std::memchr(p, '\r', n));
  if (!cr) return n;
  char* out = cr;
  for (const char* in = cr; in < p + n; ++in)
    if (*in != '\r') *out++ = *in;
  return static_cast<size_t>(out - p);
}

// Appends the next block; false when the input has no more text.
bool refill() {
  while (!input_done) {
    if (cap - end < block_size + 1) make_room();
    const size_t n = std::fread(buf + end, 1, block_size, source);
    if (n < block_size) {
      if (std::ferror(source)) fatal("read() in flex scanner failed");
      input_done = true;
    }
    const size_t kept = clean_block(buf + end, n);
    end += kept;
    if (kept > 0) return true;
  }
  return false;
}

// The byte k places past pos, or -1 beyond the end of the input.
inline int peek(size_t k) {
  while (end - pos <= k)
    if (!refill()) return -1;
  return static_cast<uint8_t>(buf[pos + k]);
}

// Advances pos over the bytes whose class satisfies the test.
template <class Test>
inline void skip_while(Test test) {
  for (;;) {
    const char* p = buf + pos;
    const char* e = buf + end;
    while (p < e && test(class_of(*p))) ++p;
    pos = static_cast<size_t>(p - buf);
    if (pos < end || !refill()) return;
  }
}

// ---------------------------------------------------------------- tokens

// Hands out [tok, pos) as yytext, NUL-terminated in place; the byte under the
// NUL is put back at the next call.
int16_t token(int16_t code) {
  yytext = buf + tok;
  yyleng = static_cast<int32_t>(pos - tok);
  held_byte = buf[pos];
  held_at = pos;
  buf[pos] = '\0';
  holding = true;
  return code;
}

int16_t int_token(uint32_t value) {
  yylval = static_cast<int32_t>(value);  // the same 32 bits, read as signed
  return token(INT);
}

// Rules 15 and 22: the text is empty, so no diagnostic shows a token for it.
int16_t end_of_input() {
  at_end = true;
  yytext = empty_text;
  yyleng = 0;
  return ENDINPUT;
}

// Rule 2, pos just past '#': true when a line end follows (comment and line
// end consumed); false leaves pos past the '#' alone.
bool skip_comment() {
  size_t scanned = pos - tok;  // offsets from tok survive a buffer move
  for (;;) {
    const char* from = buf + tok + scanned;
    if (const void* nl = std::memchr(from, '\n', end - tok - scanned)) {
      pos = static_cast<size_t>(static_cast<const char*>(nl) - buf) + 1;
      next_line();
      return true;
    }
    scanned = end - tok;
    if (!refill()) {
      pos = tok + 1;
      return false;
    }
  }
}

// Rule 16, pos just past '\': true when only blanks stand before the line end
// (all of it consumed); false leaves pos past the backslash alone.
bool skip_continuation() {
  skip_while([](uint8_t k) { return k == BL; });
  if (peek(0) == '\n') {
    ++pos;
    next_line();
    return true;
  }
  pos = tok + 1;
  return false;
}

// Rules 10-15, pos just past the opening quote. The kept text runs from there
// to the closing quote in one piece, undecoded: that is yytext.
int16_t scan_string() {
  tok = pos;
  for (;;) {
    skip_while([](uint8_t k) { return k != QU && k != BS && k != NL; });  // rule 11
    const int c = peek(0);
    if (c < 0) {  // rule 15
      message("EOF in string");
      return end_of_input();
    }
    ++pos;
    if (c == '"') {  // rule 12
      state = start_state::normal;
      return token(STRING);
    }
    if (c == '\n') {  // rule 14
      message("unterminated string");
      next_line();
      eol_seen = 1;
      state = start_state::normal;
      return token(EOL);
    }
    const int escaped = peek(0);  // rule 13
    if (escaped < 0) fatal("flex scanner jammed");  // no rule takes a final backslash
    ++pos;
    if (escaped == '\n') next_line();
  }
}

// Rules 5 and 6, pos just past the first digit or sign. Values keep the low
// 32 bits; a minus negates modulo 2^32.
int16_t scan_number() {
  if (buf[tok] == '0' && fold(peek(0)) == 'x' && is_hex_digit(peek(1))) {  // rule 6
    pos += 2;
    skip_while([](uint8_t k) { return k == DG || k == AF; });
    uint32_t value = 0;
    for (size_t i = tok + 2; i < pos; ++i) value = (value << 4) | hex_value(buf[i]);
    return int_token(value);
  }
  skip_while([](uint8_t k) { return k == DG; });  // rule 5
  const bool negative = buf[tok] == '-';
  uint32_t value = 0;
  for (size_t i = class_of(buf[tok]) == SG ? tok + 1 : tok; i < pos; ++i)
    value = value * 10 + static_cast<uint32_t>(buf[i] - '0');
  return int_token(negative ? 0u - value : value);
}

// Rule 7, pos just past '$'.
int16_t scan_dollar() {
  uint32_t value = 0;
  for (int c = peek(0); is_dollar_digit(c); c = peek(0)) {
    value = value * 8 + dollar_value(c);
    ++pos;
  }
  return pos == tok + 1 ? token(UNKNOWN) : int_token(value);
}

// Rules 3, 9 and 20, pos just past the first letter. The whole run of letters
// is taken first, so a keyword followed by a letter is part of a longer word.
int16_t scan_word() {
  skip_while(is_letter);
  const size_t length = pos - tok;
  const int next = peek(0);
  if (is_note_letter(buf[tok]) && length <= 2) {  // rule 9 beats a word of 1 or 2 letters
    const bool with_flat = length == 2 && fold(buf[tok + 1]) == 'b';
    const bool with_sign = length == 1 && (next == '#' || next == '+' || next == '-');
    if ((length == 1 || with_flat) && is_digit(next)) {
      skip_while([](uint8_t k) { return k == DG; });
      return token(NOTENAME);
    }
    if (with_sign && is_digit(peek(1))) {
      ++pos;
      skip_while([](uint8_t k) { return k == DG; });
      return token(NOTENAME);
    }
  }
  if (next == '=') {  // "ch=" and the like end at the '=' whatever follows
    if (const int16_t code = find_keyword(buf + tok, length + 1)) {
      ++pos;
      return token(code);
    }
  }
  if (const int16_t code = find_keyword(buf + tok, length)) return token(code);
  return token(UNKNOWN);
}

// The rules only the normal state has; pos is past the first byte c.
int16_t normal_token(int c) {
  switch (class_of(c)) {
    case SL:  // rule 4
      return token(SLASH);
    case DG:
      return scan_number();
    case SG:
      return is_digit(peek(0)) ? scan_number() : token(UNKNOWN);
    case DL:
      return scan_dollar();
    case AF:
    case LG:
    case HZ:
      return scan_word();
    default:  // rule 21, also a '#' or '\' that starts neither comment nor continuation
      return token(UNKNOWN);
  }
}

// The rules only the data state has; pos is past the first byte c.
int16_t data_token(int c) {
  switch (class_of(c)) {
    case DG:
    case AF: {  // rule 8: hex digits two at a time from the left
      uint32_t value = hex_value(c);
      if (is_hex_digit(peek(0))) value = (value << 4) | hex_value(buf[pos++]);
      return int_token(value);
    }
    case LG:
    case HZ:  // rules 18 and 19: a word or lone letter that is no data
      skip_while(is_letter);
      state = start_state::normal;
      return token(UNKNOWN);
    default:  // rule 19
      state = start_state::normal;
      return token(UNKNOWN);
  }
}

}  // namespace

int16_t yylex() {
  if (holding) {
    buf[held_at] = held_byte;
    holding = false;
  }
  eol_seen = 0;
  if (want_data) {
    want_data = 0;
    state = start_state::data;
  }
  if (at_end) return end_of_input();
  if (!source) {
    if (!yyin) yyin = stdin;
    source = yyin;
  }
  if (!buf) make_room();
  for (;;) {
    tok = pos;
    const int c = peek(0);
    if (c < 0) return end_of_input();  // rule 22
    ++pos;
    // The rules both states share come first.
    switch (class_of(c)) {
      case BL:  // rule 1
        continue;
      case NL:  // rule 17
        next_line();
        eol_seen = 1;
        state = start_state::normal;
        return token(EOL);
      case HS:
        if (skip_comment()) continue;
        break;
      case QU:
        return scan_string();
      case BS:
        if (skip_continuation()) continue;
        break;
      default:
        break;
    }
    return state == start_state::data ? data_token(c) : normal_token(c);
  }
}

void scanner_reset() {
  source = nullptr;
  tok = pos = end = 0;
  input_done = at_end = holding = false;
  state = start_state::normal;
  yytext = empty_text;
  yyleng = 0;
  yylval = 0;
  lineno = 1;
  eol_seen = 0;
  want_data = 0;
}
