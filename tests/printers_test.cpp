// The data printers' fold arithmetic, measured as the number of bytes or
// characters on each printed line, and note_text for every key a byte holds.
// Whole event lines are checked through the program in lister_test.
#include <gtest/gtest.h>

#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "lister/lister.h"
#include "lister/printers.h"
#include "support.h"

namespace {

// What a printer call writes on a fresh lister, through its output buffer.
template <typename F>
std::string printed(int16_t width, F print) {
  mtx::list_options options;
  options.fold = width;
  lister L(options);
  std::string s;
  L.out.sink = mtx::output::to_memory(s);
  print(L);
  L.out.flush();
  return s;
}

// Items per printed line: hex bytes, or string characters (escapes count 1).
std::vector<int> items_per_line(const std::string& text, bool hex) {
  std::vector<int> counts{0};
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\' && i + 1 < text.size() && text[i + 1] == '\n') {
      counts.push_back(0);
      i += 2;  // the line end and the tab
      continue;
    }
    if (hex) {
      if (std::isxdigit(static_cast<unsigned char>(c)) && (i == 0 || !std::isxdigit(static_cast<unsigned char>(text[i - 1]))))
        ++counts.back();
    } else if (c != '"' && c != '\n') {
      if (c == '\\') i += text[i + 1] == 'x' ? 3 : 1;
      ++counts.back();
    }
  }
  return counts;
}

struct fold_case {
  int16_t width;
  int bytes;
  std::vector<int> hex_lines;     // bytes per line of print_hex
  std::vector<int> string_lines;  // characters per line of print_string (plain letters)
};

const fold_case fold_cases[] = {
    {0, 200, {200}, {200}},
    {80, 60, {19, 23, 18}, {55, 5}},
    {80, 200, {19, 23, 23, 23, 23, 23, 23, 23, 20}, {55, 67, 67, 11}},
    {26, 5, {1, 4}, {1, 4}},  // column 25, then 28: one item before the first fold
    {25, 3, {0, 3}, {0, 3}},  // folds before the first byte
    {14, 3, {0, 1, 1, 1}, {0, 1, 1, 1}},
    {-3, 2, {0, 1, 1}, {0, 1, 1}},
    {32767, 11000, {10914, 86}, {11000}},
};

TEST(Printers, FoldPositions) {
  for (const fold_case& c : fold_cases) {
    SCOPED_TRACE("width " + std::to_string(c.width) + ", " + std::to_string(c.bytes) + " bytes");
    const std::vector<uint8_t> data(static_cast<size_t>(c.bytes), 'a');
    const uint32_t n = static_cast<uint32_t>(data.size());
    EXPECT_EQ(items_per_line(printed(c.width, [&](lister& L) { print_hex(L, data.data(), n); }), true), c.hex_lines);
    EXPECT_EQ(items_per_line(printed(c.width, [&](lister& L) { print_string(L, data.data(), n); }), false), c.string_lines);
  }
}

TEST(Printers, EmptyData) {
  EXPECT_EQ(printed(80, [](lister& L) { print_hex(L, nullptr, 0); }), "\n");
  EXPECT_EQ(printed(-1, [](lister& L) { print_string(L, nullptr, 0); }), "\"\"\n");
}

TEST(Printers, EscapesFoldByTheirWidth) {
  // Column 25 + 4 per escape: the fold comes after the third one at width 37.
  const uint8_t data[] = {0x01, 0x02, 0x03, 0x04, 0x20};
  EXPECT_EQ(printed(37, [&](lister& L) { print_string(L, data, 5); }), "\"\\x01\\x02\\x03\\\n\t\\x04 \"\n");
  const uint8_t blank[] = {0x41, 0x20, 0x20};
  EXPECT_EQ(printed(26, [&](lister& L) { print_string(L, blank, 3); }), "\"A\\\n\t\\  \"\n");
}

TEST(Printers, SixDigitsExact) {
  for (uint32_t v = 0; v < 1000000; ++v) {
    const digit_pairs_of_six d = split_six_digits(v);
    if (d.pairs[0] != v / 10000 || d.pairs[1] != v / 100 % 100 || d.pairs[2] != v % 100) {
      ADD_FAILURE() << v;
      break;
    }
  }
}

