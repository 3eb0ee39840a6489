// Fuzzes the reader and the lister: the first byte picks the flags (and the
// input's size two more), the rest is the file. Any input must end in a
// listing or a diagnostic, never a crash.
#include <cstdint>
#include <string>
#include <vector>

#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t pick = data[0];
  std::vector<std::string> flags = picked_flags(pick, {"-n", "-v", "-b", "-m"});
  if (pick & 16) flags.push_back("-f" + std::to_string((pick >> 5) * 12));
  // The flag byte is full: times in seconds and raw UTF-8 go by the size.
  if (size % 3 == 0) flags.push_back("-s");
  if (size % 5 == 0) flags.push_back("-u");
  std::string listing;
  const int status = list_bytes(data + 1, size - 1, flags, listing);
  if (status != 0 && status != 1) __builtin_trap();
  return 0;
}
