// Event statements: argument readers, free-form data, and the writer call for
// each keyword. Times and deltas are computed by track.cpp.
#pragma once
#include <cstdint>

// Compiles the statement that starts with keyword token `keyword` and hands
// its event to the writer with `delta`; abandons it through abandon_statement.
void compile_event(int16_t keyword, uint32_t delta);

// Frees the data buffer and forgets the current statement.
void statements_reset();
