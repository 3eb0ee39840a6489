// The output buffer behind lister/output.h and its blocks to the call's output.
#include "lister/output.h"


#include <cstdlib>
#include <new>

#include "smf/descriptor.h"
#include "smf/diagnostics.h"

listing_output::listing_output() {
  // On a cache line's start: where the lines' 16-byte stores fall against
  // cache lines then no longer moves with the other data of the program
  // (bench/run.sh: up to 20% of the listing).
  buf = static_cast<char*>(std::aligned_alloc(64, out_block + out_slack));
  if (!buf) throw std::bad_alloc();
  pos = buf;
}

listing_output::~listing_output() { std::free(buf); }

void listing_output::send(const char* bytes, size_t n) {
  if (n == 0 || failed) return;
  switch (sink.kind) {
    case mtx::output::to::memory:
      sink.memory->append(bytes, n);
      return;
    case mtx::output::to::descriptor:
      if (!write_all(sink.fd, bytes, n)) failed = true;
      return;
    case mtx::output::to::callback:
      switch (sink.write(sink.context, reinterpret_cast<const uint8_t*>(bytes), n)) {
        case mtx::output::write_result::ok: return;
        case mtx::output::write_result::failed: failed = true; return;
        case mtx::output::write_result::stop: mf_stop_run(1);
      }
      return;
  }
}

void listing_output::write_block() {
  send(buf, out_block);
  const size_t rest = static_cast<size_t>(pos - (buf + out_block));
  std::memmove(buf, buf + out_block, rest);
  pos = buf + rest;
}

void listing_output::flush() {
  const size_t n = static_cast<size_t>(pos - buf);
  pos = buf;
  send(buf, n);
}

char* put_decimal(char* o, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  if (u >= below_eight_digits) return std::to_chars(o, o + 11, v).ptr;
  const int length = decimal_length(u);
  store_word(o, decimal_word(u, length));
  return o + length;
}
