// The listed-line shortcut against the token path: every input is compiled
// twice, once with take_channel_lines turned off, and both runs must hand
// the parser the same tokens (code, text, value, line), write the same bytes
// and the same diagnostics, and end with the same status. The first byte
// picks -r; the text is the rest.
#include <cstdint>
#include <string>
#include <vector>

#include "compiler/run.h"
#include "harness.h"

namespace {

// The trace of a run, one token after another, into the string at context.
void keep_token(void* context, int16_t code, const char* text, int32_t length, int32_t value, int32_t line) {
  std::string& tokens = *static_cast<std::string*>(context);
  tokens += std::to_string(code) + ' ' + std::to_string(value) + ' ' + std::to_string(line) + ' ' +
            std::to_string(length) + ' ';
  tokens.append(text, static_cast<size_t>(length));
  tokens += '\0';
}

struct run {
  int status;
  std::string tokens, smf, err;
};

run compile(const std::string& text, const std::vector<std::string>& flags, bool shortcut) {
  run r;
  const compile_hooks hooks{shortcut, keep_token, &r.tokens};
  r.status = compile_text(text, flags, r.smf, r.err, &hooks);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<std::string> flags;
  if (data[0] & 1) flags.push_back("-r");
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const run slow = compile(text, flags, false);
  const run fast = compile(text, flags, true);
  if (fast.tokens != slow.tokens) __builtin_trap();
  if (fast.smf != slow.smf) __builtin_trap();
  if (fast.err != slow.err) __builtin_trap();
  if (fast.status != slow.status) __builtin_trap();
  return 0;
}
