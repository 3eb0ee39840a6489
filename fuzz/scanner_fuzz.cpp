// Fuzzes the scanner alone: tokens until the end of input, entering the data
// state after the keywords whose arguments are event data, as the parser does.
#include <cstdint>
#include <cstdio>
#include <string>

#include "compiler/scanner.h"
#include "harness.h"
#include "cli/fail.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  FILE* in = fmemopen(text.data(), text.size() + 1, "r");  // +1: fmemopen refuses size 0
  if (!in) return 0;
  scanner_reset();
  yyin = in;
  Mf_on_exit = throw_run_exit;
  try {
    int32_t last_line = lineno;
    for (int16_t tok = yylex(); tok != ENDINPUT; tok = yylex()) {
      if (yyleng < 0 || yytext == nullptr || yytext[yyleng] != '\0') __builtin_trap();
      if (lineno < last_line) __builtin_trap();
      last_line = lineno;
      if (tok == SYSEX || tok == ARB || tok == SEQSPEC || tok == INT) want_data = (tok != INT);
    }
    if (yylex() != ENDINPUT) __builtin_trap();  // the end is final
  } catch (const run_exit& e) {
    if (e.status != 1) __builtin_trap();
  }
  std::fclose(in);
  scanner_reset();
  return 0;
}
