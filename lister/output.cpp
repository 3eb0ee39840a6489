// The output buffer behind lister/output.h and its flush to the stream.
#include "lister/output.h"

// On a cache line's start: where the lines' 16-byte stores fall against
// cache lines then no longer moves with the other data of the program
// (bench/run.sh: up to 20% of the listing).
alignas(64) char out_buf[out_block + out_slack];
char* out_pos = out_buf;
FILE* out_stream = stdout;

void out_flush() {
  const size_t n = static_cast<size_t>(out_pos - out_buf);
  if (n) std::fwrite(out_buf, 1, n, out_stream);  // one call per 64 KiB block: locking is no cost here
  out_pos = out_buf;
}

void out_discard() { out_pos = out_buf; }

char* put_decimal(char* o, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  if (u >= below_eight_digits) return std::to_chars(o, o + 11, v).ptr;
  const int length = decimal_length(u);
  store_word(o, decimal_word(u, length));
  return o + length;
}
