// The listing's output buffer: every line is built in place with the emitters
// below, and the buffer goes to the call's output in whole blocks of 128 KiB,
// so a line costs a few stores and a block one write.
#pragma once
#include <array>
#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "mtx/mtx.h"

// One write per block, filled to the byte: a write of less would cost the
// kernel as much as a full one (strace -c on the 40 MB file: 2,300 writes).
constexpr size_t out_block = size_t{1} << 17;
// Room past out_block: a line starts only below out_block (room), and no
// fixed-form line, nor one byte of hex or string data, needs more than this.
constexpr size_t out_slack = 1024;

template <size_t N>
struct fixed_text;

struct listing_output {
  char* pos = nullptr;
  char* buf = nullptr;  // out_block + out_slack bytes on a cache line's start
  mtx::output sink;
  // The sink failed (a full disk, a callback's failed): the rest is dropped
  // and the run ends with an output failure.
  bool failed = false;

  listing_output();  // the buffer; std::bad_alloc without memory
  ~listing_output();
  listing_output(const listing_output&) = delete;
  listing_output& operator=(const listing_output&) = delete;

  void room() {
    if (pos >= buf + out_block) [[unlikely]]
      write_block();
  }
  // The first out_block bytes to the sink, the rest moved to the start.
  void write_block();
  // Every byte held to the sink (before a diagnostic, and at the end). A sink
  // that answers stop ends the run (mf_stop_run).
  void flush();

  inline void emit_char(char c);
  inline void emit_text(const char* s, size_t n);
  template <size_t N>
  inline void emit_fixed(const fixed_text<N>& t);
  inline void emit_decimal(int32_t v);
  inline void emit_number(int32_t v);
  inline void emit_hex2(uint8_t b);

 private:
  void send(const char* bytes, size_t n);
};

// A short text padded to N bytes, copied whole and advanced by its length:
// one fixed-size copy instead of a length-driven loop. Every table of
// ready-made texts (keywords, decimals, note names, escapes) is made of these.
template <size_t N>
struct fixed_text {
  char text[N];
  uint8_t length;
  constexpr void add(char c) { text[length++] = c; }
};
using piece = fixed_text<16>;
constexpr piece make_piece(const char* s) {
  piece p{};
  while (s[p.length] && p.length < sizeof p.text) p.add(s[p.length]);
  return p;
}

// Each emitter comes in two forms: put_* writes at a cursor and returns the
// cursor past its text, emit_* writes at the output's pos. A printer of many pieces
// keeps its line's cursor in a local variable and stores pos once: each
// emit_* must store pos and the next load it again, as a byte store may
// alias it (bench/run.sh: the channel lines built through the output's pos made the
// plain listing 6% slower on the 40 MB file and on the one-track dense one).
inline char* put_char(char* o, char c) {
  *o = c;
  return o + 1;
}
inline char* put_text(char* o, const char* s, size_t n) {
  std::memcpy(o, s, n);
  return o + n;
}
template <size_t N>
inline char* put_fixed(char* o, const fixed_text<N>& t) {
  std::memcpy(o, t.text, N);
  return o + t.length;
}

// Text held in a 64-bit word: its first byte is the word's lowest, so that
// shifts and masks work the same on every machine; store_word puts the bytes
// in that order into memory.
inline void store_word(char* o, uint64_t text) {
  if constexpr (std::endian::native == std::endian::big) text = __builtin_bswap64(text);
  std::memcpy(o, &text, sizeof text);
}

// The eight decimal digits of v < 10^8, leading zeros included, one per
// byte in the order they print (values 0-9, in a word as store_word has
// it): v is split into two halves of four digits, each of those into two
// pairs, each pair into two digits, all lanes of one 64-bit word at once, by
// multiplications for the divisions (x * 10486 >> 20 is x / 100 for
// x < 10^4, x * 103 >> 10 is x / 10 for x < 100), with no loop and no digit
// count. std::to_chars in its place makes the plain listing 3% slower
// (bench/run.sh, 40 MB and dense files), now that most tick prefixes are
// reused (tick_prefix); tests/printers_test.cpp checks it against std::to_chars.
constexpr uint64_t eight_digits(uint32_t v) {
  uint64_t x = v / 10000 | uint64_t{v % 10000} << 32;
  uint64_t y = (x * 10486 >> 20) & 0x0000007F0000007F;
  x = y | (x - y * 100) << 16;
  y = (x * 103 >> 10) & 0x000F000F000F000F;
  return y | (x - y * 10) << 8;
}
constexpr uint32_t below_eight_digits = 100000000;

