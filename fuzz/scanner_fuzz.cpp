// Fuzzes the scanner alone: tokens until the end of input, entering the data
// state after the keywords whose arguments are event data, as the parser does.
#include <cstdint>
#include <string>

#include "compiler/scanner.h"
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mtx::compile_result said;
  mf_diagnostics diagnostics{nullptr, &said};
  try {
    const scanner_ptr sc = make_scanner(mtx::input::memory(data, size), diagnostics);
    int32_t last_line = sc->lineno;
    for (int16_t tok = sc->lex(); tok != ENDINPUT; tok = sc->lex()) {
      if (sc->yyleng < 0 || sc->yytext == nullptr || sc->yytext[sc->yyleng] != '\0') __builtin_trap();
      if (sc->lineno < last_line) __builtin_trap();
      last_line = sc->lineno;
      if (tok == SYSEX || tok == ARB || tok == SEQSPEC || tok == INT) sc->want_data = (tok != INT);
    }
    if (sc->lex() != ENDINPUT) __builtin_trap();  // the end is final
  } catch (const mf_stop& e) {
    if (e.status != 1 || said.diagnostic_count == 0) __builtin_trap();  // a fatal end says why
  }
  return 0;
}
