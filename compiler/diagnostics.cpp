// Diagnostics of mtxasm: the plain "Error: %s" report, the line-numbered
// report with its token line and line drop, and the two readers that end or
// fill a statement. The parsers decide what is an error.
#include "compiler/diagnostics.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "compiler/scanner.h"
#include "cli/fail.h"
#include "cli/report.h"
#include "smf/wrap.h"

int16_t in_track_body = 0;

namespace {

// Skips the tokens up to the end of the line; the end of input here is fatal.
void drop_rest_of_line() {
  if (eol_seen) return;
  for (;;) {
    const int16_t token = yylex();
    if (token == EOL) return;
    if (token == ENDINPUT) mf_exit(1);
  }
}

// The line-numbered report and its token line; then the line is dropped.
void report_line(const char* text) {
  // Once EOL is returned the counter already names the next line.
  const int32_t line_number = eol_seen ? wrap_sub(lineno, 1) : lineno;
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, line_number).ptr;
  std::string report(digits, end);
  report += ": ";
  report += text;
  report += '\n';
  if (yytext && yyleng >= 1 && yytext[0] != '\n') {
    // The token right-aligned in yyleng columns, as printf's "%*s" shows it:
    // only up to a NUL inside the token.
    const size_t shown = std::strlen(yytext);
    report += "*** ";
    if (static_cast<size_t>(yyleng) > shown) report.append(static_cast<size_t>(yyleng) - shown, ' ');
    report.append(yytext, shown);
    report += " ***\n";
  }
  mf_report(report);
  drop_rest_of_line();
}

}  // namespace

void plain_error(const char* text) { mf_report_error(text); }

void line_error(const char* text) {
  if (in_track_body) abandon_statement(text);
  report_line(text);
}

void abandon_statement(const char* text) {
  report_line(text);
  throw statement_restart{};
}

void syntax_error() { abandon_statement("Syntax error"); }

int16_t read_int_value(const char* what) {
  const int16_t token = yylex();
  if (token == INT) return low16(yylval);
  // A missing value at the line end leaves the line end to the statement,
  // so the next line is compiled as usual.
  unread_token(token);
  std::string text = "Integer expected for ";
  text += what;
  plain_error(text.c_str());
  yylval = 0;
  return 0;
}

void expect_line_end() {
  if (eol_seen) return;
  const int16_t token = yylex();
  // The end of input ends a statement as a line end does.
  if (token == EOL || token == ENDINPUT) return;
  line_error("Garbage deleted");
}

void diagnostics_reset() { in_track_body = 0; }
