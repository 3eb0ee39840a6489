// The compiler's one diagnostics sink: the "Error: %s" and line-numbered
// forms, recovery to the next line, and the two token readers every layer
// shares. What to report and when is left to the parsers.
#pragma once
#include <cstdint>

// Thrown by abandon_statement; caught only at the head of compile_track's
// statement loop (the statement under way is abandoned).
struct statement_restart {};

// 1 while the statements of a track body are parsed.
extern int16_t in_track_body;

// "Error: <text>" on standard error; parsing goes on.
void plain_error(const char* text);
// "<line>: <text>" and the offending token, then drops the rest of the line;
// outside a track body the caller goes on, inside one this is
// abandon_statement. End of input while dropping ends the run with status 1.
void line_error(const char* text);
// Inside a track body: the report and the drop of line_error, then the
// statement under way is abandoned (nothing of it is written).
[[noreturn]] void abandon_statement(const char* text);
// abandon_statement with "Syntax error": only statements report it.
[[noreturn]] void syntax_error();

// One token that must be an INT: its low 16 bits (yylval keeps all 32), or 0
// with "Integer expected for <what>". The token is consumed, except a line
// end or the end of input, which the next token read finds again.
int16_t read_int_value(const char* what);
// Ends a statement: the line end (or the end of input) must follow.
void expect_line_end();

void diagnostics_reset();
