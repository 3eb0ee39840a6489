// The listing's output buffer: every line is built in place with the emitters
// below, and the buffer goes to the output stream in 64 KiB blocks, so a line
// costs a few stores and no stdio call. Choosing the stream is the driver's job.
#pragma once
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

constexpr size_t out_block = size_t{1} << 16;
// Room past out_block: a line starts only below out_block (out_room), and no
// fixed-form line, nor one byte of hex or string data, needs more than this.
constexpr size_t out_slack = 1024;

alignas(64) extern char out_buf[out_block + out_slack];
extern char* out_pos;
extern FILE* out_stream;  // where out_flush writes; stdout unless the driver says otherwise

// Hands the buffered bytes to out_stream (errors stay on the stream).
void out_flush();
// Drops the buffered bytes (a harness reset).
void out_discard();

inline void out_room() {
  if (out_pos >= out_buf + out_block) out_flush();
}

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

inline void emit_char(char c) { *out_pos++ = c; }
inline void emit_text(const char* s, size_t n) {
  std::memcpy(out_pos, s, n);
  out_pos += n;
}
template <size_t N>
inline void emit_fixed(const fixed_text<N>& t) {
  std::memcpy(out_pos, t.text, N);
  out_pos += t.length;
}
inline void emit_decimal(int32_t v) { out_pos = std::to_chars(out_pos, out_pos + 11, v).ptr; }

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
inline void emit_number(int32_t v) {
  if (static_cast<uint32_t>(v) < 256) {
    emit_fixed(byte_decimals[v]);
  } else {
    emit_decimal(v);
  }
}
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

inline void emit_hex2(uint8_t b) {
  static constexpr char hex_digits[] = "0123456789abcdef";
  out_pos[0] = hex_digits[b >> 4];
  out_pos[1] = hex_digits[b & 0x0F];
  out_pos += 2;
}
