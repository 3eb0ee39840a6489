// JSON string escaping: quotes, backslashes and control characters escaped,
// valid UTF-8 copied as it is, every other byte written as \udcXX.
#include "batch/json.h"


namespace {

// Length of the valid UTF-8 sequence at p (at most n bytes), or 0 when none
// starts there. Valid means what a strict decoder takes: no overlong forms,
// no surrogates (ED A0-BF), nothing above U+10FFFF (F4 90 and up).
size_t utf8_length(const unsigned char* p, size_t n) {
  const unsigned char b = p[0];
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b < 0x80) return 1;
  if (b < 0xC2) return 0;  // continuation byte, or overlong C0/C1
  if (b < 0xE0) {
    len = 2;
  } else if (b < 0xF0) {
    len = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b < 0xF5) {
    len = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (n < len || p[1] < lo || p[1] > hi) return 0;
  for (size_t i = 2; i < len; ++i)
    if ((p[i] & 0xC0) != 0x80) return 0;
  return len;
}

constexpr char hex_digits[] = "0123456789abcdef";

void append_u_escape(std::string& out, const char* prefix, unsigned char b) {
  out += prefix;
  out += hex_digits[b >> 4];
  out += hex_digits[b & 0x0F];
}

}  // namespace

void append_json_string(std::string& out, std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  out += '"';
  for (size_t i = 0; i < n;) {
    const unsigned char b = p[i];
    if (b >= 0x80) {
      const size_t len = utf8_length(p + i, n - i);
      if (len == 0) {
        append_u_escape(out, "\\udc", b);
        ++i;
      } else {
        out.append(bytes.data() + i, len);
        i += len;
      }
      continue;
    }
    switch (b) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (b < 0x20) {
          append_u_escape(out, "\\u00", b);
        } else {
          out += static_cast<char>(b);
        }
    }
    ++i;
  }
  out += '"';
}
