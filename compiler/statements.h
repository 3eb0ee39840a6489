// Event statements: argument readers, free-form data, and the writer call for
// each keyword. Times and deltas are computed by track.cpp.
#pragma once
#include <cstdint>

// Compiles the statement that starts with keyword token `keyword` and hands
// its event to the writer with `delta`; abandons it through abandon_statement.
void compile_event(int16_t keyword, uint32_t delta);

// The shortcut for channel messages exactly as mtxdis lists them, taken
// straight from the scanner's buffer (take_channel_lines): compiles such
// lines, each with its line end, for as long as they come, and returns
// whether it took any (previous_time and event_time are then the last
// one's time); false when the next line needs the token path, with
// nothing consumed.
bool compile_channel_lines(int32_t& previous_time);

// Frees the data buffer and forgets the current statement.
void statements_reset();
