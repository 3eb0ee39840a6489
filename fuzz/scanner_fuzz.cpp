// Fuzzes the scanner alone: tokens until the end of input, entering the data
// state after the keywords whose arguments are event data, as the parser does.
// The scan is made twice, holding every token and holding no comment or
// numeral longer than a byte: both must give the same tokens and messages.
#include <cstdint>
#include <string>

#include "compiler/scanner.h"
#include "harness.h"

namespace {

struct scan_outcome {
  std::string tokens;
  std::string said;
  int status = 0;
};

scan_outcome scan(const uint8_t* data, size_t size, size_t long_bytes) {
  mtx::compile_result said;
  mf_diagnostics diagnostics{nullptr, &said};
  scan_outcome out;
  try {
    const scanner_ptr sc = make_scanner(mtx::input::memory(data, size), diagnostics);
    sc->long_token_bytes = long_bytes;
    int32_t last_line = sc->lineno;
    for (int16_t tok = sc->lex(); tok != ENDINPUT; tok = sc->lex()) {
      if (sc->yyleng < 0 || sc->yytext == nullptr || sc->yytext[sc->yyleng] != '\0') __builtin_trap();
      if (sc->lineno < last_line) __builtin_trap();
      last_line = sc->lineno;
      out.tokens += std::to_string(tok) + ':' + std::to_string(sc->yylval) + ':' + std::to_string(sc->lineno) + ':';
      sc->append_token_text(out.tokens);
      out.tokens += '\n';
      if (tok == SYSEX || tok == ARB || tok == SEQSPEC || tok == INT) sc->want_data = (tok != INT);
    }
    if (sc->lex() != ENDINPUT) __builtin_trap();  // the end is final
  } catch (const mf_stop& e) {
    if (e.status != 1 || said.diagnostic_count == 0) __builtin_trap();  // a fatal end says why
    out.status = e.status;
  }
  for (const mtx::diagnostic& d : said.diagnostics) out.said += d.text + '\n';
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const scan_outcome held = scan(data, size, SIZE_MAX);
  const scan_outcome streamed = scan(data, size, 1);
  if (held.tokens != streamed.tokens || held.said != streamed.said || held.status != streamed.status) __builtin_trap();
  return 0;
}
