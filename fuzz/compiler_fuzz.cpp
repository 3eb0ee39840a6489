// Fuzzes the whole compiler on arbitrary text: diagnostics and exit status 0
// or 1, never a crash, hang or leak. The first byte picks -r. A compile that
// holds no comment or numeral longer than a byte gives the same file and
// messages.
#include <cstdint>
#include <string>
#include <vector>

#include "compiler/run.h"
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::vector<std::string> flags = picked_flags(data[0], {"-r"});
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string smf, err;
  const int status = compile_text(text, flags, smf, err);
  if (status != 0 && status != 1) __builtin_trap();
  compile_hooks streamed;
  streamed.long_token_bytes = 1;
  std::string smf_streamed, err_streamed;
  if (compile_text(text, flags, smf_streamed, err_streamed, &streamed) != status) __builtin_trap();
  if (smf_streamed != smf || err_streamed != err) __builtin_trap();
  return 0;
}
