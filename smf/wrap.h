// Two's-complement arithmetic on the fixed widths the file format and the text
// format use. Signed overflow is undefined in C++, so every sum, difference and
// product is taken in the unsigned type of the same width and cast back.
#pragma once
#include <cstdint>

constexpr int32_t wrap_add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
constexpr int32_t wrap_sub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
constexpr int32_t wrap_mul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
// Truncating division. INT32_MIN / -1 overflows: its wrapped result is
// INT32_MIN with remainder 0. A zero divisor yields 0; callers never pass one.
constexpr int32_t wrap_div(int32_t a, int32_t b) {
  if (b == 0) return 0;
  if (b == -1) return wrap_sub(0, a);
  return a / b;
}
constexpr int32_t wrap_rem(int32_t a, int32_t b) {
  if (b == 0 || b == -1) return 0;
  return a % b;
}
// The low 16 bits read as signed (C++20 defines the narrowing as modulo).
constexpr int16_t low16(int32_t v) { return static_cast<int16_t>(v); }
constexpr int16_t wrap_mul16(int16_t a, int16_t b) { return low16(wrap_mul(a, b)); }
constexpr int16_t wrap_div16(int16_t a, int16_t b) { return low16(wrap_div(a, b)); }
