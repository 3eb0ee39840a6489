// The recogniser of channel lines exactly as mtxdis prints them, and the
// loop that hands them to the compiler straight from the scanner's buffer.
// A header, so that the compiler's step and the recogniser are inlined into
// one loop: through a pointer to the step, a call per line, mtxasm took 6%
// more time on bench/'s mixed listing (alternated runs, 2026-12-26).
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "compiler/scanner.h"
#include "smf/channel_keywords.h"

namespace channel_lines {

// The line is read straight from the buffer. Its keyword with "ch=" after
// it is one masked compare of the eight bytes at p. The digits are read one
// by one: counted and converted eight at a time with word arithmetic they
// were no faster and up to 20% slower on bench/'s listings (alternated
// runs, 2026-12-25); a listing's numbers are short.
static_assert(std::endian::native == std::endian::little, "the words below are read little-endian");

inline uint64_t word_at(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// 1 to `most` digits at p, then not a digit; advances p past them.
[[gnu::always_inline]] inline bool number_at(const char*& p, uint32_t most, int32_t& value) {
  const char* const start = p;
  uint32_t v = 0;
  for (uint8_t d; (d = static_cast<uint8_t>(*p - '0')) < 10; ++p) v = v * 10 + d;
  if (p == start || static_cast<uint32_t>(p - start) > most) return false;  // no digit, or too many to add up
  value = static_cast<int32_t>(v);
  return true;
}

// The first n bytes of w, as a number to compare with a spelling.
constexpr uint64_t first_bytes(uint64_t w, uint32_t n) { return n == 8 ? w : w & ((uint64_t{1} << (8 * n)) - 1); }
constexpr uint64_t spelling(std::string_view text) {
  uint64_t w = 0;
  for (size_t i = text.size(); i-- > 0;) w = w << 8 | static_cast<uint8_t>(text[i]);
  return w;
}
static_assert(spelling("On") == 0x6E4F);

// A listed channel line's head: its keyword as printed, a blank and "ch=",
// read as one word.
struct head_form {
  uint64_t text;
  uint32_t length;
  int16_t code;
};
constexpr head_form head_of(uint8_t status) {
  const std::string_view keyword = channel_keyword_of(status).keyword[short_form];
  const size_t length = keyword.size() + 1 + channel_label.size() + 1;
  if (length > 8) throw "a listed head longer than a word";
  const uint64_t head = spelling(keyword) | uint64_t{' '} << (8 * keyword.size()) |
                        spelling(channel_label) << (8 * (keyword.size() + 1)) |
                        uint64_t{'='} << (8 * (length - 1));
  return {head, static_cast<uint32_t>(length), static_cast<int16_t>(status)};
}
static_assert(head_of(ON).text == spelling("On ch=") && head_of(ON).length == 6);
static_assert(head_of(PRCH).text == spelling("PrCh ch=") && head_of(PRCH).length == 8);

// The letter the shortcut tells the keywords apart by: the second after a
// 'P', else the first; On and Off share theirs, told apart by "On ".
constexpr char dispatch_letter(uint8_t status) {
  const std::string_view k = channel_keyword_of(status).keyword[short_form];
  return k[0] == 'P' ? k[1] : k[0];
}
static_assert(dispatch_letter(ON) == 'O' && dispatch_letter(OFF) == 'O' && dispatch_letter(CHPR) == 'C' &&
              dispatch_letter(POPR) == 'o' && dispatch_letter(PAR) == 'a' && dispatch_letter(PB) == 'b' &&
              dispatch_letter(PRCH) == 'r');
static_assert(channel_keyword_of(ON).keyword[short_form] == "On" &&
              channel_keyword_of(OFF).keyword[short_form].substr(0, 2) == "Of");

// The channel keyword, its blank and "ch=" at p, spelled as printed.
[[gnu::always_inline]] inline int16_t channel_keyword_at(const char*& p) {
  const uint64_t w = word_at(p);
  static constexpr head_form on = head_of(ON), off = head_of(OFF), popr = head_of(POPR), par = head_of(PAR),
                             pb = head_of(PB), prch = head_of(PRCH), chpr = head_of(CHPR);
  const head_form* f;
  switch (p[0] == 'P' ? p[1] : p[0]) {  // O, C, or the second letter after P
    case 'O': f = first_bytes(w, 3) == spelling("On ") ? &on : &off; break;
    case 'C': f = &chpr; break;
    case 'o': f = &popr; break;
    case 'a': f = &par; break;
    case 'b': f = &pb; break;
    case 'r': f = &prch; break;
    default: return 0;
  }
  if (first_bytes(w, f->length) != f->text) return 0;
  p += f->length;
  return f->code;
}

// The short labels of the arguments, one letter each, as the switch below reads them.
constexpr bool short_labels_are_letters() {
  for (const channel_keyword& k : channel_keywords) {
    if (k.first_label[short_form].size() != 1) return false;
    if (k.second != channel_argument::none && k.second_label[short_form] != "v") return false;
  }
  return channel_keyword_of(ON).first_label[short_form] == "n" && channel_keyword_of(PAR).first_label[short_form] == "c" &&
         channel_keyword_of(PRCH).first_label[short_form] == "p" && channel_keyword_of(PB).first_label[short_form] == "v";
}
static_assert(short_labels_are_letters());

// The keyword of a channel message's second argument, as printed.
[[gnu::always_inline]] inline int16_t arg_keyword_at(const char*& p) {
  if (p[1] != '=') return 0;
  int16_t code;
  switch (p[0]) {
    case 'n': code = NOTE; break;
    case 'v': code = VAL; break;
    case 'c': code = CON; break;
    case 'p': code = PROG; break;
    default: return 0;
  }
  p += 2;
  return code;
}

// The longest line channel_line_at takes, 9 + 1 + 8 + 2 + 1 + 2 + 5 + 1
// + 2 + 5 + 1 bytes, and a word read from its end.
constexpr size_t longest_channel_line = 37 + sizeof(uint64_t);

// One line at p (its first byte `first`), its line end included, as a
// channel_line; returns its line end, or null when the line is anything
// else. Every word read lies in the text: the caller keeps
// longest_channel_line bytes before its end.
[[gnu::always_inline]] inline const char* channel_line_at(const char* p, char first, channel_line& line) {
  const char* const start = p;
  uint32_t time = static_cast<uint8_t>(first - '0');
  if (time > 9) return nullptr;
  for (uint8_t d; (d = static_cast<uint8_t>(*++p - '0')) < 10;) time = time * 10 + d;  // wraps past 9 digits
  if (p - start > 9) return nullptr;  // ten digits: "Number too large", or past the sign bit
  if (*p++ != ' ') return nullptr;
  line.time = static_cast<int32_t>(time);
  if (!(line.keyword = channel_keyword_at(p))) return nullptr;
  // One or two digits: a branch that stays predictable, as a track keeps
  // its channel, is cheaper here than the word's arithmetic.
  const uint32_t tens = static_cast<uint8_t>(p[0] - '0'), ones = static_cast<uint8_t>(p[1] - '0');
  if (tens > 9) return nullptr;
  if (ones <= 9) {
    line.channel = static_cast<int16_t>(tens * 10 + ones);
    p += 2;
  } else {
    line.channel = static_cast<int16_t>(tens);
    p += 1;
  }
  if (*p++ != ' ') return nullptr;
  if (!(line.arg_keyword = arg_keyword_at(p)) || !number_at(p, 5, line.arg)) return nullptr;
  line.has_value = *p == ' ';
  if (line.has_value) {
    if (p[1] != 'v' || p[2] != '=') return nullptr;
    p += 3;
    if (!number_at(p, 5, line.value)) return nullptr;
  }
  return *p == '\n' ? p : nullptr;
}

}  // namespace channel_lines

// Reads lines straight from the buffer rather than token by token: 10.05
// million of the 10.09 million lines of bench/'s mixed listing are channel
// messages, and yylex took 67% of mtxasm's profile on their 86 million
// tokens (perf, 2026-12-25). Every test that fails leaves the line to
// lex, so the scanner's rules stay the one definition of what a line means;
// fuzz/channel_line_fuzz.cpp compiles every input both ways and requires
// the same tokens, bytes and diagnostics. A run of lines is taken in one
// call, the scanner's state written back once: a quarter less time than a
// call per line (alternated runs on the mixed listing).
template <class Compile>
uint32_t take_channel_lines(scanner& s, Compile compile) {
  using namespace channel_lines;
  channel_text text;
  if (!s.channel_text_window(text)) return 0;
  // `compile` writes events, never scans: the buffer stays where it is.
  const bool tracing = s.token_trace != nullptr;
  const char* p = text.first;
  uint32_t taken = 0;
  channel_line line;
  // Near the end of the text read so far the line is left to lex, which reads on.
  while (static_cast<size_t>(text.end - p) >= longest_channel_line) {
    // The first line's first byte is under the last token's NUL.
    const char* const nl = channel_line_at(p, taken == 0 ? text.first_byte : *p, line);
    if (!nl || !compile(line)) break;
    if (tracing) [[unlikely]]
      s.trace_channel_line(line, p, taken);
    ++taken;
    p = nl + 1;
  }
  if (taken > 0) s.channel_lines_taken(p, taken, line);
  return taken;
}
