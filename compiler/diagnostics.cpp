// Diagnostics of the compiler: the plain "Error: %s" report, the
// line-numbered report with its token line and line drop, and the two readers
// that end or fill a statement. The parsers decide what is an error.
#include <charconv>
#include <string>

#include "compiler/run.h"
#include "smf/wrap.h"

// Skips the tokens up to the end of the line; the end of input here is fatal.
void compile_run::drop_rest_of_line() {
  if (sc.eol_seen) return;
  for (;;) {
    const int16_t token = sc.lex();
    if (token == EOL) return;
    if (token == ENDINPUT) mf_stop_run(1);
  }
}

// The line of the token just read: once EOL is returned the counter already
// names the next line.
int32_t compile_run::token_line() const { return sc.eol_seen ? wrap_sub(sc.lineno, 1) : sc.lineno; }

// The line-numbered report and its token line; then the line is dropped.
void compile_run::report_line(const char* text) {
  const int32_t line_number = token_line();
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, line_number).ptr;
  std::string report(digits, end);
  report += ": ";
  report += text;
  if (sc.yytext && sc.yyleng >= 1 && sc.yytext[0] != '\n') {
    // The token right-aligned in its length's columns, as printf's "%*s"
    // shows it: only up to a NUL inside the token.
    report += "\n*** ";
    const size_t at = report.size();
    sc.append_token_text(report);
    const size_t nul = report.find('\0', at);
    if (nul != std::string::npos) {
      const size_t length = report.size() - at;
      report.resize(nul);
      report.insert(at, length - (nul - at), ' ');
    }
    report += " ***";
  }
  diagnostics.report(mtx::diagnostic_kind::error, report, line_number);
  drop_rest_of_line();
}

void compile_run::plain_error(const char* text) {
  const int32_t line = token_line();
  diagnostics.report(mtx::diagnostic_kind::error, mf_line_text(text, line), line);
}

void compile_run::out_of_memory() {
  const int32_t line = token_line();
  diagnostics.report(mtx::diagnostic_kind::out_of_memory, mf_line_text("Out of memory", line), line);
  mf_stop_run(1);
}

void compile_run::line_error(const char* text) {
  if (in_track_body) abandon_statement(text);
  report_line(text);
}

void compile_run::abandon_statement(const char* text) {
  report_line(text);
  throw statement_restart{};
}

void compile_run::syntax_error() { abandon_statement("Syntax error"); }

int16_t compile_run::read_int_value(const char* what) {
  const int16_t token = sc.lex();
  if (token == INT) return low16(sc.yylval);
  // A missing value at the line end leaves the line end to the statement,
  // so the next line is compiled as usual.
  sc.unread_token(token);
  std::string text = "Integer expected for ";
  text += what;
  plain_error(text.c_str());
  sc.yylval = 0;
  return 0;
}

void compile_run::expect_line_end() {
  if (sc.eol_seen) return;
  const int16_t token = sc.lex();
  // The end of input ends a statement as a line end does.
  if (token == EOL || token == ENDINPUT) return;
  line_error("Garbage deleted");
}
