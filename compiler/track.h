// compile_track: one track body of the text, time prefixes to delta times.
// The statements after the time prefix are compiled by statements.cpp.
#pragma once
#include <cstdint>

// Absolute time in ticks of the event line being compiled.
extern int32_t event_time;

// The writer's track callback: reads "MTrk" ... "TrkEnd". Returns 1 after
// TrkEnd, -1 at an unexpected end of input.
int compile_track(uint16_t track);

void track_reset();
