// Hand-written scanner of the MIDI text format: reads its input in large blocks,
// classifies each byte through one table and matches the longest token in the
// normal, data or string state. What the tokens mean is the parser's business;
// the scanner says only "unterminated string", "EOF in string", "Number too
// large" and its fatal stops.
//
// Rules in priority order (the longest match wins; a tie goes to the lower number):
//   1 blank (normal, data): skipped
//   2 '#' ... line end (normal, data): comment, skipped with its line end;
//     after a token on its own line (normal state) it ends that line: EOL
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
#include <string>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "smf/channel_keywords.h"
#include "smf/descriptor.h"
#include "smf/wrap.h"

namespace {

// ---------------------------------------------------------------- byte classes

// The rules dispatch on a byte's class rather than on the byte: one table
// lookup instead of a ladder of comparisons.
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
constexpr bool is_digit_class(uint8_t k) { return k == DG; }
constexpr bool is_hex_class(uint8_t k) { return k == DG || k == AF; }
constexpr bool is_digit(int c) { return c >= 0 && class_of(c) == DG; }
constexpr bool is_hex_digit(int c) { return c >= 0 && (class_of(c) == DG || class_of(c) == AF); }
constexpr bool is_note_letter(int c) { return class_of(c) == AF || class_of(c) == LG; }
// Letters are compared case-blind by their lower-case form; '=' is unchanged.
constexpr int fold(int c) { return c | 0x20; }
constexpr uint32_t hex_value(int c) {
  return static_cast<uint32_t>(class_of(c) == DG ? c - '0' : fold(c) - 'a' + 10);
}
// Compares n characters case-blind, as digits and letters: <0, 0 or >0.
constexpr int fold_compare(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (fold(a[i]) != fold(b[i])) return fold(a[i]) - fold(b[i]);
  return 0;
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
// ORDER META: the meta keywords are spelled as lister/printers.cpp lists them.
// SAME KEYWORDS: every spelling here and in smf/channel_keywords.h is listed
// in tests/docs_test.sh, the editors' grammars (editors/) and their test, and
// docs/mtxtext.5. The channel keywords and their labels come from that table.
constexpr keyword keywords[] = {
    {"SysEx", SYSEX},     {"MFile", MFILE},     {"MTrk", MTRK},           {"TrkEnd", TRKEND},
    {"Arb", ARB},         {"minor", MINOR},     {"major", MAJOR},         {"Meta", META},
    {"SeqNr", SEQNR},     {"Text", TEXT},       {"Copyright", COPYRIGHT}, {"SeqName", SEQNAME},
    {"TrkName", SEQNAME}, {"InstrName", INSTRNAME}, {"Lyric", LYRIC},     {"Marker", MARKER},
    {"Cue", CUE},         {"Tempo", TEMPO},     {"SMPTE", SMPTE},         {"TimeSig", TIMESIG},
    {"KeySig", KEYSIG},   {"SeqSpec", SEQSPEC},
};

// The token of a channel argument's label.
constexpr int16_t label_code(channel_argument a) {
  switch (a) {
    case channel_argument::note: return NOTE;
    case channel_argument::controller: return CON;
    case channel_argument::program: return PROG;
    case channel_argument::value: return VAL;
    case channel_argument::none: break;
  }
  throw "a label without an argument";
}
// Each channel keyword's code is its status.
static_assert(channel_keyword_of(ON).status == ON && channel_keyword_of(OFF).status == OFF &&
              channel_keyword_of(POPR).status == POPR && channel_keyword_of(PAR).status == PAR &&
              channel_keyword_of(PRCH).status == PRCH && channel_keyword_of(CHPR).status == CHPR &&
              channel_keyword_of(PB).status == PB);

constexpr size_t max_keyword_length = 9;  // "Copyright", "InstrName"

// A word of up to nine letters (and '='), folded to lower case and packed
// seven bits a character, most significant first. Every character is nonzero,
// so equal keys mean equal words, whatever their lengths.
constexpr uint64_t pack(const char* text, size_t length) {
  uint64_t key = 0;
  for (size_t i = 0; i < length; ++i) key = key << 7 | static_cast<uint64_t>(fold(text[i]) & 0x7F);
  return key;
}
static_assert(7 * max_keyword_length <= 64);

// Keywords by a perfect hash of their key: one multiply, one probe and one
// compare per word, whatever it is. The multiplier is searched for at
// compile time; an empty slot holds key 0, which no word packs to.
constexpr unsigned hash_bits = 7;
struct keyword_slot {
  uint64_t key;
  int16_t code;
};
struct keyword_hash {
  uint64_t multiplier;
  keyword_slot slots[size_t{1} << hash_bits];
  constexpr size_t slot_of(uint64_t key) const { return static_cast<size_t>(key * multiplier >> (64 - hash_bits)); }
};
// Every spelling's key and code, the channel keywords' table first; a
// spelling met twice with one meaning (the short and long form of "On")
// once. Made once, so that the multiplier search only probes.
constexpr size_t keyword_count = std::size(keywords) + 1 + channel_keyword_count * 6;
struct keyword_list {
  keyword_slot words[keyword_count];
  size_t count;
};
constexpr void add_keyword(keyword_list& l, std::string_view spelling, bool label, int16_t code) {
  if (spelling.size() + label < 2 || spelling.size() + label > max_keyword_length) throw "keyword length out of range";
  uint64_t key = pack(spelling.data(), spelling.size());
  if (label) key = key << 7 | '=';
  for (size_t i = 0; i < l.count; ++i) {
    if (l.words[i].key != key) continue;
    if (l.words[i].code != code) throw "a spelling with two meanings";
    return;
  }
  l.words[l.count++] = {key, code};
}
constexpr keyword_list make_keyword_list() {
  keyword_list l{};
  add_keyword(l, channel_label, true, CH);
  for (const channel_keyword& k : channel_keywords) {
    for (const channel_form f : {short_form, long_form}) {
      add_keyword(l, k.keyword[f], false, k.status);
      add_keyword(l, k.first_label[f], true, label_code(k.first));
      if (k.second != channel_argument::none) add_keyword(l, k.second_label[f], true, label_code(k.second));
    }
  }
  for (const keyword& k : keywords) add_keyword(l, k.spelling, false, k.code);
  return l;
}
constexpr keyword_list keyword_spellings = make_keyword_list();
static_assert(keyword_spellings.count == 43);

constexpr keyword_hash make_keyword_hash() {
  for (uint64_t n = 1; n < 100000; ++n) {
    keyword_hash h{0x9E3779B97F4A7C15u * n | 1, {}};  // odd multiples of the golden ratio
    bool clash = false;
    for (size_t i = 0; i < keyword_spellings.count && !clash; ++i) {
      keyword_slot& s = h.slots[h.slot_of(keyword_spellings.words[i].key)];
      clash = s.key != 0;
      s = keyword_spellings.words[i];
    }
    if (!clash) return h;
  }
  throw "no multiplier separates the keywords";
}
constexpr keyword_hash keyword_table = make_keyword_hash();
static_assert(std::size(keywords) == 22);

// The keyword whose key this is, or 0.
inline int16_t find_keyword(uint64_t key) {
  const keyword_slot& s = keyword_table.slots[keyword_table.slot_of(key)];
  return s.key == key ? s.code : 0;
}
static_assert(keyword_table.slots[keyword_table.slot_of(pack("CH=", 3))].code == CH);
static_assert(keyword_table.slots[keyword_table.slot_of(pack("vol=", 4))].code == VAL);
static_assert(keyword_table.slots[keyword_table.slot_of(pack("PolyPr", 6))].code == POPR);
static_assert(keyword_table.slots[keyword_table.slot_of(pack("copyright", 9))].code == COPYRIGHT);

// ---------------------------------------------------------------- input buffer

// The buffer holds the text from the current token's start to the end of the
// last block read, so the longest match can look past a token across block
// boundaries. It grows (doubling) only when one token outgrows it. A NUL
// always follows the text read so far: every run of letters, digits or blanks
// stops there without checking the end on each byte, and only then asks
// whether it stopped at the end of the text or at a NUL of the input.
constexpr size_t block_size = 32 * 1024;
constexpr size_t max_buffer = size_t{1} << 31;  // yyleng must stay a 32-bit count

// The scanner's state and rules; `scanner` holds what the parser reads.
class scanner_core final : public scanner {
 public:
  scanner_core(const mtx::input& in, mf_diagnostics& diagnostics) : diagnostics_(diagnostics) {
    yytext = empty_text;
    if (in.fd >= 0) {
      fd = in.fd;
    } else {
      memory = memory_begin = in.data;
      memory_left = memory_size = in.size;
    }
  }
  ~scanner_core() {
    std::free(buf);
    if (spill_fd >= 0) ::close(spill_fd);
  }
  scanner_core(const scanner_core&) = delete;
  scanner_core& operator=(const scanner_core&) = delete;


  mf_diagnostics& diagnostics_;
  char empty_text[1] = "";  // yytext at the end of input
  // The input: a descriptor (fd >= 0), or the bytes not copied in yet.
  int fd = -1;
  const uint8_t* memory = nullptr;
  size_t memory_left = 0;
  const uint8_t* memory_begin = nullptr;
  size_t memory_size = 0;
  char* buf = nullptr;
  size_t cap = 0;          // allocated bytes; always > end, room for the NUL after the text
  size_t tok = 0;          // start of the token being matched
  size_t pos = 0;          // next byte to match
  size_t end = 0;          // end of the text read so far; buf[end] is NUL
  bool input_done = false;  // no more blocks: end of stream, read past, or Ctrl-Z
  bool at_end = false;      // ENDINPUT returned; every later call returns it again
  bool ready = false;       // input bound and not at its end: the common case in one test
  bool at_text_start = true;  // the first block is still to come: a byte order mark is dropped
  // The last token is NUL-terminated in place; this is the byte under the NUL,
  // put back at the next call (when nothing is held it is the byte at pos itself).
  char held_byte = 0;

  // A token other than EOL was returned since the last line end consumed: a
  // comment now ends a statement's line instead of vanishing with its line end.
  bool line_has_token = false;
  // unread_token left an EOL to be returned again by the next call.
  bool eol_pending = false;

  // A comment or numeral longer than long_token_bytes is not held whole: its
  // first head_len bytes stay in the buffer from tok, the rest is dropped as
  // it is scanned, where it can be read again: from the input at raw_start
  // (memory, a regular file), or from a nameless scratch file (a pipe).
  bool offloading = false;  // the token being scanned drops its bytes
  bool spilling = false;    // they go to spill_fd, from its start
  size_t head_len = 0;
  uint64_t dropped = 0;     // text bytes dropped after the head
  uint64_t raw_start = 0;   // the input's offset of the first of them, as read
  int spill_fd = -1;        // owned; once a comment's rest is read from it, the input
  bool no_spill = false;    // no scratch file could be made: long tokens are held
  // The token just returned is such a numeral: yytext holds its head, the
  // rest is read again for append_token_text.
  bool long_token = false;

  // Indexes the rule table: the start state of the current call.
  enum start_state : uint8_t { normal_state, data_state };
  uint8_t state = normal_state;

  // Both kinds of message go through the shared sink, which counts them.
  [[noreturn]] void fatal(const char* text) {
    diagnostics_.report(mtx::diagnostic_kind::error, text, lineno);
    mf_stop_run(1);
  }
  [[noreturn]] void out_of_memory(const char* text) {
    diagnostics_.report(mtx::diagnostic_kind::out_of_memory, text, lineno);
    mf_stop_run(1);
  }

  void message(const char* text) { diagnostics_.report(mtx::diagnostic_kind::error, mf_error_text(text), lineno); }
  // A message that names its line as the parser's do (compile_run::plain_error).
  void line_message(const char* text) {
    const int32_t line = eol_seen ? wrap_sub(lineno, 1) : lineno;
    diagnostics_.report(mtx::diagnostic_kind::error, mf_line_text(text, line), line);
  }

  // Up to n bytes of the input at p, as many as there are: fewer only at its
  // end; -1 on a read error. A descriptor is read until the block is full,
  // a signal's interruption retried; the error number is left as it was.
  ssize_t read_block(char* p, size_t n) {
    if (fd < 0) {
      const size_t k = std::min(n, memory_left);
      if (k > 0) std::memcpy(p, memory, k);
      memory += k;
      memory_left -= k;
      return static_cast<ssize_t>(k);
    }
    const int saved = errno;
    size_t got = 0;
    while (got < n) {
      const ssize_t r = ::read(fd, p + got, n - got);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return -1;
      if (r == 0) break;
      got += static_cast<size_t>(r);
    }
    errno = saved;
    return static_cast<ssize_t>(got);
  }

  // Every consumed line end counts, whichever rule takes it; wraps rather than
  // overflowing on an absurdly long text.
  inline void next_line() {
    lineno = wrap_add(lineno, 1);
    line_has_token = false;
  }

  // Makes room for one more block: drops the text before the current token,
  // then doubles the buffer if the token still leaves too little space.
  void make_room() {
    if (tok > 0) {
      std::memmove(buf, buf + tok, end - tok);
      pos -= tok;
      end -= tok;
      tok = 0;
    }
    if (cap - end < block_size + 1) {
      size_t wanted = cap ? cap : 2 * block_size + 1;
      while (wanted - end < block_size + 1 && wanted < max_buffer) wanted *= 2;
      if (wanted > max_buffer) wanted = max_buffer;
      if (wanted - end < block_size + 1) fatal("fatal error - scanner input buffer overflow");
      char* grown = static_cast<char*>(std::realloc(buf, wanted));
      if (!grown) out_of_memory("out of dynamic memory in yy_create_buffer()");
      buf = grown;
      cap = wanted;
    }
    buf[end] = '\0';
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
  [[gnu::noinline]] bool refill() {
    while (!input_done) {
      if (cap - end < block_size + 1) make_room();
      const ssize_t got = read_block(buf + end, block_size);
      if (got < 0) fatal("read() in flex scanner failed");
      size_t n = static_cast<size_t>(got);
      if (n < block_size) {
        input_done = true;
      }
      if (at_text_start) {
        // A UTF-8 byte order mark, as some editors write, is no text: looked
        // for in the bytes as read, before Ctrl-Z and CR are handled.
        at_text_start = false;
        if (n >= 3 && std::memcmp(buf + end, "\xEF\xBB\xBF", 3) == 0) {
          std::memmove(buf + end, buf + end + 3, n - 3);
          n -= 3;
        }
      }
      const size_t kept = clean_block(buf + end, n);
      end += kept;
      buf[end] = '\0';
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

  // Hands out [start, p) as yytext, NUL-terminated in place; the byte under the
  // NUL is put back at the next call.
  inline int16_t token_at(char* start, char* p, int16_t code) {
    line_has_token = code != EOL;
    long_token = false;
    pos = static_cast<size_t>(p - buf);
    yytext = start;
    yyleng = static_cast<int32_t>(p - start);
    held_byte = *p;
    *p = '\0';
    return code;
  }

  // The same for [tok, pos), for the rules that work on offsets.
  int16_t token(int16_t code) { return token_at(buf + tok, buf + pos, code); }

  inline int16_t int_token(char* start, char* p, uint32_t value) {
    yylval = static_cast<int32_t>(value);  // the same 32 bits, read as signed
    return token_at(start, p, INT);
  }

  // Rules 15 and 22: the text is empty, so no diagnostic shows a token for it.
  int16_t end_of_input() {
    at_end = true;
    ready = false;
    long_token = false;
    held_byte = buf ? buf[pos] : '\0';  // nothing is held
    yytext = empty_text;
    yyleng = 0;
    return ENDINPUT;
  }

  // Rule 2, pos just past '#': true when a line end follows (comment and line
  // end consumed); false leaves pos past the '#' alone.
  // A long comment drops what it has scanned; with no line end after all,
  // the input goes on from its second byte again.
  bool skip_comment() {
    size_t scanned = pos - tok;  // offsets from tok survive a buffer move
    for (;;) {
      const char* from = buf + tok + scanned;
      if (const void* nl = std::memchr(from, '\n', end - tok - scanned)) {
        pos = static_cast<size_t>(static_cast<const char*>(nl) - buf) + 1;
        next_line();
        offloading = false;
        return true;
      }
      if (!offloading && end - tok >= long_token_bytes) begin_offload();
      if (offloading) drop_after_head(end);
      scanned = end - tok;
      if (!refill()) {
        if (offloading) read_dropped_again();
        pos = tok + 1;
        return false;
      }
    }
  }

  // ---------------------------------------------------------------- long tokens

  // Where the input's next unread byte stands, when the input can be read
  // again from there: memory, or a regular file.
  bool input_offset(uint64_t& at) {
    if (fd < 0) {
      at = static_cast<uint64_t>(memory - memory_begin);
      return true;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const off_t offset = ::lseek(fd, 0, SEEK_CUR);
    if (offset < 0) return false;
    at = static_cast<uint64_t>(offset);
    return true;
  }

  // The token from tok to end is long: from now on what it adds is dropped.
  // Without a place to read it again (a pipe and no scratch file) it is held
  // whole, as any other token is.
  void begin_offload() {
    if (input_offset(raw_start)) {
      spilling = false;
    } else {
      if (spill_fd < 0 && !no_spill) spill_fd = anonymous_temporary_file();
      no_spill = spill_fd < 0;  // not tried again for every block
      if (no_spill || ::ftruncate(spill_fd, 0) != 0 || ::lseek(spill_fd, 0, SEEK_SET) != 0) return;
      raw_start = 0;
      spilling = true;
    }
    head_len = end - tok;
    dropped = 0;
    offloading = true;
  }

  // Drops the token's bytes from its head's end to `upto`; the text after
  // them moves down to the head's end. A scratch file that cannot take them
  // leaves a token too long for this machine.
  void drop_after_head(size_t upto) {
    const size_t from = tok + head_len;
    const size_t n = upto - from;
    if (n == 0) return;
    if (spilling && !write_all(spill_fd, buf + from, n)) out_of_memory("out of dynamic memory in yy_create_buffer()");
    dropped += n;
    std::memmove(buf + from, buf + upto, end - upto);
    end -= n;
    buf[end] = '\0';
  }

  // A long comment met no line end: the dropped bytes are read again as
  // the input that follows the head.
  void read_dropped_again() {
    offloading = false;
    // Nothing dropped: the input had ended (at a Ctrl-Z, maybe) before the
    // head was taken, and what the input holds after that is no text.
    if (dropped == 0) return;
    input_done = false;
    if (spilling) fd = spill_fd;  // the pipe is at its end: the scratch file replaces it
    if (fd < 0) {
      memory = memory_begin + raw_start;
      memory_left = memory_size - raw_start;
    } else if (::lseek(fd, static_cast<off_t>(raw_start), SEEK_SET) < 0) {
      fatal("read() in flex scanner failed");
    }
  }

  // Appends the dropped bytes of the long token just returned to out, read
  // again (without the carriage returns the reading dropped).
  void append_dropped(std::string& out) {
    const int source = spilling ? spill_fd : fd;
    uint64_t at = raw_start;
    uint64_t left = dropped;
    out.reserve(out.size() + left);
    char block[block_size];
    while (left > 0) {
      size_t n;
      if (source < 0) {
        n = std::min(block_size, static_cast<size_t>(memory_size - at));
        std::memcpy(block, memory_begin + at, n);
      } else {
        const int64_t got = pread_full(source, block, block_size, at);
        if (got < 0) fatal("read() in flex scanner failed");
        n = static_cast<size_t>(got);
      }
      if (n == 0) fatal("read() in flex scanner failed");  // the file shrank under us
      at += n;
      for (const char* p = block; p < block + n && left > 0; ++p)
        if (*p != '\r') {
          out += *p;
          --left;
        }
    }
  }

  uint64_t token_length() const { return long_token ? head_len + dropped : static_cast<uint64_t>(yyleng); }

  void append_token_text(std::string& out) {
    out.append(yytext, static_cast<size_t>(yyleng));
    if (long_token) append_dropped(out);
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

  // Rules 11-15, pos just past the opening quote. The kept text runs from there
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
        state = normal_state;
        return token(STRING);
      }
      if (c == '\n') {  // rule 14
        message("unterminated string");
        next_line();
        eol_seen = 1;
        state = normal_state;
        return token(EOL);
      }
      const int escaped = peek(0);  // rule 13
      if (escaped < 0) fatal("flex scanner jammed");  // no rule takes a final backslash
      ++pos;
      if (escaped == '\n') next_line();
    }
  }

  // ---------------------------------------------------------------- token rules

  // One routine per kind of token, chosen by the start state and the class of
  // the token's first byte at `start`. Each returns the token, or 0 (no token
  // has that code) when the rule skipped its text, pos past it.
  //
  // The rules of the common tokens scan with a cursor p, a pointer into buf,
  // as if the text read so far held the whole token and the bytes they look at
  // after it: the NUL after the text stops every loop, and reads as "no such
  // byte" to every test. Only then do they ask whether they ran short of text
  // (short_of); if so, rescan reads on and runs the rule again from the start.
  // A byte past the NUL is never read: each look at p[k] follows a test that
  // p[k-1] is a non-NUL byte of some class.
  using token_rule = int16_t (scanner_core::*)(char* start);

  // True when the byte at p + k is needed but not read yet.
  inline bool short_of(const char* p, size_t k) {
    return static_cast<size_t>(buf + end - p) <= k && !input_done;
  }

  // Reads at least one more block, more for a long token (so that a token
  // rescanned on every block costs linear time, not quadratic), then runs the
  // rule again on the token at its new place.
  [[gnu::noinline]] int16_t rescan(token_rule rule, char* start) {
    tok = static_cast<size_t>(start - buf);
    pos = tok;
    size_t wanted = 2 * (end - tok);
    // A numeral reaches the long length at about that length, not twice it.
    if (end - tok < long_token_bytes) wanted = std::min(wanted, long_token_bytes);
    // The extra blocks never grow the buffer past what the token itself needs.
    while (refill() && end - tok < wanted && end - tok + 2 * block_size + 1 < max_buffer) {
    }
    return (this->*rule)(buf + tok);
  }

  // p is at the end of the text read so far, between tokens: reads the next
  // block. At the end of the input the result is still at the end of the text.
  [[gnu::noinline]] char* read_on(char* p) {
    tok = pos = static_cast<size_t>(p - buf);
    refill();
    return buf + pos;
  }

  // The run of bytes from p on whose class satisfies the test, which must
  // reject "other" (the NUL after the text); returns its end.
  template <class Test>
  inline char* run_end(char* p, Test test) {
    while (test(class_of(*p))) ++p;
    return p;
  }

  // Rule 1; the loop in yylex takes blanks before they get here.
  int16_t blank(char* start) {
    pos = static_cast<size_t>(start + 1 - buf);
    return 0;
  }

  // Rules 19 and 21: a single character no other rule takes; in the data
  // state it ends the data.
  int16_t lone_char(char* start) {
    state = normal_state;
    return token_at(start, start + 1, UNKNOWN);
  }

  // Rule 17.
  [[gnu::always_inline]] inline int16_t line_end(char* start) {
    next_line();
    eol_seen = 1;
    state = normal_state;
    return token_at(start, start + 1, EOL);
  }

  // Rule 2, or a lone '#'. After a statement's tokens the comment ends their
  // line as its line end would, so the next line is not taken as more of it.
  // In the data state the data go on on the next line.
  int16_t comment(char* start) {
    tok = static_cast<size_t>(start - buf);
    pos = tok + 1;
    const bool ends_statement = line_has_token && state == normal_state;
    if (!skip_comment()) return lone_char(buf + tok);
    if (!ends_statement) return 0;
    eol_seen = 1;
    return token_at(buf + pos - 1, buf + pos, EOL);  // the text of a line end
  }

  // Rule 16, or a lone '\\'.
  int16_t continuation(char* start) {
    tok = static_cast<size_t>(start - buf);
    pos = tok + 1;
    if (skip_continuation()) return 0;
    return lone_char(buf + tok);
  }

  // Rule 10.
  int16_t open_string(char* start) {
    pos = static_cast<size_t>(start + 1 - buf);
    return scan_string();
  }

  // Rule 4.
  int16_t slash(char* start) { return token_at(start, start + 1, SLASH); }

  // A numeral whose significant digits (after leading zeros) are more than
  // `most`, or exactly `most` and above `limit`, does not fit in 32 bits:
  // said once, when scanned; the value keeps its low 32 bits. The digits are
  // fed one by one, so a numeral need not be held to be judged.
  struct numeral_width {
    uint64_t significant = 0;
    char first[10] = {};
    void add(char c) {
      if (significant == 0 && c == '0') return;
      if (significant < sizeof first) first[significant] = c;
      ++significant;
    }
    bool exceeds(size_t most, const char* limit) const {
      return significant > most || (significant == most && fold_compare(first, limit, most) > 0);
    }
  };

  [[gnu::noinline, gnu::cold]] void check_width(const char* digits, const char* p, size_t most, const char* limit) {
    numeral_width width;
    for (; digits < p; ++digits) width.add(*digits);
    if (width.exceeds(most, limit)) line_message("Number too large");
  }

  enum class radix : uint8_t { decimal, hex, dollar };

  // A numeral that ran past long_token_bytes with more text to come, from
  // `start` (its sign, 0x or dollar sign first) with digits from `digits`:
  // scanned on block by block, its bytes past the head dropped (or held,
  // where they cannot be kept). The value and the width come from the digits
  // as they pass.
  [[gnu::noinline, gnu::cold]] int16_t long_numeral(char* start, const char* digits, radix kind, bool negative) {
    tok = static_cast<size_t>(start - buf);
    uint32_t value = 0;
    numeral_width width;
    // Takes the digits from buffer offset `from` on; returns where they stop.
    const auto take = [&](size_t from) {
      const char* p = buf + from;
      for (;; ++p) {
        const int c = static_cast<uint8_t>(*p);  // the NUL after the text stops every kind
        if (kind == radix::decimal && is_digit(c)) value = value * 10 + static_cast<uint32_t>(c - '0');
        else if (kind == radix::hex && is_hex_digit(c)) value = (value << 4) | hex_value(c);
        else if (kind == radix::dollar && is_dollar_digit(c)) value = value * 8 + dollar_value(c);
        else break;
        width.add(*p);
      }
      return static_cast<size_t>(p - buf);
    };
    size_t stop = take(static_cast<size_t>(digits - buf));
    while (stop == end) {
      if (!offloading) begin_offload();
      if (offloading) drop_after_head(end);
      const size_t from = end - tok;  // offsets from tok survive a buffer move
      if (!refill()) {
        stop = end;  // refill may have moved the text
        break;
      }
      stop = take(tok + from);
    }
    if (offloading) {
      drop_after_head(stop);
      stop = tok + head_len;
      if (head_len + dropped > static_cast<uint64_t>(INT32_MAX)) fatal("fatal error - scanner input buffer overflow");
    }
    if (kind == radix::decimal && width.exceeds(10, "4294967295")) line_message("Number too large");
    if (kind == radix::hex && width.exceeds(8, "ffffffff")) line_message("Number too large");
    const int16_t code = int_token(buf + tok, buf + stop, negative ? 0u - value : value);
    long_token = offloading;
    offloading = false;
    return code;
  }

  // True when a numeral from start, its digits running to p at the end of
  // the text read so far, is long enough to be scanned on without being held.
  bool long_enough(const char* start, const char* p) const {
    return static_cast<size_t>(p - start) >= long_token_bytes;
  }

  // Rule 5 from the digits at p on; value holds what came before (0, or the
  // leading digit at `digits`). Values keep the low 32 bits; a minus negates
  // modulo 2^32.
  inline int16_t decimal(token_rule rule, char* start, const char* digits, char* p, uint32_t value, bool negative) {
    for (uint8_t d; (d = static_cast<uint8_t>(*p - '0')) < 10; ++p) value = value * 10 + d;
    if (short_of(p, 0))
      return long_enough(start, p) ? long_numeral(start, digits, radix::decimal, negative) : rescan(rule, start);
    if (p - digits > 9) check_width(digits, p, 10, "4294967295");  // 9 digits always fit
    return int_token(start, p, negative ? 0u - value : value);
  }

  // Rules 5 and 6 from a digit.
  [[gnu::always_inline]] inline int16_t number(char* start) {
    char* p = start + 1;
    if (*start == '0') {
      if (short_of(p, 1)) return rescan(&scanner_core::number, start);
      if (fold(p[0]) == 'x' && is_hex_digit(p[1])) {  // rule 6
        uint32_t value = 0;
        const char* digits = ++p;
        for (; is_hex_class(class_of(*p)); ++p) value = (value << 4) | hex_value(*p);
        if (short_of(p, 0))
          return long_enough(start, p) ? long_numeral(start, digits, radix::hex, false)
                                       : rescan(&scanner_core::number, start);
        if (p - digits > 8) check_width(digits, p, 8, "ffffffff");
        return int_token(start, p, value);
      }
    }
    return decimal(&scanner_core::number, start, start, p, static_cast<uint32_t>(*start - '0'), false);
  }

  // Rule 5 from a sign, or a lone sign.
  int16_t signed_number(char* start) {
    char* p = start + 1;
    if (short_of(p, 0)) return rescan(&scanner_core::signed_number, start);
    if (!is_digit(*p)) return lone_char(start);
    return decimal(&scanner_core::signed_number, start, p, p, 0, *start == '-');
  }

  // Rule 7, or a lone '$'.
  int16_t dollar(char* start) {
    char* p = start + 1;
    uint32_t value = 0;
    for (; is_dollar_digit(*p); ++p) value = value * 8 + dollar_value(*p);
    if (short_of(p, 0))
      // A lone '$' is no numeral yet, however long the text before it.
      return p > start + 1 && long_enough(start, p) ? long_numeral(start, start + 1, radix::dollar, false)
                                                    : rescan(&scanner_core::dollar, start);
    if (p == start + 1) return lone_char(start);
    return int_token(start, p, value);
  }

  // Rules 3, 9 and 20 from a letter. The whole run of letters is taken first,
  // so a keyword followed by a letter is part of a longer word.
  [[gnu::always_inline]] inline int16_t word(char* start) {
    const int c = static_cast<uint8_t>(*start);
    char* p = start + 1;
    uint64_t key = static_cast<uint64_t>(fold(c));  // as pack() does; only used for 9 letters or fewer
    for (int d; is_letter(class_of(d = *p)); ++p) key = key << 7 | static_cast<uint64_t>(fold(d));
    if (short_of(p, 0)) return rescan(&scanner_core::word, start);
    const size_t length = static_cast<size_t>(p - start);
    const int next = static_cast<uint8_t>(*p);
    if (length <= 2 && is_note_letter(c)) {  // rule 9 beats a word of 1 or 2 letters
      const bool with_flat = length == 2 && fold(start[1]) == 'b';
      const bool with_sign = length == 1 && (next == '#' || next == '+' || next == '-');
      char* digits = p + (with_sign ? 1 : 0);
      if ((length == 1 || with_flat || with_sign) && is_digit(*digits)) {
        p = run_end(digits, is_digit_class);
        if (short_of(p, 0)) return rescan(&scanner_core::word, start);
        return token_at(start, p, NOTENAME);
      }
      if (with_sign && short_of(digits, 0)) return rescan(&scanner_core::word, start);
    }
    if (length <= max_keyword_length) {
      // "ch=" and the like end at the '=' whatever follows.
      if (next == '=' && length < max_keyword_length)
        if (const int16_t code = find_keyword(key << 7 | '=')) return token_at(start, p + 1, code);
      if (const int16_t code = find_keyword(key)) return token_at(start, p, code);
    }
    return token_at(start, p, UNKNOWN);
  }

  // Rule 8 from a hex digit: digits two at a time from the left.
  [[gnu::always_inline]] inline int16_t data_byte(char* start) {
    char* p = start + 1;
    if (short_of(p, 0)) return rescan(&scanner_core::data_byte, start);
    uint32_t value = hex_value(*start);
    if (is_hex_digit(static_cast<uint8_t>(*p))) value = (value << 4) | hex_value(*p++);
    return int_token(start, p, value);
  }

  // Rule 18, or a lone letter G-Z (rule 19): no data.
  int16_t data_word(char* start) {
    char* p = run_end(start + 1, is_letter);
    if (short_of(p, 0)) return rescan(&scanner_core::data_word, start);
    state = normal_state;
    return token_at(start, p, UNKNOWN);
  }

  // The rule for a token's first byte, by start state and then by its
  // class, for the tokens scan_token does not test for first.
  int16_t other_token(uint8_t k, char* p) {
    switch (k) {
      case BL: return blank(p);
      case NL: return line_end(p);
      case HS: return comment(p);
      case QU: return open_string(p);
      case BS: return continuation(p);
      default: break;
    }
    if (state == normal_state) {
      switch (k) {
        case SL: return slash(p);
        case SG: return signed_number(p);
        case DL: return dollar(p);
        case DG: return number(p);
        case AF: case LG: case HZ: return word(p);
        default: return lone_char(p);
      }
    }
    switch (k) {
      case DG: case AF: return data_byte(p);
      case LG: case HZ: return data_word(p);
      default: return lone_char(p);
    }
  }
  static_assert(normal_state == 0 && data_state == 1);

  // The first call allocates the buffer.
  void bind_input() {
    if (!buf) make_room();
    held_byte = buf[pos];
    ready = true;
  }

  // The scanner proper; lex adds the test-only trace.
  [[gnu::always_inline]] inline int16_t scan_token() {
    eol_seen = 0;
    if (want_data) {
      want_data = 0;
      state = data_state;
    }
    if (!ready) {
      if (eol_pending) {
        // yytext still holds the line end: nothing was scanned since.
        eol_pending = false;
        ready = true;
        eol_seen = 1;
        state = normal_state;
        return EOL;
      }
      if (at_end) return end_of_input();
      bind_input();
    }
    char* p = buf + pos;
    *p = held_byte;
    for (;;) {
      while (class_of(*p) == BL) ++p;  // rule 1; the NUL after the text stops it
      if (p == buf + end) {
        p = read_on(p);
        if (p == buf + end) return end_of_input();  // rule 22
        continue;
      }
      // The common tokens are tested for first, with plain branches: an
      // indirect call (or a switch's jump table) on every token mispredicts
      // often, a quarter of the scanning time on bench/'s mixed listing.
      const uint8_t k = class_of(*p);
      if (state == normal_state) {
        if (k == DG) return number(p);
        if (is_letter(k)) return word(p);
      } else if (is_hex_class(k)) {
        return data_byte(p);
      }
      if (k == NL) return line_end(p);
      if (const int16_t code = other_token(k, p)) return code;
      p = buf + pos;
    }
  }

  // The tokens a line stands for, one by one, for the trace; the line
  // begins at `start` and is line number `line_number`.
  void trace_line_tokens(const channel_line& line, const char* start, int32_t line_number) {
    const int16_t codes[] = {INT, line.keyword, CH, INT, line.arg_keyword, INT, VAL, INT};
    const int32_t values[] = {line.time, 0, 0, line.channel, 0, line.arg, 0, line.value};
    size_t i = 0;
    const char* p = start;
    while (*p != '\n') {
      const char* q = p;
      while (*q != ' ' && *q != '=' && *q != '\n') ++q;
      if (*q == '=') ++q;
      const std::string text(p, q);
      token_trace(trace_context, codes[i], text.c_str(), static_cast<int32_t>(text.size()), values[i], line_number);
      ++i;
      p = *q == ' ' ? q + 1 : q;
    }
    token_trace(trace_context, EOL, "\n", 1, 0, wrap_add(line_number, 1));
  }


  [[gnu::always_inline]] inline int16_t lex() {
    const int16_t code = scan_token();
    if (token_trace) [[unlikely]]
      token_trace(trace_context, code, yytext, yyleng, code == INT ? yylval : 0, lineno);
    return code;
  }

  // The window take_channel_lines reads: lex's own state must be the plain
  // one (no data state, no EOL to give again, no end of input: ready covers
  // the last two).
  bool channel_text_window(channel_text& text) {
    if (!ready || state != normal_state || want_data || !channel_lines_enabled) return false;
    text.first = buf + pos;
    text.end = buf + end;
    text.first_byte = held_byte;
    return true;
  }

  void trace_channel_line(const channel_line& line, const char* start, uint32_t taken_before) {
    buf[pos] = held_byte;
    trace_line_tokens(line, start, wrap_add(lineno, static_cast<int32_t>(taken_before)));
  }

  void channel_lines_taken(const char* after_last, uint32_t taken, const channel_line& last) {
    buf[pos] = held_byte;
    // The scanner now stands where lex leaves it after the last line's EOL.
    lineno = wrap_add(lineno, static_cast<int32_t>(taken - 1));
    yylval = last.has_value ? last.value : last.arg;
    line_end(buf + (after_last - 1 - buf));  // buf's own, writable pointer to the line end
  }

  void unread_token(int16_t code) {
    if (code != EOL || at_end || !ready) return;  // ENDINPUT comes again anyway
    eol_pending = true;
    ready = false;  // the rare case waits behind the test every call makes
  }
};

scanner_core& core(scanner& s) { return static_cast<scanner_core&>(s); }

}  // namespace

// Aligned to a cache line: where the linker happens to put its loops moved
// mtxasm's time on bench/'s mixed listing by 5%.
[[gnu::aligned(64)]] int16_t scanner::lex() { return core(*this).lex(); }
void scanner::unread_token(int16_t code) { core(*this).unread_token(code); }
bool scanner::channel_text_window(channel_text& text) { return core(*this).channel_text_window(text); }
void scanner::trace_channel_line(const channel_line& line, const char* start, uint32_t taken_before) {
  core(*this).trace_channel_line(line, start, taken_before);
}
void scanner::channel_lines_taken(const char* after_last, uint32_t taken, const channel_line& last) {
  core(*this).channel_lines_taken(after_last, taken, last);
}
uint64_t scanner::token_length() { return core(*this).token_length(); }
void scanner::append_token_text(std::string& out) { core(*this).append_token_text(out); }
void scanner::deleter::operator()(scanner* s) const { delete &core(*s); }

scanner_ptr make_scanner(const mtx::input& in, mf_diagnostics& diagnostics) {
  return scanner_ptr(new scanner_core(in, diagnostics));
}
