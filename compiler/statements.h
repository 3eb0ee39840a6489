// Event statements: argument readers, free-form data, and the writer call for
// each keyword. Times and deltas are computed by track.cpp.
#pragma once
#include <cstdint>

// Compiles the statement that starts with keyword token `keyword` and hands
// its event to the writer with `delta`; abandons it through abandon_statement.
void compile_event(int16_t keyword, uint32_t delta);

// The shortcut for a channel message exactly as mtxdis lists it, taken
// straight from the scanner's buffer (peek_channel_line): compiles the whole
// line, its line end included, and returns true (event_time is then its
// time); false when the line needs the token path, with nothing consumed.
bool compile_channel_line(int32_t previous_time);

// Frees the data buffer and forgets the current statement.
void statements_reset();
