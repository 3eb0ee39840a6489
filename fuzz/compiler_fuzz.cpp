// Fuzzes the whole compiler on arbitrary text: diagnostics and exit status 0
// or 1, never a crash, hang or leak. The first byte picks -r.
#include <cstdint>
#include <string>
#include <vector>

#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::vector<std::string> flags = picked_flags(data[0], {"-r"});
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string smf;
  const int status = compile_text(text, flags, smf);
  if (status != 0 && status != 1) __builtin_trap();
  return 0;
}