// Digits of v < 10^8 (1 for 0), from its bit width: a short computation of
// its own, so that the cursor moves on while eight_digits is still under way
// (taken from the digits, the length ended their chain of multiplications;
// this and the prefix kept as one word took 13% off the plain listing on the
// 40 MB file together, bench/run.sh).
// (A table in static storage: one local to the function was copied to the
// stack on every call.)
inline constexpr uint32_t decimal_powers[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
constexpr int decimal_length(uint32_t v) {
  // bit width x 1233 / 4096 is below log10(v + 1) by at most 1.
  const int guess = std::bit_width(v | 1) * 1233 >> 12;
  return guess + ((v | 1) >= decimal_powers[guess]);  // 0 has one digit too
}

// The digits of v < 10^8 as text in the first `length` bytes of a word; the
// bytes after them are zero.
constexpr uint64_t decimal_word(uint32_t v, int length) {
  return (eight_digits(v) + 0x3030303030303030) >> (8 * (8 - length));
}

// A decimal number: below 10^8 (every tick count of a real file and every
// data value) as one word; others through std::to_chars. Out of line: the
// channel lines rarely need it, and inlined into every printer it made
// their code twice as large.
char* put_decimal(char* o, int32_t v);

// The two digits of 0-99 as the first two bytes of a word.
constexpr std::array<uint16_t, 100> make_digit_pair_words() {
  std::array<uint16_t, 100> t{};
  for (int v = 0; v < 100; ++v) t[v] = static_cast<uint16_t>(('0' + v / 10) | ('0' + v % 10) << 8);
  return t;
}
inline constexpr std::array<uint16_t, 100> digit_pair_words = make_digit_pair_words();

inline void listing_output::emit_char(char c) { pos = put_char(pos, c); }
inline void listing_output::emit_text(const char* s, size_t n) { pos = put_text(pos, s, n); }
template <size_t N>
inline void listing_output::emit_fixed(const fixed_text<N>& t) {
  pos = put_fixed(pos, t);
}
inline void listing_output::emit_decimal(int32_t v) { pos = put_decimal(pos, v); }

// Decimal texts of 0-255: data bytes, channels and notes print from here.
using byte_text = fixed_text<4>;
constexpr std::array<byte_text, 256> make_byte_decimals() {
  std::array<byte_text, 256> t{};
  for (int v = 0; v < 256; ++v) {
    byte_text& e = t[v];
    if (v >= 100) e.add(static_cast<char>('0' + v / 100));
    if (v >= 10) e.add(static_cast<char>('0' + v / 10 % 10));
    e.add(static_cast<char>('0' + v % 10));
  }
  return t;
}
inline constexpr std::array<byte_text, 256> byte_decimals = make_byte_decimals();
// Data values: a byte from the table; up to 25,599 (pitch bends) as the
// table's text of v / 100 and the two digits of v % 100, one division by a
// constant and two loads instead of the digit word's chain (bench/run.sh: 5%
// of the plain listing on the 40 MB file, where a fifth of the lines are
// pitch bends). Only numbers past that go to put_decimal.
inline char* put_number(char* o, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  if (u < 256) return put_fixed(o, byte_decimals[u]);
  if (u < 25600) {
    o = put_fixed(o, byte_decimals[u / 100]);  // 2 or more: no leading zero
    uint16_t pair = digit_pair_words[u % 100];
    if constexpr (std::endian::native == std::endian::big) pair = __builtin_bswap16(pair);
    std::memcpy(o, &pair, sizeof pair);
    return o + 2;
  }
  return put_decimal(o, v);
}
inline void listing_output::emit_number(int32_t v) { pos = put_number(pos, v); }
// A number below 10^6 as three pairs of decimal digits (0-99 each), from a
// 32.32 fixed-point fraction: v / 10^4 rounded up, then times 100 twice.
// Three multiplications instead of three divisions, exact for every v
// (tests/printers_test.cpp tries them all).
struct digit_pairs_of_six {
  uint8_t pairs[3];
};
constexpr digit_pairs_of_six split_six_digits(uint32_t v) {
  uint64_t y = uint64_t{v} * 429497;  // ceil(2^32 / 10^4)
  const uint8_t first = static_cast<uint8_t>(y >> 32);
  y = (y & 0xFFFFFFFF) * 100;
  const uint8_t second = static_cast<uint8_t>(y >> 32);
  y = (y & 0xFFFFFFFF) * 100;
  return {{first, second, static_cast<uint8_t>(y >> 32)}};
}

inline void listing_output::emit_hex2(uint8_t b) {
  static constexpr char hex_digits[] = "0123456789abcdef";
  pos[0] = hex_digits[b >> 4];
  pos[1] = hex_digits[b & 0x0F];
  pos += 2;
}
