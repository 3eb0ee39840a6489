// Fuzzes the reader's two ways through the input: channel events taken
// whole from the input block, and every byte through the source's getc. The same
// bytes listed from one block, byte by byte (blocks of 1, where no event
// fits), and in blocks whose ends fall anywhere (mid-event, mid-delta)
// must give the same listing, the same diagnostics and the same status.
// Each input is checked once more with its middle byte's top bit set: where
// that byte is a channel message's data byte, both ways must stop at it
// alike (with -k, clamp it alike).
// The first byte picks the flags, the second the size of the small blocks.
#include <cstdint>
#include <string>
#include <vector>

#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t pick = data[0];
  std::vector<std::string> flags;
  if (pick & 1) flags.push_back("-n");
  if (pick & 2) flags.push_back("-v");
  if (pick & 4) flags.push_back("-b");
  if (pick & 8) flags.push_back("-m");
  // -k and -s read the input twice, from the blocks in memory too.
  if (pick & 16) flags.push_back("-k");
  if (pick & 32) flags.push_back("-s");
  if (pick & 64) flags.push_back("-f40");
  if (pick & 128) flags.push_back("-u");
  const size_t small_block = 2 + data[1] % 24;
  const uint8_t* smf = data + 2;
  const size_t n = size - 2;

  const auto check = [&](const uint8_t* bytes) {
    std::string whole, whole_err;
    const int status = list_bytes(bytes, n, flags, whole, whole_err, 0);
    if (status != 0 && status != 1) __builtin_trap();
    for (const size_t block : {size_t{1}, small_block}) {
      std::string out, err;
      if (list_bytes(bytes, n, flags, out, err, block) != status || out != whole || err != whole_err)
        __builtin_trap();
    }
  };
  check(smf);
  if (n > 0 && smf[n / 2] < 0x80) {
    std::vector<uint8_t> high(smf, smf + n);
    high[n / 2] |= 0x80;
    check(high.data());
  }
  return 0;
}