// put_decimal's word of digits and its length, and put_number, against
// std::to_chars: every value below 10^6, each side of every power of ten, a
// spread up to 10^8, and the values past it (negative ones too) that go by
// std::to_chars.
TEST(Printers, DecimalsAsToChars) {
  std::vector<int32_t> values;
  for (int32_t v = 0; v < 1000000; ++v) values.push_back(v);
  for (int64_t p = 1; p <= 10000000000; p *= 10)
    for (int64_t d = -2; d <= 2; ++d)
      if (p + d >= INT32_MIN && p + d <= INT32_MAX) values.push_back(static_cast<int32_t>(p + d));
  for (uint32_t v = 1000000; v < 100000000; v += 9973) values.push_back(static_cast<int32_t>(v));
  for (const int32_t v : {INT32_MAX, INT32_MIN, -1, -10, -99999999}) values.push_back(v);
  for (const int32_t v : values) {
    char want[16], got[16];
    const size_t n = static_cast<size_t>(std::to_chars(want, want + 16, v).ptr - want);
    const size_t m = static_cast<size_t>(put_decimal(got, v) - got);
    if (std::string(want, n) != std::string(got, m)) {
      ADD_FAILURE() << v << " printed as " << std::string(got, m);
      break;
    }
    // put_number, with its table and its split at 100, the same.
    const size_t k = static_cast<size_t>(put_number(got, v) - got);
    if (std::string(want, n) != std::string(got, k)) {
      ADD_FAILURE() << v << " printed by put_number as " << std::string(got, k);
      break;
    }
  }
}

// The tick prefix, reused while the tick stays and patched in its last two
// digits while they do not wrap: through steps that keep the pair, wrap it,
// go back, and through the ranges where it is built as one word and not.
TEST(Printers, TickPrefixes) {
  const int32_t ticks[] = {0,    0,    5,    9,    10,   11,   11,      98,       99,       100,
                           101,  199,  200,  5,    10,   95,   99,      1009,     1090,     1099,
                           1100, 9999, 1,    12,   13,   9999998, 9999999, 10000000, 10000000, 10000001,
                           0,    -1,   -1,   -100, -98,  INT32_MAX, INT32_MIN, 12, 0};
  std::string want, got;
  lister L{mtx::list_options{}};
  for (const int32_t t : ticks) {
    want += std::to_string(t) + " ";
    L.reader.track_time = t;
    char line[32];
    got.append(line, put_tick_prefix(L, line));
  }
  EXPECT_EQ(got, want);
}

// Bytes of the valid UTF-8 sequence at p that -u prints as it is: the code
// point decoded bit by bit and checked against the ranges (shortest form, no
// surrogate, at most U+10FFFF, no C1 control); 0 for anything else.
size_t utf8_reference(const uint8_t* p, size_t left) {
  const size_t length = p[0] >= 0xF0 ? 4 : p[0] >= 0xE0 ? 3 : p[0] >= 0xC0 ? 2 : 0;
  if (length == 0 || p[0] >= 0xF8 || length > left) return 0;
  uint32_t cp = p[0] & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (p[k] & 0x3F);
  }
  const uint32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < shortest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp <= 0x9F) return 0;
  return length;
}

TEST(Printers, RawUtf8) {
  // Every lead byte with every second byte, then a continuation byte or not,
  // and one more continuation byte: what is printed raw is exactly the valid
  // sequences; every other byte prints as without -u.
  std::vector<std::vector<uint8_t>> inputs;
  for (int lead = 0; lead < 256; ++lead)
    for (int second = 0; second < 256; ++second)
      for (const uint8_t third : {0x80, 0xBF, 0x41})
        inputs.push_back({static_cast<uint8_t>(lead), static_cast<uint8_t>(second), third, 0x80});
  std::vector<std::string> plain(256);  // each byte as printed without -u
  for (int b = 0; b < 256; ++b) {
    const uint8_t byte = static_cast<uint8_t>(b);
    const std::string line = printed(0, [&](lister& L) { print_string(L, &byte, 1); });
    plain[b] = line.substr(1, line.size() - 3);
  }
  const std::string all = printed(0, [&](lister& L) {
    L.raw_utf8 = true;
    for (const auto& in : inputs) print_string(L, in.data(), static_cast<uint32_t>(in.size()));
  });
  size_t pos = 0;
  for (const auto& in : inputs) {
    std::string want = "\"";
    for (size_t i = 0; i < in.size();) {
      const size_t n = utf8_reference(in.data() + i, in.size() - i);
      if (n > 0) {
        want.append(reinterpret_cast<const char*>(in.data() + i), n);
        i += n;
      } else {
        want += plain[in[i++]];
      }
    }
    want += "\"\n";
    const std::string got = all.substr(pos, want.size());
    pos += want.size();
    if (got != want) {
      ADD_FAILURE() << testing::PrintToString(in) << ": " << testing::PrintToString(got) << " wanted "
                    << testing::PrintToString(want);
      break;
    }
  }
  EXPECT_EQ(pos, all.size());
}

TEST(Printers, NoteText) {
  static const char* const names[] = {"c", "c#", "d", "d#", "e", "f", "f#", "g", "g#", "a", "a#", "b"};
  for (int k = 0; k < 256; ++k) {
    SCOPED_TRACE(k);
    lister L{mtx::list_options{}};
    EXPECT_EQ(note_text(L, static_cast<uint8_t>(k)), std::to_string(k));
    L.note_names = true;
    EXPECT_EQ(note_text(L, static_cast<uint8_t>(k)), names[k % 12] + std::to_string(k / 12));
  }
}

}  // namespace
